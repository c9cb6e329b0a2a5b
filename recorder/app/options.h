#pragma once
// The recorder's settings under HKCU "Software\Corvane\Quellix Recorder":
// one field per value, read in groups (a value that cannot be read gives its
// whole group the defaults), written back all together. Also the small
// rules of the program that need no window: the two modes, the command-line
// switches, the single-instance check and the names of movie files.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/error.h"
#include "platform/registry/shared_names.h"

namespace qx::recorder {

inline constexpr const char* kRecorderKey = reg::names::kQuellixRecorderKey;
// The sample recipient of earlier set-ups, cleared when read.
inline constexpr const char* kSampleReportAddress = "support@yourcompany.com";

enum class RecorderMode { Standard, Support };
// The build's mode; the environment variable QX_RECORDER_MODE ("standard",
// "support") overrides it.
RecorderMode CurrentMode();

struct RecorderOptions {
  bool CheckOnStartup = true;
  double LastCheckedDate = 0;
  std::string RecordFileName;
  bool SwitchResolution = false;
  int32_t ResolutionX = 0, ResolutionY = 0, ResolutionBits = 0, ResolutionFrequency = 0;
  bool Increment = true;
  bool Restore = true;
  std::string Files;
  std::string RecordedBy;
  bool KeepOnlyLast = false;
  int32_t LastMinutes = 15;
  int32_t KeepLastCount = 5;
  bool LimitTo = false;
  int32_t Limit = 5;
  bool UIEffects = true;
  bool SetPlainWallpaper = true;
  bool DisableShowWinContents = true;
  bool ShowRecWindow = true;
  bool ExcludeGraphics = true;
  bool HideIcon = false;
  int32_t ChangeModeDelay = 2;
  int32_t RedrawScreenDelay = 2;
  int32_t RecordHotKey = 0;
  int32_t SendReportHotKey = 0;
  int32_t CompressionMethod = 1;
  int32_t CompressionLevel = 4;
  int32_t ProcessPriority = 0;
  int32_t MmxSseOff = 0;
  bool RemoveDuplicates = true;
  bool ShowTrayReminder = true;
  bool SoundRecordingEnabled = false;
  int32_t SoundFormat = 64;
  int32_t SoundCompressFormat = 2;
  int32_t SoundCompressCodecId = 3;
  bool SoundCompressOnTheFlyEncoding = false;
  bool FirstRun = true;
  std::string ReportingAddress;
  std::string ReportingSubject = "Support incident";
  int32_t ReportingMode = 1;
  std::string ReportingFolder;
  bool ReszieDesktop = false;
  int32_t EditorToolBarHeight = 26;
  int32_t EditorToolBarWidth = 26;
};

// Reads every group (creating the key), then fills the empty author and
// file name and clamps the numbers. Sound is settled by the caller.
void LoadOptions(RecorderOptions& o);
// Writes every value in its fixed order, "FirstRun" as false. Stops at a
// value that cannot be written: false, naming it in *err.
[[nodiscard]] bool StoreToRegistry(const RecorderOptions& o, Error* err);
// The two values the Exit command writes.
void StoreExitValues(const RecorderOptions& o);

// The author's default: the login name, else the full name of the account.
std::string DefaultRecordedBy();
// <documents>/Quellix Movies/Untitled.qxr (the folder made), else
// <program folder>/Movies/Untitled.qxr.
std::string DefaultRecordFileName();

// Command-line flags.
enum : int32_t { kCmdExit = 1, kCmdOptions = 2, kCmdRecord = 4 };
// "-o" (else "-O") adds kCmdOptions, "-r" (else "-R") kCmdRecord; a hit
// counts only when the text ends or a blank follows it.
[[nodiscard]] int32_t ScanCmdLine(const std::string& cmdline);

// Single instance: "AllowMultipleRun" readable as an integer allows more.
[[nodiscard]] bool AllowMultipleRun();

// The Record window's file name rule: an extension other than ".qxr"
// (ignoring case) is cut at its first occurrence and ".qxr" added.
std::string MovieFileNameOf(const std::string& name);
// "RecordFileName" as stored: ".qxr" added unless ".qxr" or ".QXR" occurs.
std::string WithQxrExtension(const std::string& name);

// Texts of a display mode: "%4dx%4d" and "%4dx%4d (%5s, %6s)".
std::string SizeText(int32_t width, int32_t height);
std::string ModeText(int32_t width, int32_t height, int32_t bits, int32_t frequency);

// The next proposed movie name (see the tray menu's "Record New").
// `counter` is the file counter, updated as the name is chosen.
std::string NextFileName(const std::string& recordFileName, bool restart, int32_t& counter, RecorderMode mode,
                         const std::string& userName);

// The sound formats a capture device offers: (text, wave-format bit).
struct SoundFormatEntry {
  const char* text;
  int32_t bit;
};
const std::vector<SoundFormatEntry>& SoundFormats();

}  // namespace qx::recorder
