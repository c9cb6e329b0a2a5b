/*
 * Turns a recorded key into the name shown for it by trying the scan code first and the
 * virtual-key code second. The scan code is looked up in the plain table, and when the extended
 * flag is set, the extended names take precedence for the keys that have one. Only when that gives
 * no name does the virtual-key code decide: digits and capital letters stand for themselves, one
 * range becomes numbered function keys, and the rest go through a switch. A key found nowhere
 * yields an empty string.
 */
#include "engine/frames/keynames.h"

#include <array>
#include <string_view>

namespace qx::engine {
namespace {

// Scan codes of set 1 as keyboards send them, without the extended prefix.
constexpr std::array<std::string_view, 0x80> kScanNames = [] {
  // Value-initialised, so every code not assigned below stays an empty view, which ZoKeyName reads
  // as "no name here" and then falls through to the virtual-key lookup.
  std::array<std::string_view, 0x80> t{};
  t[0x01] = "Esc";
  t[0x02] = "1"; t[0x03] = "2"; t[0x04] = "3"; t[0x05] = "4"; t[0x06] = "5";
  t[0x07] = "6"; t[0x08] = "7"; t[0x09] = "8"; t[0x0A] = "9"; t[0x0B] = "0";
  t[0x0C] = "-"; t[0x0D] = "="; t[0x0E] = "Backspace"; t[0x0F] = "Tab";
  t[0x10] = "Q"; t[0x11] = "W"; t[0x12] = "E"; t[0x13] = "R"; t[0x14] = "T";
  t[0x15] = "Y"; t[0x16] = "U"; t[0x17] = "I"; t[0x18] = "O"; t[0x19] = "P";
  t[0x1A] = "["; t[0x1B] = "]"; t[0x1C] = "Enter"; t[0x1D] = "Ctrl";
  t[0x1E] = "A"; t[0x1F] = "S"; t[0x20] = "D"; t[0x21] = "F"; t[0x22] = "G";
  t[0x23] = "H"; t[0x24] = "J"; t[0x25] = "K"; t[0x26] = "L"; t[0x27] = ";";
  t[0x28] = "'"; t[0x29] = "`"; t[0x2A] = "Shift"; t[0x2B] = "\\";
  t[0x2C] = "Z"; t[0x2D] = "X"; t[0x2E] = "C"; t[0x2F] = "V"; t[0x30] = "B";
  t[0x31] = "N"; t[0x32] = "M"; t[0x33] = ","; t[0x34] = "."; t[0x35] = "/";
  t[0x36] = "Shift"; t[0x37] = "Num *"; t[0x38] = "Alt"; t[0x39] = "Space";
  t[0x3A] = "Caps Lock";
  t[0x3B] = "F1"; t[0x3C] = "F2"; t[0x3D] = "F3"; t[0x3E] = "F4"; t[0x3F] = "F5";
  t[0x40] = "F6"; t[0x41] = "F7"; t[0x42] = "F8"; t[0x43] = "F9"; t[0x44] = "F10";
  t[0x45] = "Pause"; t[0x46] = "Scroll Lock";
  t[0x47] = "Num 7"; t[0x48] = "Num 8"; t[0x49] = "Num 9"; t[0x4A] = "Num -";
  t[0x4B] = "Num 4"; t[0x4C] = "Num 5"; t[0x4D] = "Num 6"; t[0x4E] = "Num +";
  t[0x4F] = "Num 1"; t[0x50] = "Num 2"; t[0x51] = "Num 3"; t[0x52] = "Num 0";
  t[0x53] = "Num Del"; t[0x54] = "Sys Req"; t[0x56] = "\\";
  t[0x57] = "F11"; t[0x58] = "F12";
  t[0x64] = "F13"; t[0x65] = "F14"; t[0x66] = "F15"; t[0x67] = "F16";
  t[0x68] = "F17"; t[0x69] = "F18"; t[0x6A] = "F19"; t[0x6B] = "F20";
  t[0x6C] = "F21"; t[0x6D] = "F22"; t[0x6E] = "F23"; t[0x76] = "F24";
  return t;
}();

// The keys whose extended form names a different key.
std::string_view ExtendedScanName(uint32_t scan) {
  // The empty default matters: ZoKeyName then uses the plain table entry for the same code, so an
  // extended key without an entry here still gets a name.
  switch (scan) {
    case 0x1C: return "Num Enter";
    case 0x1D: return "Ctrl";
    case 0x35: return "Num /";
    case 0x37: return "Prnt Scrn";
    case 0x38: return "Alt";
    case 0x45: return "Num Lock";
    case 0x46: return "Break";
    case 0x47: return "Home";
    case 0x48: return "Up";
    case 0x49: return "Page Up";
    case 0x4B: return "Left";
    case 0x4D: return "Right";
    case 0x4F: return "End";
    case 0x50: return "Down";
    case 0x51: return "Page Down";
    case 0x52: return "Insert";
    case 0x53: return "Delete";
    case 0x5B: return "Left Windows";
    case 0x5C: return "Right Windows";
    case 0x5D: return "Application";
    default: return {};
  }
}

// Virtual-key codes, for records that carry no scan code.
std::string_view VirtualKeyName(uint32_t vk) {
  // An unlisted code returns an empty view, which becomes the empty string ZoKeyName returns for
  // an unknown key.
  switch (vk) {
    case 0x03: return "Break";
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0C: return "Num 5";
    case 0x0D: return "Enter";
    case 0x10: return "Shift";
    case 0x11: return "Ctrl";
    case 0x12: return "Alt";
    case 0x13: return "Pause";
    case 0x14: return "Caps Lock";
    case 0x1B: return "Esc";
    case 0x20: return "Space";
    case 0x21: return "Page Up";
    case 0x22: return "Page Down";
    case 0x23: return "End";
    case 0x24: return "Home";
    case 0x25: return "Left";
    case 0x26: return "Up";
    case 0x27: return "Right";
    case 0x28: return "Down";
    case 0x2C: return "Prnt Scrn";
    case 0x2D: return "Insert";
    case 0x2E: return "Delete";
    case 0x5B: return "Left Windows";
    case 0x5C: return "Right Windows";
    case 0x5D: return "Application";
    case 0x60: return "Num 0";
    case 0x61: return "Num 1";
    case 0x62: return "Num 2";
    case 0x63: return "Num 3";
    case 0x64: return "Num 4";
    case 0x65: return "Num 5";
    case 0x66: return "Num 6";
    case 0x67: return "Num 7";
    case 0x68: return "Num 8";
    case 0x69: return "Num 9";
    case 0x6A: return "Num *";
    case 0x6B: return "Num +";
    case 0x6D: return "Num -";
    case 0x6E: return "Num Del";
    case 0x6F: return "Num /";
    case 0x90: return "Num Lock";
    case 0x91: return "Scroll Lock";
    case 0xA0: case 0xA1: return "Shift";
    case 0xA2: case 0xA3: return "Ctrl";
    case 0xA4: case 0xA5: return "Alt";
    case 0xBA: return ";";
    case 0xBB: return "=";
    case 0xBC: return ",";
    case 0xBD: return "-";
    case 0xBE: return ".";
    case 0xBF: return "/";
    case 0xC0: return "`";
    case 0xDB: return "[";
    case 0xDC: return "\\";
    case 0xDD: return "]";
    case 0xDE: return "'";
    default: return {};
  }
}

}  // namespace

std::string ZoKeyName(uint32_t virtualKey, uint32_t scanCode, bool extended) {
  // Only the low byte counts, so a scanCode of 0x11C looks up 0x1C. A result of 0 means no scan
  // code, and 0x80..0xFF fail the size check; both go on to the virtual-key lookup.
  uint32_t scan = scanCode & 0xFF;
  if (scan != 0 && scan < kScanNames.size()) {
    std::string_view n = extended ? ExtendedScanName(scan) : std::string_view{};
    // Extended codes without their own name fall back to the plain name, while extended 0x1C gives
    // "Num Enter" instead of "Enter".
    if (n.empty()) n = kScanNames[scan];
    // A scan code with an empty entry in both tables, such as 0x55, does not return here but goes
    // on to the virtual-key checks.
    if (!n.empty()) return std::string(n);
  }
  // These virtual-key codes equal the character they stand for, so 0x41 returns "A" and 0x30
  // returns "0".
  if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
    return std::string(1, static_cast<char>(virtualKey));
  if (virtualKey >= 0x70 && virtualKey <= 0x87)
    return "F" + std::to_string(virtualKey - 0x70 + 1);
  return std::string(VirtualKeyName(virtualKey));
}

}  // namespace qx::engine
