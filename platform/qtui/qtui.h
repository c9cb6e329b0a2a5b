#pragma once
// What a program's message boxes and file dialogs (platform/ui) look like
// on the desktop: Qt's message box and file dialogs. Tests put their own
// handlers in instead.
#include <QString>
#include <string>

class QWidget;

namespace qx::qtui {

// stayOnTop: boxes above every other window (a tray program has no window
// of its own for them to stand in front of).
void InstallQtDialogs(bool stayOnTop = false);

// The width a window needs for the desktop to show its whole caption.
[[nodiscard]] int CaptionWidth(const QWidget& w, const QString& caption);

// "Movies (*.qxr)|*.qxr|All files (*.*)|*.*" as Qt writes it:
// "Movies (*.qxr);;All files (*.*)".
QString QtFilter(const std::string& filter);

}  // namespace qx::qtui
