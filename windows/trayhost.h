#pragma once
// Whether a tray icon really sits in a tray: the programs that start from
// a tray show a small window of their own where it does not.
class QSystemTrayIcon;

namespace qx::windows {

// Qt must have a tray for the icon; where Qt docks the icon's own X window
// (the XEmbed tray), the tray host must have taken that window in.
bool IsTrayIconEmbedded(const QSystemTrayIcon* tray);

}  // namespace qx::windows
