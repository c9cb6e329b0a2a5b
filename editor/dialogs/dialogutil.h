#pragma once
// Shared set-up of the editor's dialogs: fixed client size, font, and the
// OK (modal result 1, default) and Cancel (2, Escape) buttons.
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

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
// Movie records keep their texts as Windows-1252. Before a dialog takes a
// text for the movie: when it holds a character without that form, a
// message (the dialog's caption) names it, the character is selected in its
// box, and the answer is false; the text stays as typed.
bool MovieKeepsText(QDialog* d, QLineEdit* box);
bool MovieKeepsText(QDialog* d, QTextEdit* box);
bool MovieKeepsText(QDialog* d, QPlainTextEdit* box);
// The message naming one such character (UTF-8 of the character).
std::string CannotKeepMessage(const std::string& character, uint32_t codePoint);
// Opens a help topic through the program's help object.
void ShowHelpTopic(const char* topic);

}  // namespace qx::editor
