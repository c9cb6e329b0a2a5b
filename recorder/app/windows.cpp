/*
 * Builds the recorder's smaller windows in code: the initialising and buffer-flushing notices, the
 * recording prompt with its marker box, the pre-record form that checks and creates the target
 * folder, the tray reminder, the screen-mode list and a frameless bar window. Each dialog reports
 * back through its public widgets and fields, or through the result code it passes to done(). The
 * hot key editor and HotKeyText share one packing of a key. The key code sits in the low byte and
 * the modifier flags (Shift 1, Ctrl 2, Alt 4) in the next byte. VirtualKeyOf supplies that key
 * code from Qt key numbers.
 */
#include "recorder/app/windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "platform/common/paths.h"
#include "platform/ui/ui.h"
#include "recorder/app/options.h"
#include "windows/movietext.h"

namespace qx::recorder {

// Centres on the primary screen's full size; with no primary screen the widget stays where it is.
// A 1920 wide screen and a 260 wide widget give x = 960 - 130 = 830.
void CenterOnScreen(QWidget* w) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect g = s->geometry();
  w->move(g.width() / 2 - w->width() / 2, g.height() / 2 - w->height() / 2);
}

namespace {
// Title bar only: CustomizeWindowHint drops the default window buttons and WindowTitleHint keeps
// the title.
constexpr Qt::WindowFlags kDialogNoIcons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}

TInitialisingForm::TInitialisingForm(QWidget* parent) : QDialog(parent, kDialogNoIcons | Qt::Tool) {
  setWindowTitle("Initialising");
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel("Please wait...", this), 0, Qt::AlignCenter);
  HotKeyPanel = new QLabel(this);
  HotKeyPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  HotKeyPanel->setAlignment(Qt::AlignCenter);
  l->addWidget(HotKeyPanel);
  resize(260, 90);
}

void TInitialisingForm::SetHotKeyText(const std::string& text) {
  // An empty text, which HotKeyText gives for no key, shows "Hot Key: None".
  HotKeyPanel->setText(QString::fromStdString("Hot Key: " + (text.empty() ? std::string("None") : text)));
}

TPausePromptForm::TPausePromptForm(QWidget* parent)
    : QDialog(parent, kDialogNoIcons | Qt::Tool | Qt::WindowStaysOnTopHint) {
  auto* l = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MediaPause).pixmap(24, 24));
  top->addWidget(icon);
  StatusLabel = new QLabel("Recording", this);
  QFont f = StatusLabel->font();
  f.setPointSize(12);
  StatusLabel->setFont(f);
  StatusLabel->setStyleSheet("color: red");
  top->addWidget(StatusLabel, 1);
  l->addLayout(top);
  auto* buttons = new QHBoxLayout;
  btnStop = new QPushButton("Stop", this);
  btnPause = new QPushButton("Pause", this);
  btnReRecord = new QPushButton("Re-Record", this);
  // Re-Record starts disabled, and nothing in this file enables it.
  btnReRecord->setEnabled(false);
  buttons->addWidget(btnStop);
  buttons->addWidget(btnPause);
  buttons->addWidget(btnReRecord);
  l->addLayout(buttons);
  auto* marker = new QGroupBox(" Marker ", this);
  gbMarker = marker;
  auto* ml = new QGridLayout(marker);
  edtBookmark = new QLineEdit(marker);
  // Marker text is held to 199 characters.
  edtBookmark->setMaxLength(199);
  btnAdd = new QPushButton("Add", marker);
  cbPauseHere = new QCheckBox("Pause at this marker", marker);
  ml->addWidget(edtBookmark, 0, 0);
  ml->addWidget(btnAdd, 0, 1);
  ml->addWidget(cbPauseHere, 1, 0, 1, 2);
  l->addWidget(marker);
  // Each button closes the dialog with its own result code through done(), so the caller tells
  // them apart by the result.
  connect(btnStop, &QPushButton::clicked, this, [this] { done(kStop); });
  connect(btnReRecord, &QPushButton::clicked, this, [this] { done(kReRecord); });
  // The code depends on paused_ as SetPaused left it: a paused prompt returns kContinue, a running
  // one kPause.
  connect(btnPause, &QPushButton::clicked, this, [this] { done(paused_ ? kContinue : kPause); });
  connect(btnAdd, &QPushButton::clicked, this, [this] {
    // Add closes the dialog only when windows::MovieKeepsText accepts the marker text; otherwise
    // the prompt stays open.
    if (windows::MovieKeepsText(this, edtBookmark)) done(kAdd);
  });
}

