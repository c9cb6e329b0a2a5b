#pragma once
// The OS kind every part of the logging system names its objects by; below
// the channel, the client and the log API, so each of them can ask.

// 1 Windows 95, 2 98/Me, 4 NT 4, 5 Windows 2000, 6 NT 5.1/5.2, 0 anything
// else. Always 0 here, so no named object of the logging system ever
// carries the "Global\" prefix.
inline int GetWindowsVersion() { return 0; }
