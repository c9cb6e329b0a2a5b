#pragma once
// Failures of the logging system itself go to the system log (syslog) under
// the logging system's own sources ("ZoJournixBase", "ZoJournixClient",
// "ZoJournixServer") as ident, never to the user.
#include <string>

namespace journix {

enum EventType { kEventError = 1, kEventInformation = 4 };

// Reports one event. The calling thread's errno is the "last error": when
// it is non-zero (and the event is an error) the event carries its text
// (event 3: "Journix: %1. Module: %2. Error message: %3."), else event 2
// ("Message: %1. Module: %2."), with the program path as module.
void ReportToEventLog(const char* source, const char* message, int eventType);

// The text of one event as it is sent (without the syslog framing).
std::string EventText(const char* message, const std::string& module, int errorCode, int eventType);

}  // namespace journix