void TPausePromptForm::SetPaused(bool paused) {
  // Keeps the button's result code and both labels in step, so it must be called whenever the
  // capture state changes.
  paused_ = paused;
  btnPause->setText(paused ? "Continue" : "Pause");
  StatusLabel->setText(paused ? "Paused" : "Recording");
}

TSaveBuffersForm::TSaveBuffersForm(QWidget* parent) : QDialog(parent, kDialogNoIcons | Qt::Tool) {
  setWindowTitle("Finalisation");
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel("Flushing buffers, please wait...", this));
}

TPreRecordForm::TPreRecordForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Record");
  auto* l = new QVBoxLayout(this);
  auto* file = new QGroupBox(" File Name ", this);
  auto* fl = new QGridLayout(file);
  edtFolder = new QLineEdit(file);
  edtFileName = new QLineEdit(file);
  auto* browse = new QPushButton("...", file);
  fl->addWidget(new QLabel("Folder:", file), 0, 0);
  fl->addWidget(edtFolder, 0, 1);
  fl->addWidget(browse, 0, 2);
  fl->addWidget(new QLabel("File name:", file), 1, 0);
  fl->addWidget(edtFileName, 1, 1, 1, 2);
  connect(browse, &QPushButton::clicked, this, [this] {
    ui::FileDialogRequest r;
    r.folder = true;
    r.title = "Select a folder to save the movie into:";
    r.initialDir = edtFolder->text().toStdString();
    r.owner = this;
    // Cancelling the folder dialog leaves the field as it was.
    if (auto res = ui::FileDialog(r)) edtFolder->setText(QString::fromStdString(res->fileName));
  });
  l->addWidget(file);
  auto* info = new QGroupBox(" Movie Information ", this);
  auto* il = new QGridLayout(info);
  edtTitle = new QLineEdit("Untitled", info);
  // Title and Recorded by are each held to 50 characters.
  edtTitle->setMaxLength(50);
  edtRecordedBy = new QLineEdit(info);
  edtRecordedBy->setMaxLength(50);
  memNotes = new QPlainTextEdit(info);
  il->addWidget(new QLabel("Title:", info), 0, 0);
  il->addWidget(edtTitle, 0, 1);
  il->addWidget(new QLabel("Recorded by:", info), 1, 0);
  il->addWidget(edtRecordedBy, 1, 1);
  il->addWidget(new QLabel("Notes:", info), 2, 0, Qt::AlignTop);
  il->addWidget(memNotes, 2, 1);
  l->addWidget(info);
  auto* opts = new QGroupBox(" Recorder Options ", this);
  auto* ol = new QHBoxLayout(opts);
  btnChangeOptions = new QPushButton("Change Options...", opts);
  ol->addWidget(btnChangeOptions);
  ol->addStretch();
  l->addWidget(opts);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnRecord = new QPushButton("&Record", this);
  btnRecord->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  btnHelp = new QPushButton("&Help", this);
  buttons->addWidget(btnRecord);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  l->addLayout(buttons);
  // Record goes through RecordClick, which accepts only after the folder checks; Cancel rejects at
  // once.
  connect(btnRecord, &QPushButton::clicked, this, &TPreRecordForm::RecordClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("The_Record_window"); });
}

