#pragma once
// The recorder program: single instance, command line, the main window and
// its message loop. Needs a QApplication.
#include <memory>
#include <string>
#include <vector>

namespace qx::kernel {
class NamedEvent;
}

namespace qx::recorder {

inline constexpr const char* kRecorderRunningMutex = "Quellix Recorder Running";
inline constexpr const char* kUniqueEvent = "quellixUniqueEvent";
inline constexpr const char* kCannotRunTwiceText = "Quellix Recorder is already running - it cannot be run twice.";

// Creates the instance event; whether another process had it already.
[[nodiscard]] bool AlreadyRunning(std::unique_ptr<kernel::NamedEvent>* event);
// True when "AllowMultipleRun" cannot be read and another recorder runs.
[[nodiscard]] bool CannotRunTwice(std::unique_ptr<kernel::NamedEvent>* event);

// The program; returns the exit status (0).
[[nodiscard]] int WinMain(const std::vector<std::string>& args);

}  // namespace qx::recorder
