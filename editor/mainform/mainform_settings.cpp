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
#include <cstring>
#include <filesystem>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/registry/registry.h"

namespace qx::editor {

namespace {

const char* const kPlayerKey = "Software\\Corvane\\Quellix Player";
const char* const kRecorderKey = "Software\\Corvane\\Quellix Recorder";

// Reads values in order; the first one missing or of another type fails the
// reader, and every later read leaves its target as it was.
class GroupReader {
 public:
  GroupReader(const reg::Key& key, std::string prefix) : key_(key), prefix_(std::move(prefix)) {}
  bool ok() const { return ok_; }
  bool Dword(const std::string& name, uint32_t& out, bool prefixed = true) {
    if (!ok_) return false;
    uint32_t v = 0;
    if (key_.GetDword(Name(name, prefixed), v) != reg::Status::Ok) return ok_ = false;
    out = v;
    return true;
  }
  bool Bool(const std::string& name, bool& out, bool prefixed = true) {
    uint32_t v = 0;
    if (!Dword(name, v, prefixed)) return false;
    out = v != 0;
    return true;
  }
  bool Int(const std::string& name, int& out, bool prefixed = true) {
    uint32_t v = 0;
    if (!Dword(name, v, prefixed)) return false;
    out = static_cast<int>(v);
    return true;
  }
  bool Double(const std::string& name, double& out, bool prefixed = true) {
    if (!ok_) return false;
    std::vector<uint8_t> b;
    if (key_.GetBinary(Name(name, prefixed), b) != reg::Status::Ok || b.size() != 8) return ok_ = false;
    std::memcpy(&out, b.data(), 8);
    return true;
  }
  // A missing text reads as empty; a value of another type fails.
  bool Text(const std::string& name, std::string& out) {
    if (!ok_) return false;
    std::string s;
    reg::Status st = key_.GetString(name, s);
    if (st == reg::Status::NotFound) s.clear();
    else if (st != reg::Status::Ok) return ok_ = false;
    out = s;
    return true;
  }

