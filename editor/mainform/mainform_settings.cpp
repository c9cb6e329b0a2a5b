// The player's per-user settings: one set of view values for player mode
// ("Pl") and one for edit mode ("Ed"), and the values both modes share.
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"

namespace qx::editor {

namespace {

const char* const kPlayerKey = "Software\\Corvane\\Quellix Player";
const char* const kRecorderKey = reg::names::kQuellixRecorderKey;

// How a value is stored: a flag is a DWORD 0 or 1 (any other than 0 reads
// as set), a number a DWORD, a real the 8 bytes of a double, a text a string
// value (missing reads as empty).
enum class Kind { Flag, Number, Real, Text };

// What an unreadable value (missing, or of another type) does.
enum class Group {
  First,   // ends the first group: it and every later value keep the window's own
  Alone,   // takes its default, the group goes on; a mode's own is read only while the group goes on
  Second,  // the second group: any unreadable value gives all of it its default
};

// What reading a value does besides setting its field and checking its items.
enum class Act {
  None,
  Maximized,     // the window state
  Left,          // the four of the window's bounds apply together once the
  Top,           // height is read (the size) or the group ends (the corner)
  Width,
  Height,
  Recent,        // the recent-file item's caption and visibility
  Toolbars,      // the last toolbar check: the edit mode's toolbars follow
  EventsList,    // the check that shows the Event List window
  ViewScale,     // through SetViewScale, without the first-zoom message
  RuleAsTime,    // through SetRuleAsTime
  IgnorePauses,  // through the item's own command
  FramesPerSec,  // through SetFramesPerSec, and only while no movie is open
};

using M = TMainForm;
using Field = std::variant<std::monostate, bool M::*, int M::*, double M::*, float M::*, std::array<int, 4> M::*,
                           std::array<std::string, 5> M::*>;

// One stored setting: its name (after the mode's prefix "Pl" or "Ed" when
// it is the mode's own), how it is stored and read, its default where it has
// one (elsewhere the window keeps its value), the field that holds it (and
// the entry of an array field), the menu items whose check shows it, and the
// place it is written at. Rows stand in the order they are read; a field is
// written from, an item-only row from its item's check.
struct Setting {
  const char* name;
  bool perMode;
  Kind kind;
  Group group;
  double def;
  Field field;
  int entry;
  const char* items[2];
  Act act;
  int writtenAt;
};

using enum Kind;
using enum Group;
const Setting kSettings[] = {
    {"Maximized", true, Flag, First, 0, &M::fMaximized, 0, {}, Act::Maximized, 0},
    {"MainFormX", true, Number, First, 0, {}, 0, {}, Act::Left, 1},
    {"MainFormY", true, Number, First, 0, {}, 0, {}, Act::Top, 2},
    {"MainFormW", true, Number, First, 0, {}, 0, {}, Act::Width, 3},
    {"MainFormH", true, Number, First, 0, {}, 0, {}, Act::Height, 4},
    // The update answers are the program's, not a mode's: one check a week
    // whatever mode the program starts in (the launcher restarts it without
    // a file).
    {"CheckOnStartup", false, Flag, Alone, 1, &M::fCheckOnStartup, 0, {}, Act::None, 5},
    {"LastCheckedDate", false, Real, Alone, 0, &M::LastCheckedDate, 0, {}, Act::None, 6},
    {"EdMRU1", false, Text, First, 0, &M::MRU, 0, {"mru1"}, Act::Recent, 7},
    {"EdMRU2", false, Text, First, 0, &M::MRU, 1, {"mru2"}, Act::Recent, 8},
    {"EdMRU3", false, Text, First, 0, &M::MRU, 2, {"mru3"}, Act::Recent, 9},
    {"EdMRU4", false, Text, First, 0, &M::MRU, 3, {"mru4"}, Act::Recent, 10},
    {"EdMRU5", false, Text, First, 0, &M::MRU, 4, {"mru5"}, Act::Recent, 11},
    {"MarkEvents", true, Flag, First, 0, {}, 0, {"MarkEvents1"}, Act::None, 21},
    {"EventsListX", true, Number, First, 0, &M::EventsListBounds, 0, {}, Act::None, 22},
    {"EventsListY", true, Number, First, 0, &M::EventsListBounds, 1, {}, Act::None, 23},
    {"EventsListW", true, Number, First, 0, &M::EventsListBounds, 2, {}, Act::None, 24},
    {"EventsListH", true, Number, First, 0, &M::EventsListBounds, 3, {}, Act::None, 25},
    {"Timeline", true, Flag, First, 0, {}, 0, {"Timeline1"}, Act::None, 16},
    {"Framebar", true, Flag, First, 0, {}, 0, {"Framebar1"}, Act::None, 18},
    {"StatusBar", true, Flag, First, 0, {}, 0, {"Status1"}, Act::None, 17},
    {"PlayControls", true, Flag, First, 0, {}, 0, {"PlayToolbarVis"}, Act::None, 12},
    {"EditControls", true, Flag, First, 0, {}, 0, {"EditToolbarVis"}, Act::None, 13},
    {"FileControls", true, Flag, First, 0, {}, 0, {"FileToolbarVis"}, Act::None, 14},
    {"ClippingControls", true, Flag, First, 0, {}, 0, {"ClippingToolbarVis"}, Act::Toolbars, 15},
    {"EventsList", true, Flag, First, 0, {}, 0, {"EventsList1"}, Act::EventsList, 20},
    {"AutoRestart", true, Flag, First, 0, &M::fLoop, 0, {"AutoRestart1", "Loop11"}, Act::None, 19},
    {"ViewScale", true, Real, First, 0, &M::Scale, 0, {}, Act::ViewScale, 29},
    {"RuleAsTime", true, Flag, First, 0, &M::fRuleAsTime, 0, {}, Act::RuleAsTime, 26},
    {"AutoCache", true, Flag, First, 0, &M::fAutoCache, 0, {}, Act::None, 27},
    {"ShowMousePath", true, Flag, First, 0, {}, 0, {"ShowPath1"}, Act::None, 28},
    {"PauseOnMarkers", true, Flag, First, 0, &M::fPauseOnMarkers, 0, {"PauseOnMarkers1"}, Act::None, 35},
    {"PauseOnClicks", true, Flag, First, 0, &M::fPauseOnClicks, 0, {"PauseOnClicks1"}, Act::None, 36},
    {"PauseOnTexts", true, Flag, First, 0, &M::fPauseOnTexts, 0, {"PauseOnTexts1"}, Act::None, 37},
    {"IgnorePauses", true, Flag, First, 0, &M::fIgnorePauses, 0, {"IgnorePauses1"}, Act::IgnorePauses, 38},
    {"EdFramesPerSec", false, Number, First, 0, &M::nFramesPerSec, 0, {}, Act::FramesPerSec, 32},
    {"EdPrepMetod", false, Number, First, 0, &M::nPrepMethod, 0, {}, Act::None, 33},
    {"EdCacheAfterLost", false, Number, First, 0, &M::nCacheAfterLost, 0, {}, Act::None, 34},
    {"SoundFormat", false, Number, First, 0, &M::nSoundFormat, 0, {}, Act::None, 39},
    {"SoundCompressFormat", false, Number, First, 0, &M::nSoundCompressFormat, 0, {}, Act::None, 40},
    {"SoundCompressCodecId", false, Number, First, 0, &M::nSoundCodecId, 0, {}, Act::None, 41},
    {"SoundCompressOnTheFlyEncoding", false, Flag, First, 0, &M::fOnTheFlyEncoding, 0, {}, Act::None, 42},
    {"KWILTextBoxesDialogMode", false, Number, First, 0, &M::nTextBoxesDialogMode, 0, {}, Act::None, 43},
    {"AutoScroll", true, Number, Second, 4, &M::nAutoScroll, 0, {}, Act::None, 30},
    {"AutoScrollSmooth", true, Flag, Second, 0, &M::fAutoScrollSmooth, 0, {}, Act::None, 31},
};

// A value as read or to be written: a text, or any other kind as a number.
struct Value {
  double num = 0;
  std::string text;
};
Value NumberValue(double n) { return {n, {}}; }

std::string NameOf(const Setting& s, const std::string& prefix) { return s.perMode ? prefix + s.name : s.name; }

[[nodiscard]] bool Read(const reg::Key& key, const std::string& name, Kind kind, Value& v) {
  switch (kind) {
    case Flag:
    case Number: {
      uint32_t d = 0;
      if (key.GetDword(name, d) != reg::Status::Ok) return false;
      v.num = kind == Flag ? double(d != 0) : double(static_cast<int>(d));
      return true;
    }
    case Real: {
      std::vector<uint8_t> b;
      if (key.GetBinary(name, b) != reg::Status::Ok || b.size() != 8) return false;
      std::memcpy(&v.num, b.data(), 8);
      return true;
    }
    case Text: {
      std::string s;
      const reg::Status st = key.GetString(name, s);
      if (st != reg::Status::Ok && st != reg::Status::NotFound) return false;
      v.text = st == reg::Status::Ok ? s : std::string();
      return true;
    }
  }
  return false;
}

reg::Value Stored(Kind kind, const Value& v) {
  switch (kind) {
    case Flag: return reg::DwordData(v.num != 0 ? 1 : 0);
    case Number: return reg::DwordData(static_cast<uint32_t>(static_cast<int>(v.num)));
    case Real: {
      std::vector<uint8_t> b(8);
      std::memcpy(b.data(), &v.num, 8);
      return reg::BinaryData(b);
    }
    case Text: break;
  }
  return reg::StringData(v.text);
}

void SetField(M& f, const Setting& s, const Value& v) {
  std::visit(
      [&](auto field) {
        using T = decltype(field);
        if constexpr (std::is_same_v<T, bool M::*>) f.*field = v.num != 0;
        else if constexpr (std::is_same_v<T, int M::*>) f.*field = static_cast<int>(v.num);
        else if constexpr (std::is_same_v<T, double M::*>) f.*field = v.num;
        else if constexpr (std::is_same_v<T, float M::*>) f.*field = static_cast<float>(v.num);
        else if constexpr (std::is_same_v<T, std::array<int, 4> M::*>) (f.*field)[s.entry] = static_cast<int>(v.num);
        else if constexpr (std::is_same_v<T, std::array<std::string, 5> M::*>) (f.*field)[s.entry] = v.text;
      },
      s.field);
}

// The field's value, or none when the row has no field.
std::optional<Value> FieldValue(const M& f, const Setting& s) {
  return std::visit(
      [&](auto field) -> std::optional<Value> {
        using T = decltype(field);
        if constexpr (std::is_same_v<T, std::monostate>) return std::nullopt;
        else if constexpr (std::is_same_v<T, std::array<std::string, 5> M::*>) return Value{0, (f.*field)[s.entry]};
        else if constexpr (std::is_same_v<T, std::array<int, 4> M::*>) return NumberValue((f.*field)[s.entry]);
        else return NumberValue(f.*field);
      },
      s.field);
}

// Older versions kept the update answers per mode ("PlCheckOnStartup",
// "EdLastCheckedDate", ...). Where the program's own are missing they are
// taken once from there: the newest date, and the weekly-check flag of the
// mode that checked last (on a tie an "off" wins: the user turned it off).
// The per-mode values go, so they are never read again. Logged under `fn`.
void MoveUpdateAnswersOfTheModes(const char* fn, reg::Key& key) {
  static const char* const kModes[] = {"Pl", "Ed"};
  Value date[2], check[2];
  bool hasDate[2], hasCheck[2], any = false;
  for (int m = 0; m < 2; ++m) {
    const std::string pre = kModes[m];
    hasDate[m] = Read(key, pre + "LastCheckedDate", Real, date[m]) && std::isfinite(date[m].num);
    hasCheck[m] = Read(key, pre + "CheckOnStartup", Flag, check[m]);
    any = any || key.HasValue(pre + "LastCheckedDate") || key.HasValue(pre + "CheckOnStartup");
  }
  if (!any) return;
  std::vector<std::pair<std::string, reg::Value>> values;
  if (!key.HasValue("LastCheckedDate") && (hasDate[0] || hasDate[1])) {
    const double newest = std::max(hasDate[0] ? date[0].num : -1e300, hasDate[1] ? date[1].num : -1e300);
    values.emplace_back("LastCheckedDate", Stored(Real, NumberValue(newest)));
  }
  if (!key.HasValue("CheckOnStartup") && (hasCheck[0] || hasCheck[1])) {
    bool on;
    if (hasCheck[0] && hasCheck[1]) {
      const double d0 = hasDate[0] ? date[0].num : -1e300, d1 = hasDate[1] ? date[1].num : -1e300;
      on = d0 == d1 ? (check[0].num != 0 && check[1].num != 0) : (d0 > d1 ? check[0] : check[1]).num != 0;
    } else {
      on = (hasCheck[0] ? check[0] : check[1]).num != 0;
    }
    values.emplace_back("CheckOnStartup", Stored(Flag, NumberValue(on)));
  }
  if (!values.empty() && key.SetValues(values) != reg::Status::Ok) {
    LogError("%s cannot store the update answers of the modes", fn);
    return;
  }
  for (const char* m : kModes)
    for (const char* n : {"CheckOnStartup", "LastCheckedDate"}) key.Delete(std::string(m) + n);
  LogInfo("%s the update answers of the modes are the program's now", fn);
}

}  // namespace

QPoint TMainForm::OnScreenFramePosition(const QRect& bounds) const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return bounds.topLeft();
  const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QRect frame(bounds.topLeft(), bounds.size().grownBy(m));
  QScreen* best = nullptr;
  long long bestArea = -1;
  for (QScreen* s : screens) {
    const QRect a = s->availableGeometry();
    if (a.contains(frame)) return bounds.topLeft();
    const QRect i = a.intersected(frame);
    const long long area = i.isEmpty() ? 0 : (long long)i.width() * i.height();
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  if (bestArea <= 0 && QGuiApplication::primaryScreen()) best = QGuiApplication::primaryScreen();
  const QRect a = best->availableGeometry();
  // Too large a window keeps its top-left corner (the title bar) on the screen.
  const int x = std::max(a.left(), std::min(frame.left(), a.right() + 1 - frame.width()));
  const int y = std::max(a.top(), std::min(frame.top(), a.bottom() + 1 - frame.height()));
  return QPoint(x, y);
}

void TMainForm::LoadSettings() {
  LogInfo("%s", QX_FUNC);
  const std::string pre = Mode < 2 ? "Pl" : "Ed";
  reg::Key key;
  if (reg::Key::Open(reg::Hive::CurrentUser, kPlayerKey, key, true) != reg::Status::Ok) {
    LogWarning("%s cannot open the settings key", QX_FUNC);
  }
  MoveUpdateAnswersOfTheModes(QX_FUNC, key);
  auto check = [this](const char* item, bool on) { Item(item)->setChecked(on); };
  int x = this->x(), y = this->y(), w = width(), h = height();
  bool bounds = false, gotX = false, gotH = false, placed = false;  // bounds: the group reached them
  // Left and top are the frame's outer corner, as they are saved; a window
  // partly off every screen comes back onto the nearest one.
  auto place = [&] {
    if (placed || !bounds) return;
    placed = true;
    if (w <= 0 || h <= 0) {
      LogWarning("%s window size %dx%d is not usable; kept as it was", QX_FUNC, w, h);
      return;
    }
    if (gotH) resize(w, h);
    if (!gotX) return;
    const QPoint at = OnScreenFramePosition(QRect(x, y, w, h));
    if (at != QPoint(x, y))
      LogWarning("%s window at %d,%d %dx%d moved onto the screen at %d,%d", QX_FUNC, x, y, w, h, at.x(), at.y());
    QWindow* win = windowHandle();
    move(at);
    if (win && !win->isExposed()) {
      // Not framed yet: the window manager is asked to put the frame's
      // corner there (the widget alone would put the window's own corner
      // there, and the frame would creep by its title bar each start).
      win->resize(size());
      win->setFramePosition(at);
    }
  };
  auto apply = [&](const Setting& s, const Value& v) {
    const bool on = v.num != 0;
    switch (s.act) {
      case Act::Left: gotX = true; x = static_cast<int>(v.num); return;
      case Act::Top: y = static_cast<int>(v.num); return;
      case Act::Width: w = static_cast<int>(v.num); return;
      case Act::Height: gotH = true; h = static_cast<int>(v.num); place(); return;
      case Act::EventsList: {
        // The stored check shows the window in edit mode only.
        const bool was = eventsFromSettings_;
        eventsFromSettings_ = true;
        check(s.items[0], on);
        eventsFromSettings_ = was;
        return;
      }
      case Act::ViewScale:
        fZoomWarning = false;
        if (std::isfinite(v.num) && v.num > 0) SetViewScale(true, static_cast<float>(v.num));
        else LogWarning("%s stored scale %g is not above 0; the scale stays %g", QX_FUNC, v.num, double(Scale));
        fZoomWarning = true;
        return;
      case Act::RuleAsTime:
        SetRuleAsTime(on);
        SetItemEnabled(Item("TimelineUnits1"), Item("Timeline1")->isChecked());
        return;
      case Act::IgnorePauses:
        // The command turns the opposite back to the stored value and sets
        // the three options to match.
        fIgnorePauses = !on;
        check(s.items[0], !on);
        IgnorePauses1Click();
        return;
      case Act::FramesPerSec:
        if (v.num > 0) SetFramesPerSec(static_cast<int>(v.num));
        else LogWarning("%s stored frame rate %g is not above 0; the rate stays %d", QX_FUNC, v.num, nFramesPerSec);
        return;
      default: break;
    }
    SetField(*this, s, v);
    for (const char* item : s.items)
      if (item) check(item, on);
    bounds = bounds || s.act == Act::Maximized;
    if (s.act == Act::Maximized)
      setWindowState(on ? (windowState() | Qt::WindowMaximized) : (windowState() & ~Qt::WindowMaximized));
    if (s.act == Act::Recent) {
      QAction* a = Item(s.items[0]);
      a->setText(QString::number(s.entry + 1) + " " + QString::fromStdString(v.text));
      if (!v.text.empty()) a->setVisible(true);
    }
    if (s.act == Act::Toolbars) SetToolbarEditMode();
  };

  // The first group: the first value that cannot be read ends it. The
  // program's own values beside it (not a mode's) are read whatever the
  // mode's values are: a mode that never ran has none.
  bool ended = false;
  for (const Setting& s : kSettings) {
    if (s.group == Second || (s.act == Act::FramesPerSec && Player->IsOpen())) continue;
    const bool alone = s.group == Alone && !s.perMode;
    if (ended && !alone) continue;
    Value v;
    if (!Read(key, NameOf(s, pre), s.kind, v)) {
      if (s.group == First) {
        ended = true;
        continue;
      }
      v.num = s.def;
    }
    apply(s, v);
  }
  place();

  // The second group.
  std::vector<std::pair<const Setting*, Value>> second;
  bool secondRead = true;
  for (const Setting& s : kSettings) {
    if (s.group != Second) continue;
    second.push_back({&s, {}});
    secondRead = Read(key, NameOf(s, pre), s.kind, second.back().second) && secondRead;
  }
  for (const auto& [s, v] : second) SetField(*this, *s, secondRead ? v : NumberValue(s->def));
  Item("Autoscroll1")->setCheckable(true);
  Item("Autoscroll1")->setChecked(nAutoScroll != 0);
  Item("AutoScrollSmooth1")->setCheckable(true);
  Item("AutoScrollSmooth1")->setChecked(fAutoScrollSmooth);
  const char* const modes[] = {"AutoScrollNone1", "AutoScrollCenter1", "AutoScroll141", "AutoScroll131",
                               "AutoScroll121", "AutoScrollEdge1"};
  for (int m = 0; m < 6; ++m) {
    Item(modes[m])->setCheckable(true);
    Item(modes[m])->setChecked(m == nAutoScroll);
  }
  if (!Player->IsOpen()) Player->Doc().nPrepMetod = nPrepMethod;
  TimeLinePanel->setVisible(Item("Framebar1")->isChecked());
  TimeShowPanel->setVisible(Item("Timeline1")->isChecked());
  statusBar()->setVisible(Item("Status1")->isChecked());
  SetToolbarVisibility();

  // The recorder: where it is installed (one beside the player comes
  // first), and its first-run flag reset once it exists.
  RecorderPath.clear();
  reg::Key rec;
  if (reg::Key::Open(reg::Hive::LocalMachine, kRecorderKey, rec, true) == reg::Status::Ok) {
    std::string s;
    if (rec.GetString(reg::names::kInstallationPath, s) == reg::Status::Ok) RecorderPath = s;
  }
  const std::string beside = paths::Join(paths::ProgramDir(), programs::LinuxFileName("MkRecorder.exe"));
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) RecorderPath = beside;
  reg::Key user;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, user, true) == reg::Status::Ok) {
    uint32_t v = 0;
    if (user.GetDword(reg::names::kFirstRun, v) == reg::Status::Ok) user.SetDword(reg::names::kFirstRun, 0);
  }
  LogInfo("%s Exit", QX_FUNC);
}

