#pragma once
// Shared set-up of the editor's dialogs: fixed client size, font, and the
// OK (modal result 1, default) and Cancel (2, Escape) buttons.
#include <QDialog>
#include <QPushButton>
#include <QString>

namespace qx::editor {

constexpr int kModalOk = 1;
constexpr int kModalCancel = 2;

void SetUpDialog(QDialog* d, const char* objectName, const QString& caption, int w, int h,
                 const QString& fontFamily, bool toolWindow = false, bool stayOnTop = false);
QPushButton* MakeButton(QDialog* d, const char* objectName, const QString& text, int x, int y, int w = 75,
                        int h = 25);
// OK and Cancel with their modal results.
QPushButton* MakeOkButton(QDialog* d, int x, int y);
QPushButton* MakeCancelButton(QDialog* d, int x, int y);
// Moves the dialog to the middle of the main window (when there is one shown).
void CentreOnMainWindow(QDialog* d);
// Opens a help topic through the program's help object.
void ShowHelpTopic(const char* topic);

}  // namespace qx::editor