void TPreRecordForm::SetFileName(const std::string& path) {
  MovieFile = path;
  // Split at the last slash: "/tmp/a.qxr" fills "/tmp" and "a.qxr"; a path with no slash leaves
  // the folder empty and puts it all in the name.
  const size_t slash = path.find_last_of('/');
  edtFolder->setText(QString::fromStdString(slash == std::string::npos ? std::string() : path.substr(0, slash)));
  edtFileName->setText(QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
}
void TPreRecordForm::SetRecordedBy(const std::string& s) { edtRecordedBy->setText(QString::fromStdString(s)); }
void TPreRecordForm::SetTitle(const std::string& s) { edtTitle->setText(QString::fromStdString(s)); }
void TPreRecordForm::SetNotes(const std::string& s) { memNotes->setPlainText(QString::fromStdString(s)); }

void TPreRecordForm::RecordClick() {
  const std::string folder = edtFolder->text().toStdString();
  // A relative folder would lie wherever the recorder happened to start.
  if (folder.empty() || folder[0] != '/') {
    ui::MessageBoxRequest r;
    r.text = "The folder \"" + folder + "\" is not a full path. Enter a folder that starts with \"/\".";
    r.caption = "Error";
    r.icon = ui::Icon::Warning;
    r.owner = this;
    ui::MessageBox(r);
    return;
  }
  struct stat st;
  // A path that exists but is not a folder also leads to the creation offer.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (ui::MessageBox("The folder " + folder + " does not exist. Do you want to create it?", "Create Folder",
                       ui::Icon::Information, ui::Buttons::YesNo) != ui::Answer::Yes)
      return;
    // MakeDirs with mode 0755 creates the missing folders; a failure, like a declined offer,
    // returns with the dialog still open and nothing accepted.
    if (folder.empty() || !paths::MakeDirs(folder, 0755)) {
      ui::MessageBoxRequest r;
      r.text = "Unable to create folder \"" + folder +
               "\", to record movie into. Check that you have sufficient access rights and that the folder name "
               "does not contain illegal characters, then try again.";
      r.caption = "Error";
      r.icon = ui::Icon::Error;
      r.owner = this;
      ui::MessageBox(r);
      return;
    }
  }
  const std::string name = MovieFileNameOf(edtFileName->text().toStdString());
  // Exactly one slash joins the parts: "/home/u/" and "/home/u" both give "/home/u/" followed by
  // the name.
  MovieFile = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
  // The result fields are set only here, just before accept(), so a cancelled dialog leaves them
  // as they were.
  RecordedBy = edtRecordedBy->text().toStdString();
  Notes = memNotes->toPlainText().toStdString();
  Title = edtTitle->text().toStdString();
  accept();
}

TTrayReminderForm::TTrayReminderForm(QWidget* parent) : QDialog(parent, kDialogNoIcons) {
  setWindowTitle("Quellix Recorder");
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel("Quellix Recorder is now running in your system tray.", this));
  cbDontShow = new QCheckBox("Don't show this message again.", this);
  l->addWidget(cbDontShow);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  l->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// True unless the box is ticked.
bool TTrayReminderForm::GetShowAgain() const { return !cbDontShow->isChecked(); }

TResolutionAdvForm::TResolutionAdvForm(const std::vector<desktop::DisplayMode>& modes, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Advanced Screen Modes");
  auto* l = new QVBoxLayout(this);
  auto* box = new QGroupBox(" Valid Screen Modes ", this);
  auto* bl = new QVBoxLayout(box);
  lbResolution = new QListWidget(box);
  // Sorting reorders rows as items are added, so a row number is no index into records_; each item
  // keeps its index in Qt::UserRole instead.
  lbResolution->setSortingEnabled(true);
  bl->addWidget(lbResolution);
  l->addWidget(box);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  l->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  for (const auto& m : modes) {
    // Modes with zero width or height are skipped, and a mode whose text is already listed is
    // dropped, so records_ holds one mode per distinct text.
    if (m.width == 0 || m.height == 0) continue;
    const std::string text = ModeText(m.width, m.height, m.bitsPerPixel, m.frequency);
    if (FindText(text) >= 0) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    item->setData(Qt::UserRole, int(records_.size()));
    records_.push_back(m);
    lbResolution->addItem(item);
  }
  // Selects the first row in sorted order.
  if (lbResolution->count() > 0) lbResolution->setCurrentRow(0);
}