void TMainForm::SaveSettings() {
  LogInfo("%s", QX_FUNC);
  const std::string pre = Mode < 2 ? "Pl" : "Ed";
  reg::Key key;
  if (reg::Key::Open(reg::Hive::CurrentUser, kPlayerKey, key, true) != reg::Status::Ok) {
    LogError("%s Exit, cannot open the settings key", QX_FUNC);
    return;
  }
  // The frame's outer corner, as the window manager places it; the size is
  // the window's own (without the frame) on both sides.
  QRect g = QRect(pos(), size());
  if (isMaximized()) {
    const QRect n = normalGeometry();
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    g = QRect(n.topLeft() - QPoint(m.left(), m.top()), n.size());
  }
  // Closed in full screen: the window as it was before.
  if (fFullScreen) g = QRect(FullScreenSavedPos, FullScreenSavedBounds.size());
  auto valueOf = [&](const Setting& s) -> Value {
    switch (s.act) {
      case Act::Maximized:
        return NumberValue(fFullScreen ? bool(FullScreenSavedState & Qt::WindowMaximized) : isMaximized());
      case Act::Left: return NumberValue(g.x());
      case Act::Top: return NumberValue(g.y());
      case Act::Width: return NumberValue(g.width());
      case Act::Height: return NumberValue(g.height());
      default: break;
    }
    if (std::optional<Value> v = FieldValue(*this, s)) return *v;
    return NumberValue(Item(s.items[0])->isChecked());
  };
  // One replace of the key's file: a value at a time cost a synced file
  // replace each, a wait the user saw on every close.
  std::vector<std::pair<std::string, reg::Value>> values;
  for (int at = 0; at < int(std::size(kSettings)); ++at)
    for (const Setting& s : kSettings)
      if (s.writtenAt == at) values.emplace_back(NameOf(s, pre), Stored(s.kind, valueOf(s)));
  if (key.SetValues(values) != reg::Status::Ok) LogError("%s cannot store the settings", QX_FUNC);
  LogInfo("%s Exit", QX_FUNC);
}

}  // namespace qx::editor
