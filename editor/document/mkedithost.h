#pragma once
// What the document's edit commands need of the window around them: the
// marker and text-box dialogs, the modal flag kept while one is open, and
// the frame selection. The editor installs the Qt dialogs
// (editor/dialogs/editdialogs.h); tests give their own. Main thread only.
#include <cstdint>
#include <string>

namespace qx::editor {

// The marker dialog's values (UTF-8). The pause-image values pass through
// it unchanged.
struct MarkerValues {
  std::string text;
  bool waitClick = false;
  int32_t pauseX = 0, pauseY = 0, pauseValue = 0;
  std::string pauseFile;
};

// The text-box dialog's values (UTF-8). Numbers the user types are kept as
// typed; the document reads them.
struct TextBoxValues {
  std::string caption;
  std::string text;
  int32_t left = 10, top = 10, width = 160, height = 120;
  int32_t tipX = 170, tipY = 220;
  int32_t screenWidth = 0, screenHeight = 0;  // the limits of the checks
  uint32_t fontColour = 0x000000, backColour = 0xFFFFFF, borderColour = 0xFF0000;  // COLORREF
  std::string fontSize = "8";
  std::string fontName = "MS Sans Serif";
  int32_t style = 0;      // 1 bold, 2 italic, 4 underline, 8 strike-out
  int32_t alignment = 9;  // left, top
  bool solid = true, border = true;
  std::string borderWidth = "1";
  std::string margin = "10";
  bool waitClick = false;
  std::string time = "1.00";  // seconds
  int32_t pauseX = 0, pauseY = 0, pauseValue = 0;
  std::string pauseFile;
  bool callout = false, rounded = false, shadow = false;
};

class MkEditHost {
 public:
  virtual ~MkEditHost() = default;
  // Shows the dialog modally; true on OK with the values read back.
  [[nodiscard]] virtual bool RunMarkerDialog(MarkerValues& values) { return false; }
  [[nodiscard]] virtual bool RunTextDialog(TextBoxValues& values) { return false; }
  // The main window's modal flag (key handling off while set).
  virtual void SetModalOpen(bool on) {}
  // The main window's selection mode.
  virtual void EnableSelection(bool on) {}
};

}  // namespace qx::editor