 private:
  std::string Name(const std::string& n, bool prefixed) const { return prefixed ? prefix_ + n : n; }
  const reg::Key& key_;
  std::string prefix_;
  bool ok_ = true;
};

std::vector<uint8_t> DoubleBytes(double d) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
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
  static const char* const kFn = "TMainForm::LoadSettings";
  LogInfo("%s", kFn);
  const std::string pre = Mode < 2 ? "Pl" : "Ed";
  reg::Key key;
  if (reg::Key::Open(reg::Hive::CurrentUser, kPlayerKey, key, true) != reg::Status::Ok) {
    LogWarning("%s cannot open the settings key", kFn);
  }
  auto check = [this](const char* item, bool on) { Item(item)->setChecked(on); };
  GroupReader r(key, pre);
  bool b = false;
  int i = 0;
  double d = 0;
  // The first group: the first value that cannot be read ends it.
  [&] {
    if (!r.Bool("Maximized", b)) return;
    fMaximized = b;
    setWindowState(b ? (windowState() | Qt::WindowMaximized) : (windowState() & ~Qt::WindowMaximized));
    // Each of left, top, width and height applies once read.
    int x = this->x(), y = this->y(), w = width(), h = height();
    const bool gotX = r.Int("MainFormX", x), gotY = gotX && r.Int("MainFormY", y);
    const bool gotW = gotY && r.Int("MainFormW", w), gotH = gotW && r.Int("MainFormH", h);
    if (w <= 0 || h <= 0) {
      LogWarning("%s window size %dx%d is not usable; kept as it was", kFn, w, h);
    } else {
      if (gotH) resize(w, h);
      if (gotX) {
        // Left and top are the frame's outer corner, as they are saved; a
        // window partly off every screen comes back onto the nearest one.
        const QPoint at = OnScreenFramePosition(QRect(x, y, w, h));
        if (at != QPoint(x, y)) LogWarning("%s window at %d,%d %dx%d moved onto the screen at %d,%d", kFn, x, y, w, h,
                                           at.x(), at.y());
        QWindow* win = windowHandle();
        move(at);
        if (win && !win->isExposed()) {
          // Not framed yet: the window manager is asked to put the frame's
          // corner there (the widget alone would put the window's own corner
          // there, and the frame would creep by its title bar each start).
          win->resize(size());
          win->setFramePosition(at);
        }
      }
    }
    if (!gotH) return;
    {
      // These two never end the group.
      GroupReader single(key, pre);
      fCheckOnStartup = single.Bool("CheckOnStartup", b) ? b : true;
      GroupReader single2(key, pre);
      LastCheckedDate = single2.Double("LastCheckedDate", d) ? d : 0;
    }
    for (int n = 1; n <= 5; ++n) {
      std::string s;
      if (!r.Text("EdMRU" + std::to_string(n), s)) return;
      MRU[n - 1] = s;
      QAction* a = Item(("mru" + std::to_string(n)).c_str());
      a->setText(QString::number(n) + " " + QString::fromStdString(s));
      if (!s.empty()) a->setVisible(true);
    }
    if (!r.Bool("MarkEvents", b)) return;
    check("MarkEvents1", b);
    if (!r.Int("EventsListX", EventsListBounds[0]) || !r.Int("EventsListY", EventsListBounds[1]) ||
        !r.Int("EventsListW", EventsListBounds[2]) || !r.Int("EventsListH", EventsListBounds[3]))
      return;
    for (auto [value, item] : {std::pair{"Timeline", "Timeline1"}, {"Framebar", "Framebar1"}, {"StatusBar", "Status1"},
                               {"PlayControls", "PlayToolbarVis"}, {"EditControls", "EditToolbarVis"},
                               {"FileControls", "FileToolbarVis"}, {"ClippingControls", "ClippingToolbarVis"}}) {
      if (!r.Bool(value, b)) return;
      check(item, b);
    }
    SetToolbarEditMode();
    if (!r.Bool("EventsList", b)) return;
    {
      // The stored check shows the window in edit mode only.
      const bool was = eventsFromSettings_;
      eventsFromSettings_ = true;
      check("EventsList1", b);
      eventsFromSettings_ = was;
    }
    if (!r.Bool("AutoRestart", b)) return;
    fLoop = b;
    check("AutoRestart1", b);
    check("Loop11", b);
    if (!r.Double("ViewScale", d)) return;
    fZoomWarning = false;
    if (std::isfinite(d) && d > 0) {
      SetViewScale(true, static_cast<float>(d));
    } else {
      LogWarning("%s stored scale %g is not above 0; the scale stays %g", kFn, d, double(Scale));
    }
    fZoomWarning = true;
    if (!r.Bool("RuleAsTime", b)) return;
    SetRuleAsTime(b);
    SetItemEnabled(Item("TimelineUnits1"), Item("Timeline1")->isChecked());
    if (!r.Bool("AutoCache", b)) return;
    fAutoCache = b;
    if (!r.Bool("ShowMousePath", b)) return;
    check("ShowPath1", b);
    if (!r.Bool("PauseOnMarkers", b)) return;
    fPauseOnMarkers = b;
    check("PauseOnMarkers1", b);
    if (!r.Bool("PauseOnClicks", b)) return;
    fPauseOnClicks = b;
    check("PauseOnClicks1", b);
    if (!r.Bool("PauseOnTexts", b)) return;
    fPauseOnTexts = b;
    check("PauseOnTexts1", b);
    if (!r.Bool("IgnorePauses", b)) return;
    // The command turns the opposite back to the stored value and sets the
    // three options to match.
    fIgnorePauses = !b;
    check("IgnorePauses1", !b);
    IgnorePauses1Click();
    if (!Player->IsOpen()) {
      if (!r.Int("EdFramesPerSec", i, false)) return;
      if (i > 0) SetFramesPerSec(i);
      else LogWarning("%s stored frame rate %d is not above 0; the rate stays %d", kFn, i, nFramesPerSec);
    }
    if (!r.Int("EdPrepMetod", nPrepMethod, false) || !r.Int("EdCacheAfterLost", nCacheAfterLost, false)) return;
    if (!r.Int("SoundFormat", nSoundFormat, false) || !r.Int("SoundCompressFormat", nSoundCompressFormat, false) ||
        !r.Int("SoundCompressCodecId", nSoundCodecId, false) ||
        !r.Bool("SoundCompressOnTheFlyEncoding", fOnTheFlyEncoding, false) ||
        !r.Int("KWILTextBoxesDialogMode", nTextBoxesDialogMode, false))
      return;
  }();

