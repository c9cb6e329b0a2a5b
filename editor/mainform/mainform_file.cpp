// The File menu: open (from the dialog, the recent files or the command
// line), close, save, save as, compact and save, properties; and the list of
// the five most recently opened movies.
#include <QTimer>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "editor/mainform/eventsform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/propertiesform.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"

namespace qx::editor {

using namespace qx::engine;

namespace {

// Compares through QString with Qt::CaseInsensitive. It serves both the recent-files duplicate
// test and the ".qxz" extension test.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// The name comes from OpenFileName when a caller set it beforehand, as MruClick does, and
// otherwise from the Open dialog. An open movie is closed first. On success the size and frame
// count are taken from the player, and frame 0 is shown, either directly or through building the
// cache.
void TMainForm::Open1Click() {
  LogInfo("%s", QX_FUNC);
  // The progress window lets events through while the movie loads: a close
  // asked for meanwhile waits for the load and then goes ahead.
  struct Opening {
    // A counter rather than a flag, so nested opens hold the close back until the outermost one
    // ends.
    TMainForm* f;
    explicit Opening(TMainForm* form) : f(form) { ++f->opening_; }
    ~Opening() {
      // The close is queued with a zero timer, so it runs after this open has returned rather than
      // inside it.
      if (--f->opening_ == 0 && f->fClosePending)
        QTimer::singleShot(0, f, [form = f] {
          // Checked again because the flag may have been cleared between queuing and running.
          if (!form->fClosePending) return;
          form->fClosePending = false;
          form->close();
        });
    }
  } opening(this);
  std::string name = OpenFileName;
  if (name.empty()) {
    // Documents/Quellix Movies is chosen only once. If the Documents folder is unavailable,
    // openDialogDir_ stays empty and the next open tries again.
    if (openDialogDir_.empty()) {
      QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      if (!docs.isEmpty() && QDir().mkpath(docs)) {
        const QString movies = docs + "/Quellix Movies";
        QDir().mkpath(movies);  // a failure only leaves the dialog elsewhere
        openDialogDir_ = movies.toStdString();
      }
    }
    ui::FileDialogRequest r;
    r.title = "Open";
    r.filter = "Quellix Movie Files (*.qxr;*.qxz)|*.qxr;*.qxz|All Files (*.*)|*.*";
    r.initialDir = openDialogDir_;
    r.fileMustExist = true;
    r.owner = this;
    auto res = ui::FileDialog(r);
    // No result from the dialog ends the open with nothing changed.
    if (!res) {
      LogInfo("%s Exit, OpenDialog->Execute() returned false", QX_FUNC);
      return;
    }
    name = res->fileName;
  }
  // stat tells a folder apart from a missing file, so the box can say which it is.
  if (!FileExists(name)) {
    std::string text = "File not found";
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) text += "\n" + name + " is a folder.";
    AppMessageBox(text, "Open File", ui::Icon::Error);
    LogError("%s Exit, file not found", QX_FUNC);
    return;
  }
  if (Player->IsOpen()) {
    // Close1Click may ask to save, and a failed save leaves the movie open.
    Close1Click();
    if (Player->IsOpen()) {  // the wanted save failed: the movie stays
      LogInfo("%s Exit, the open movie stays", QX_FUNC);
      return;
    }
  }
  Reset();
  // Player mode never offers the cache hint that ShowCalculatingStatus would otherwise add.
  fNoCacheOffer = Mode == kPlayerMode;
  // On failure the caption and image fall back to the no-movie state.
  if (!Player->OpenFile(name)) {
    SetCaption({}, false);
    CenterImage(false);
    LogInfo("%s Exit, MkPlayer::OpenFile failed", QX_FUNC);
    return;
  }
  // The list records the name as the document holds it, not as typed.
  AddToMRU(Player->Doc().FileName);
  nMovieWidth = Player->ScreenWidth();
  nMovieHeight = Player->ScreenHeight();
  nTotalFrames = Player->GetNumFrames();
  nCurrentFrame = 0;
  EnableDocumentItems(true);
  CenterImage(true);
  // In edit mode with automatic caching, the cache is built first; otherwise frame 0 is drawn
  // straight away.
  if (Mode != kPlayerMode && fAutoCache) CreateCache1Click(true);
  else ShowFrame(0, false);
  // In edit mode the Event List comes back with the movie when it is checked.
  if (Mode != kPlayerMode && Item("EventsList1")->isChecked() && !(EventsForm && EventsForm->isVisible()) &&
      !closed_) {
    Events()->show();
    // -1 marks no frame as listed, so the list is filled afresh rather than kept.
    EventsForm->ShownFrame = -1;
  }
  EnableMainMenu(true, false, false);
  StatusPanels[3]->setText(QString::fromStdString(MovieLengthText()));
  ShowFrame(nCurrentFrame, false);
  LogInfo("%s Exit", QX_FUNC);
}

// Refused while playing. CloseFile returns false when a wanted save failed, and then nothing here
// runs.
void TMainForm::Close1Click() {
  if (fPlay) return;
  if (!Player->CloseFile()) return;  // the wanted save failed: the movie stays
  Reset();
  EnableMainMenu(false, true, false);
  FramesLineImage->Picture = QImage();
  TimeLineImage->Picture = QImage();
  // Clearing before hiding keeps a hidden list from holding events of a closed movie; its bounds
  // are kept for the next show.
  if (EventsForm) {
    // The list shows nothing of a movie that is gone, and its window goes.
    EventsForm->ShowFrameEvents(-1);
    if (EventsForm->isVisible()) {
      const QRect g = EventsForm->geometry();
      EventsListBounds = {g.x(), g.y(), g.width(), g.height()};
      EventsForm->hide();
    }
  }
  DrawTimeline(false);
  DrawFrameBar(false);
  FramesLineImage->update();
  TimeLineImage->update();
  // All status panels are emptied, together with the key panel's remembered text.
  for (QLabel* l : StatusPanels) l->clear();
  keyPanelText_.clear();
  SetCaption({}, false);
  CenterImage(false);
  PlayPanel->update();
}

void TMainForm::Save1Click() {
  if (Player->IsOpen() && !fPlay) (void)Player->Doc().SaveFile();  // a failure or refusal is shown there
}

void TMainForm::SaveAs1Click() {
  if (Player->IsOpen() && !fPlay) (void)Player->Doc().SaveFileAs();  // a failure or refusal is shown there
}

void TMainForm::Compact1Click() {
  if (Player->IsOpen() && !fPlay) (void)Player->Doc().CompactFile();  // a failure or refusal is shown there
}

void TMainForm::MruClick(int i) {
  // i is 1-based, matching the items "mru1" to "mru5"; out-of-range or empty slots are ignored.
  if (i < 1 || i > 5 || MRU[i - 1].empty()) return;
  OpenFileName = MRU[i - 1];
  Open1Click();
  // Cleared so the next plain Open shows the dialog again.
  OpenFileName.clear();
}

void TMainForm::AddToMRU(const std::string& name) {
  auto caption = [this](int i) {
    QAction* a = Item(("mru" + std::to_string(i)).c_str());
    a->setText(QString::number(i) + " " + QString::fromStdString(MRU[i - 1]));
  };
  // Example: with A,B,C,"","" and C reopened, found is 2, giving C,B,A, and only captions 1 and 3
  // change. With D new, the list becomes D,A,B,C,"".
  int found = -1;
  for (int i = 0; i < 5; ++i)
    if (!MRU[i].empty() && EqualsNoCase(MRU[i], name)) {
      found = i;
      break;
    }
  if (found >= 0) {
    // The entry and the first swap places; the others stay where they are.
    std::swap(MRU[0], MRU[found]);
    caption(1);
    if (found != 0) caption(found + 1);
    return;
  }
  // Shifting down drops the fifth entry.
  for (int i = 4; i > 0; --i) MRU[i] = MRU[i - 1];
  MRU[0] = name;
  // Items are only ever made visible here, never hidden, so an item shown once stays shown.
  for (int i = 5; i >= 1; --i) caption(i);
  for (int i = 2; i <= 5; ++i)
    if (!MRU[i - 1].empty()) Item(("mru" + std::to_string(i)).c_str())->setVisible(true);
  Item("mru1")->setVisible(true);
}

// ------------------------------------------------------------ properties

void TMainForm::Properties1Click() {
  if (!Player->IsOpen() || fPlay) return;
  MkPlayer& doc = Player->Doc();
  ZoMovie* movie = doc.Player->GetMovie();
  // Returns the first record of the given type in action order, or nullptr when the movie has
  // none.
  auto findFirst = [movie](int32_t type) -> ActionRecord* {
    for (int32_t i = 0; i < movie->Count(); ++i)
      if (ActionRecord* r = movie->GetAction(i); r && r->Type() == type) return r;
    return nullptr;
  };
  // A missing record is made blank here and owned by this method. It enters the movie only on an
  // accepted edit; otherwise it is freed on return.
  std::unique_ptr<ActionRecord> newAuthor, newDesc;
  ActionRecord* author = findFirst(kAuthorInfo);
  if (!author) {
    newAuthor = std::make_unique<ActionRecord>(kAuthorInfo, act::AuthorInfo::kSize);
    author = newAuthor.get();
  }
  ActionRecord* desc = findFirst(kMovieDescription);
  if (!desc) {
    newDesc = std::make_unique<ActionRecord>(kMovieDescription, act::MovieDescription::kSize);
    desc = newDesc.get();
  }

  TPropertiesForm form(this);
  form.btnPCConfig->setEnabled(false);
  // Only packages get the PC configuration button, and only when PackagePCInfoFile found a file.
  if (EqualsNoCase(paths::Extension(doc.FileName), ".qxz")) {
    form.PCInfoFile = PackagePCInfoFile(doc.UnpackedFiles);
    form.StyleSheetName = "review.xsl";
    form.btnPCConfig->setEnabled(!form.PCInfoFile.empty());
  }
  // In player mode the dialog is read-only: OK is hidden and any edits are dropped below.
  const bool edit = Mode != kPlayerMode;
  form.OK->setVisible(edit);
  form.Cancel->setText(edit ? "Cancel" : "Close");
  int result;
  // A kChangeRate result recreates the frames and reopens the dialog. Its fields are refilled from
  // the records, so text typed before is replaced.
  for (;;) {
    // The records hold Windows-1252 text; it is converted to UTF-8 for Qt and back when saved.
    form.edtTitle->setText(QString::fromStdString(Cp1252ToUtf8(author->GetString(act::AuthorInfo::Title))));
    form.edtRecordedBy->setText(QString::fromStdString(Cp1252ToUtf8(author->GetString(act::AuthorInfo::RecordedBy))));
    form.mNotes->setPlainText(QString::fromStdString(Cp1252ToUtf8(author->GetString(act::AuthorInfo::Notes))));
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", desc->Get(act::MovieDescription::RecorderMajor),
                  desc->Get(act::MovieDescription::RecorderMinor), desc->Get(act::MovieDescription::RecorderRelease),
                  desc->Get(act::MovieDescription::RecorderBuild));
    form.VersionLabel->setText(buf);
    std::snprintf(buf, sizeof buf, "%dx%d", desc->Get(act::MovieDescription::ScreenWidth),
                  desc->Get(act::MovieDescription::ScreenHeight));
    form.ResLabel->setText(buf);
    // Example: 300 frames at 10 fps gives "300 frames, 30.00s"; a rate of 0 shows 0 seconds
    // instead of dividing.
    std::snprintf(buf, sizeof buf, "%d frames, %.2fs", nTotalFrames,
                  nFramesPerSec > 0 ? float(nTotalFrames) / float(nFramesPerSec) : 0.0f);
    form.FramesLabel->setText(buf);
    std::snprintf(buf, sizeof buf, "%d fps", nFramesPerSec);
    form.RateLabel->setText(buf);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(doc.FileName, ec);
    // An unreadable file shows 0. For example, 5242880 bytes reads "5.00Mb (5242880 bytes)".
    const long long size = ec ? 0 : static_cast<long long>(bytes);
    std::snprintf(buf, sizeof buf, "%.2fMb  (%lld bytes)", double(size) / 1048576.0, size);
    form.SizeLabel->setText(buf);
    fModalOpen = true;
    result = form.exec();
    fModalOpen = false;
    if (result != TPropertiesForm::kChangeRate) break;
    RecreateFrames1Click();  // then the dialog shows again, with the new rate
  }
  if (result != QDialog::Accepted || !edit) {
    LogInfo("%s Exit, nothing changed", QX_FUNC);
    return;
  }
  author->SetString(act::AuthorInfo::Title, Utf8ToCp1252(form.edtTitle->text().toStdString()));
  author->SetString(act::AuthorInfo::RecordedBy, Utf8ToCp1252(form.edtRecordedBy->text().toStdString()));
  author->SetString(act::AuthorInfo::Notes, Utf8ToCp1252(form.mNotes->toPlainText().toStdString()));
  ZoFrameManager* fm = doc.Player->GetFrameManager();
  // Ownership of the new records moves into the frame manager.
  if (newAuthor) (void)fm->InsertAction(0, std::move(newAuthor), 2);  // logs its own refusal
  if (newDesc) (void)fm->InsertAction(0, std::move(newDesc), 0);      // logs its own refusal
  // Marked modified on any accepted edit, even when no text changed.
  doc.fModified = true;
  LogInfo("%s Exit, properties changed", QX_FUNC);
}

}  // namespace qx::editor