desktop::DisplayMode TResolutionAdvForm::ModeOf(int row) const {
  // A row out of range, including -1 for no selection, gives a default DisplayMode.
  if (row < 0 || row >= lbResolution->count()) return {};
  return records_[lbResolution->item(row)->data(Qt::UserRole).toInt()];
}

int TResolutionAdvForm::FindText(const std::string& text) const {
  const QString t = QString::fromStdString(text);
  for (int i = 0; i < lbResolution->count(); ++i)
    if (lbResolution->item(i)->text() == t) return i;
  return -1;
}

std::string TResolutionAdvForm::ItemText(int row) const {
  return row >= 0 && row < lbResolution->count() ? lbResolution->item(row)->text().toStdString() : std::string();
}

int TResolutionAdvForm::Count() const { return lbResolution->count(); }

TAppBarForm::TAppBarForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
  // Without autoFillBackground the palette's window colour, taken here from the tool tip base,
  // would not be painted.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
  setPalette(p);
}

}  // namespace qx::recorder

namespace qx::recorder {

uint32_t VirtualKeyOf(int k) {
  // Letters and digits map to their upper-case ASCII codes, function keys to consecutive codes
  // from 0x70: F5 gives 0x70 + 4 = 0x74.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 0x70 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Pause: return 0x13;
    // Any other key gives 0, which the editor ignores.
    default: return 0;
  }
}

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) { SetValue(0); }

void THotKeyEdit::SetValue(int32_t v) {
  value_ = v;
  const std::string t = HotKeyText(v);
  // Value 0, or any value whose low byte is 0, shows "None".
  setText(QString::fromStdString(t.empty() ? std::string("None") : t));
}

void THotKeyEdit::keyPressEvent(QKeyEvent* e) {
  // Only a plain Backspace clears; with a modifier it falls through, and since VirtualKeyOf has no
  // code for it, it is ignored.
  if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
    SetValue(0);
    return;
  }
  const uint32_t vk = VirtualKeyOf(e->key());
  // The base class never sees the key, so nothing is typed into the text; only SetValue changes
  // it.
  if (vk == 0) return;
  uint32_t flags = 0;
  if (e->modifiers() & Qt::ShiftModifier) flags |= 1;
  if (e->modifiers() & Qt::ControlModifier) flags |= 2;
  if (e->modifiers() & Qt::AltModifier) flags |= 4;
  // A key alone or with Shift alone would take a typing key away.
  if (flags == 0 || flags == 1) return;
  // Ctrl+Shift+A packs as 'A' (0x41) with flags 3 in the second byte: 0x41 | (3 << 8) = 0x341.
  SetValue(static_cast<int32_t>(vk | (flags << 8)));
}

std::string HotKeyText(int32_t value) {
  // Unpacks the value built in keyPressEvent: 0x341 gives flags 3 and key 'A', hence
  // "Ctrl+Shift+A".
  const uint32_t vk = value & 0xFF;
  const uint32_t flags = (value >> 8) & 0xFF;
  if (vk == 0) return {};
  std::string t;
  // The prefixes always come in the order Ctrl, Shift, Alt, whatever the bit order.
  if (flags & 2) t += "Ctrl+";
  if (flags & 1) t += "Shift+";
  if (flags & 4) t += "Alt+";
  // Function keys come back as F1 to F24: 0x74 - 0x6F gives "F5".
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) t += char(vk);
  else if (vk >= 0x70 && vk <= 0x87) t += "F" + std::to_string(vk - 0x6F);
  else {
    static const std::pair<uint32_t, const char*> names[] = {
        {0x20, "Space"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},  {0x21, "PgUp"}, {0x22, "PgDn"},
        {0x23, "End"},   {0x24, "Home"},  {0x25, "Left"},  {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"},
        {0x2D, "Ins"},   {0x2E, "Del"},   {0x13, "Pause"}};
    const char* n = nullptr;
    for (auto& [k, s] : names)
      if (k == vk) n = s;
    // A key code with no name shows as "#" and its decimal value.
    t += n ? n : "#" + std::to_string(vk);
  }
  return t;
}

}  // namespace qx::recorder
