#pragma once
// Setting names that more than one program reads or writes: the logging
// server's keys and values, shared by the logging client in every program,
// the server itself and the set-up library; the recorder's key, which the
// player reads too; and "Installation Path", the value every product key
// names its program with. Kept here, below all of
// them, so that one spelling serves all. A name only one program uses
// stays with that program; the server key's own subkey is spelled here
// beside the key all the same.

namespace qx::reg::names {

// Keys, in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER alike.
inline constexpr const char* kJournixServerKey = "Software\\Corvane\\Journix Server";
inline constexpr const char* kJournixClientsKey = "Software\\Corvane\\Journix Server\\Clients";
inline constexpr const char* kJournixTimeserverKey = "Software\\Corvane\\Journix Server\\Timeserver";
inline constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// A product's program (the server key's, a product key's).
inline constexpr const char* kInstallationPath = "Installation Path";

// The recorder's key, in HKEY_CURRENT_USER its options; the player takes the
// recorder's program from it and clears its first-run flag.
inline constexpr const char* kQuellixRecorderKey = "Software\\Corvane\\Quellix Recorder";
inline constexpr const char* kFirstRun = "FirstRun";

// The server key: machine-wide.
inline constexpr const char* kDisableJournix = "Disable Journix";
// The server key: per user.
inline constexpr const char* kInternalLoggingEnabled = "Internal Logging Enabled";
inline constexpr const char* kNetOptionsVisible = ".NET Options Visible";
inline constexpr const char* kEnableTimesync = "Enable Timesync";
inline constexpr const char* kTimesyncSilent = "Timesync Silent";
inline constexpr const char* kTimesyncImportant = "Timesync Important";
inline constexpr const char* kTimesyncCorrectPcClock = "Timesync Correct PC Clock";

// A client key under kJournixClientsKey.
inline constexpr const char* kProjectName = "Project Name";
inline constexpr const char* kApplicationPath = "Application Path";
inline constexpr const char* kEnableLogging = "Enable Logging";
inline constexpr const char* kEnableRegistryLoggingAtStartup = "Enable Registry Logging at Startup";
inline constexpr const char* kSessionPerThread = "Session Per Thread";
inline constexpr const char* kSessionPerModule = "Session Per Module";
inline constexpr const char* kSendReportPerModule = "Send Report Per Module";
inline constexpr const char* kAutostartJournixServer = "Autostart Journix Server";
inline constexpr const char* kJournixVersion = "Journix Version";
inline constexpr const char* kJournixVersionMinor = "Journix Version Minor";

// The logging system's event sources: subkeys of kEventLogKey, each with
// these two values.
inline constexpr const char* kEventSources[] = {"ZoJournixBase", "ZoJournixClient", "ZoJournixServer",
                                                "JournixServer.exe"};
inline constexpr const char* kEventMessageFile = "EventMessageFile";
inline constexpr const char* kTypesSupported = "TypesSupported";

}  // namespace qx::reg::names