  // The second group.
  GroupReader r2(key, pre);
  int scroll = 4;
  bool smooth = false;
  if (r2.Int("AutoScroll", scroll) && r2.Bool("AutoScrollSmooth", smooth)) {
    nAutoScroll = scroll;
    fAutoScrollSmooth = smooth;
  } else {
    nAutoScroll = 4;
    fAutoScrollSmooth = false;
  }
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
    if (rec.GetString("Installation Path", s) == reg::Status::Ok) RecorderPath = s;
  }
  const std::string beside = paths::Join(paths::ProgramDir(), programs::LinuxFileName("MkRecorder.exe"));
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) RecorderPath = beside;
  reg::Key user;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, user, true) == reg::Status::Ok) {
    uint32_t v = 0;
    if (user.GetDword("FirstRun", v) == reg::Status::Ok) user.SetDword("FirstRun", 0);
  }
  LogInfo("%s Exit", kFn);
}

void TMainForm::SaveSettings() {
  static const char* const kFn = "TMainForm::SaveSettings";
  LogInfo("%s", kFn);
  const std::string pre = Mode < 2 ? "Pl" : "Ed";
  reg::Key key;
  if (reg::Key::Open(reg::Hive::CurrentUser, kPlayerKey, key, true) != reg::Status::Ok) {
    LogError("%s Exit, cannot open the settings key", kFn);
    return;
  }
  auto setBool = [&](const std::string& n, bool v) { key.SetDword(n, v ? 1 : 0); };
  auto setInt = [&](const std::string& n, int v) { key.SetDword(n, static_cast<uint32_t>(v)); };
  auto checked = [this](const char* item) { return Item(item)->isChecked(); };
  setBool(pre + "Maximized", fFullScreen ? bool(FullScreenSavedState & Qt::WindowMaximized) : isMaximized());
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
  setInt(pre + "MainFormX", g.x());
  setInt(pre + "MainFormY", g.y());
  setInt(pre + "MainFormW", g.width());
  setInt(pre + "MainFormH", g.height());
  setBool(pre + "CheckOnStartup", fCheckOnStartup);
  key.SetBinary(pre + "LastCheckedDate", DoubleBytes(LastCheckedDate));
  for (int n = 1; n <= 5; ++n) key.SetString("EdMRU" + std::to_string(n), MRU[n - 1]);
  setBool(pre + "PlayControls", checked("PlayToolbarVis"));
  setBool(pre + "EditControls", checked("EditToolbarVis"));
  setBool(pre + "FileControls", checked("FileToolbarVis"));
  setBool(pre + "ClippingControls", checked("ClippingToolbarVis"));
  setBool(pre + "Timeline", checked("Timeline1"));
  setBool(pre + "StatusBar", checked("Status1"));
  setBool(pre + "Framebar", checked("Framebar1"));
  setBool(pre + "AutoRestart", fLoop);
  setBool(pre + "EventsList", checked("EventsList1"));
  setBool(pre + "MarkEvents", checked("MarkEvents1"));
  setInt(pre + "EventsListX", EventsListBounds[0]);
  setInt(pre + "EventsListY", EventsListBounds[1]);
  setInt(pre + "EventsListW", EventsListBounds[2]);
  setInt(pre + "EventsListH", EventsListBounds[3]);
  setBool(pre + "RuleAsTime", fRuleAsTime);
  setBool(pre + "AutoCache", fAutoCache);
  setBool(pre + "ShowMousePath", checked("ShowPath1"));
  key.SetBinary(pre + "ViewScale", DoubleBytes(Scale));
  setInt(pre + "AutoScroll", nAutoScroll);
  setBool(pre + "AutoScrollSmooth", fAutoScrollSmooth);
  setInt("EdFramesPerSec", nFramesPerSec);
  setInt("EdPrepMetod", nPrepMethod);
  setInt("EdCacheAfterLost", nCacheAfterLost);
  setBool(pre + "PauseOnMarkers", fPauseOnMarkers);
  setBool(pre + "PauseOnClicks", fPauseOnClicks);
  setBool(pre + "PauseOnTexts", fPauseOnTexts);
  setBool(pre + "IgnorePauses", fIgnorePauses);
  setInt("SoundFormat", nSoundFormat);
  setInt("SoundCompressFormat", nSoundCompressFormat);
  setInt("SoundCompressCodecId", nSoundCodecId);
  setBool("SoundCompressOnTheFlyEncoding", fOnTheFlyEncoding);
  setInt("KWILTextBoxesDialogMode", nTextBoxesDialogMode);
  LogInfo("%s Exit", kFn);
}

}  // namespace qx::editor
