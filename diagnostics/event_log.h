#pragma once
// Failures of the logging system itself go to the system log (syslog) under
// the logging system's own sources ("ZoJournixBase", "ZoJournixClient",
// "ZoJournixServer") as ident, never to the user.
#include <string>
#include <vector>

namespace journix {

enum EventType { kEventError = 1, kEventInformation = 4 };

// One event as the server's message table renders it.
struct EventMessage {
  int id = 0;        // 2: message and module; 3: with the system's error text
  std::string text;  // lines ended by CR LF
};

// Event 3 "Journix: %1.\r\nModule: %2.\r\nError message: %3.\r\n\r\n" when
// `errorCode` is non-zero and the event is not an information, else event 2
// "Message: %1.\r\nModule: %2.\r\n".
EventMessage FormatEvent(const char* message, const std::string& module, int errorCode, int eventType);

// The syslog messages of one event, in order: one per non-empty line, each
// led by "[event <id>] ". Syslog readers show a message as one line (rsyslog
// escapes a line break inside it, journald hides a CR), so the lines go as
// messages of their own under the same ident and process id.
std::vector<std::string> SyslogLines(const EventMessage& event);

// Reports one event. The calling thread's errno is the "last error" (0 for
// an information); the module is the program path.
void ReportToEventLog(const char* source, const char* message, int eventType);

}  // namespace journix
