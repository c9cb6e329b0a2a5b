// The File menu on the roads a user takes with unsaved edits: Close and
// Open cancelled, a movie moved, deleted or changed on disk while open, two
// windows on one movie, Save As with a bare name, a whole save's size, and
// the reason a movie cannot be opened in the log.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>

#include "diagnostics/journix_client.h"
#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/common/paths.h"
#include "platform/qtui/qtui.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "tests/editor/mainform/open_window.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;
constexpr const char* kAskSave = "Do you want to save your changes?";
// The Save question for a movie changed on disk, after its name.
constexpr const char* kChangedOnDisk =
    "\nThis movie file was changed on disk since it was opened or last saved.\n"
    "Overwrite it with the movie shown here, or save the movie under another name?";

// The marker dialog answered with the texts queued; none left: Cancel.
class MarkerHost : public MkEditHost {
 public:
  std::deque<std::string> texts;
  bool RunMarkerDialog(MarkerValues& v) override {
    if (texts.empty()) return false;
    v.text = texts.front();
    texts.pop_front();
    return true;
  }
};

// Another movie: 5 frames of flat colours, another size, a marker of its own.
test::MovieBuilder OtherMovie() {
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(200, 100));
  test::Image img{200, 100, std::vector<uint32_t>(200 * 100, 0x00336699u)};
  m.AddImage(test::rec::ScreenImage(0, 0), img, true);
  m.Add(test::rec::CursorPosition(20, 20));
  m.Add(test::rec::Bookmark("Theirs"));
  for (int i = 1; i < 5; ++i) m.Add(test::rec::Rectangle(0x00FF0000u, 10 * i, 10, 30, 30).Delay(40));
  return m;
}

// The frame as the engine composes it for a panel of the movie's size,
// cursor and text boxes included.
QImage FramePicture(engine::ZoPlayer* player, int frame) {
  const engine::TPoint size = player->GetMovie()->GetScreenSize();
  QImage out;
  player->SetCurrentFrame(frame);
  test::PumpUntil([&] {
    int32_t shown = -1;
    engine::ZoSurfacePaint paint;
    if (!player->DrawSurface(shown, engine::TRect{0, 0, size.x, size.y}, size.x, size.y, 0, 0, paint) ||
        shown != frame || !paint.image || paint.image->empty())
      return false;
    out = QImage(size.x, size.y, QImage::Format_RGB32);
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        out.setPixel(x, y, paint.image->pixel(paint.source.left + x, paint.source.top + y) | 0xFF000000u);
    return true;
  }, 20000);
  return out;
}

// Every frame's picture and marker text.
struct Shown {
  std::vector<QImage> pictures;
  std::vector<std::string> markers;
};
Shown ShownFrames(PlayerDocument& doc) {
  Shown s;
  engine::ZoFrameManager* fm = doc.GetPlayer()->GetFrameManager();
  for (int i = 0; i < doc.GetNumFrames(); ++i) {
    s.pictures.push_back(FramePicture(doc.GetPlayer(), i));
    EXPECT_FALSE(s.pictures.back().isNull()) << "frame " << i << " was not drawn";
    const char* m = fm->GetFrame(i)->HasFlag(engine::FRAME_MARKER) ? fm->GetMarkerText(i) : nullptr;
    s.markers.push_back(m ? m : "");
  }
  return s;
}

std::set<std::string> FolderNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class FileMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(test::TestPath("movies")); }
  std::string WriteMovie(const test::MovieBuilder& m, const std::string& name) {
    const std::string path = test::TestPath("movies/" + name);
    EXPECT_TRUE(m.WriteQXR(path));
    return path;
  }
  std::unique_ptr<TMainForm> Open(const std::string& path) {
    auto form = test::OpenForEditing(path);
    form->Document()->Doc().SetEditHost(&host_);
    return form;
  }
  // A marker typed into the frame: the edit the tests keep or lose.
  void AddMarker(TMainForm& f, int frame, const std::string& text) {
    f.ShowFrame(frame, false);
    host_.texts = {text};
    f.Item("Add1")->trigger();
    ASSERT_TRUE(f.Document()->Doc().fModified);
  }
  // What a fresh window shows of the movie file.
  Shown Reopened(const std::string& path) {
    auto f = Open(path);
    EXPECT_TRUE(f->Document()->IsOpen()) << path;
    if (!f->Document()->IsOpen()) return {};
    return ShownFrames(*f->Document());
  }
  test::MessageCapture boxes_;
  MarkerHost host_;
};

// ---- Close and Open ask Yes, No or Cancel

// Every road that would close a movie with unsaved edits can be cancelled:
// the movie stays open, modified, at its frame.
TEST_F(FileMenuTest, CloseAndOpenCanBeCancelled) {
  const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
  const std::string other = WriteMovie(OtherMovie(), "other.qxr");
  struct Road {
    const char* name;
    std::function<void(TMainForm&)> take;
  } roads[] = {
      {"File > Close", [](TMainForm& f) { f.Item("Close1")->trigger(); }},
      {"File > Open",
       [&](TMainForm& f) {
         f.OpenFileName = other;
         f.Open1Click();
         f.OpenFileName.clear();
       }},
      {"a recent file",
       [&](TMainForm& f) {
         f.MRU[1] = other;
         f.MruClick(2);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto f = Open(movie);
    ASSERT_EQ(f->nTotalFrames, 12);
    AddMarker(*f, 4, "Mine");
    const size_t before = boxes_.Count();
    boxes_.Answer(ui::Answer::Cancel);
    road.take(*f);
    ASSERT_EQ(boxes_.Count(), before + 1);
    EXPECT_EQ(boxes_.Boxes().back().text, kAskSave);
    EXPECT_EQ(boxes_.Boxes().back().buttons, ui::Buttons::YesNoCancel);
    ASSERT_TRUE(f->Document()->IsOpen());
    EXPECT_TRUE(f->Document()->Doc().fModified);
    EXPECT_EQ(f->Document()->Doc().FileName, movie);
    EXPECT_EQ(f->nTotalFrames, 12);
    EXPECT_EQ(f->nCurrentFrame, 4);
    EXPECT_STREQ(f->Document()->GetPlayer()->GetFrameManager()->GetMarkerText(4), "Mine");
    EXPECT_TRUE(f->Item("Save1")->isEnabled());
    f->Document()->Doc().fModified = false;
  }

  // Esc on the real box is Cancel too.
  ui::MessageBoxHandler capture = ui::SetMessageBoxHandler(nullptr);
  qtui::InstallQtDialogs();
  for (const Road& road : roads) {
    SCOPED_TRACE(std::string(road.name) + ", Esc");
    auto f = Open(movie);
    AddMarker(*f, 7, "Mine");
    std::string asked;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
      asked = box->text().toStdString();
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(box, &esc);
    });
    road.take(*f);
    EXPECT_EQ(asked, kAskSave);
    ASSERT_TRUE(f->Document()->IsOpen());
    EXPECT_TRUE(f->Document()->Doc().fModified);
    EXPECT_EQ(f->Document()->Doc().FileName, movie);
    EXPECT_EQ(f->nCurrentFrame, 7);
    f->Document()->Doc().fModified = false;
  }
  ui::SetMessageBoxHandler(capture);
}

// ---- Save whatever happened to the file

// Moved or deleted while open: Save writes the whole movie at its name
// again, with the edit; the moved file and the folder get nothing else.
TEST_F(FileMenuTest, SaveAfterTheMovieWasMovedOrDeleted) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "mv" : "rm");
    fs::remove_all(test::TestPath("movies"));
    fs::create_directories(test::TestPath("movies"));
    const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
    const std::string original = test::ReadFile(movie);
    const std::string elsewhere = test::TestPath("movies/renamed.qxr");
    Shown before;
    {
      auto f = Open(movie);
      ASSERT_EQ(f->nTotalFrames, 12);
      if (moved) fs::rename(movie, elsewhere);
      else fs::remove(movie);
      AddMarker(*f, 3, "Kept");
      before = ShownFrames(*f->Document());
      f->Item("Save1")->trigger();
      EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
      EXPECT_FALSE(f->Document()->Doc().fModified);
      // Saved again: the same file, written in place.
      AddMarker(*f, 5, "Again");
      f->Item("Save1")->trigger();
      EXPECT_EQ(boxes_.Count(), 0u);
      before = ShownFrames(*f->Document());
    }
    std::set<std::string> expected{"movie.qxr"};
    if (moved) expected.insert("renamed.qxr");
    EXPECT_EQ(FolderNames(test::TestPath("movies")), expected);
    if (moved) {
      EXPECT_TRUE(test::ReadFile(elsewhere) == original) << "the moved file is left as it was";
    }
    const Shown after = Reopened(movie);
    EXPECT_EQ(after.markers, before.markers);
    ASSERT_EQ(after.pictures.size(), 12u);
    for (size_t i = 0; i < after.pictures.size(); ++i) EXPECT_TRUE(after.pictures[i] == before.pictures[i]) << i;
    EXPECT_EQ(after.markers[3], "Kept");
    EXPECT_EQ(after.markers[5], "Again");
  }
}

// Deleted while open, Save As into another folder with a bare name: the
// movie is written whole as NAME.qxr.
TEST_F(FileMenuTest, SaveAsAfterTheMovieWasDeleted) {
  const std::string movie = WriteMovie(test::TestMovie(), "del_saveas.qxr");
  fs::create_directories(test::TestPath("other folder"));
  const std::string typed = test::TestPath("other folder/copy");
  Shown before;
  {
    auto f = Open(movie);
    fs::remove(movie);
    AddMarker(*f, 2, "Kept");
    before = ShownFrames(*f->Document());
    boxes_.AnswerFile(typed);
    f->Item("SaveAs1")->trigger();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
    EXPECT_EQ(boxes_.FileDialogs().at(0).defaultExt, "qxr");
    EXPECT_FALSE(f->Document()->Doc().fModified);
    EXPECT_EQ(f->Document()->Doc().FileName, typed + ".qxr");
    EXPECT_EQ(f->windowTitle().toStdString(), "Quellix Player - " + typed + ".qxr");
  }
  EXPECT_EQ(FolderNames(test::TestPath("other folder")), std::set<std::string>{"copy.qxr"});
  EXPECT_EQ(FolderNames(test::TestPath("movies")), std::set<std::string>{});
  const Shown after = Reopened(typed + ".qxr");
  EXPECT_EQ(after.markers, before.markers);
  ASSERT_EQ(after.pictures.size(), before.pictures.size());
  for (size_t i = 0; i < after.pictures.size(); ++i) EXPECT_TRUE(after.pictures[i] == before.pictures[i]) << i;
}

// The movie's folder gone too: Save says why and offers Save As; a save
// that did not happen leaves the edit unsaved, and Close still asks.
TEST_F(FileMenuTest, ASaveThatCannotBeWrittenOffersSaveAs) {
  fs::create_directories(test::TestPath("movies/sub"));
  const std::string movie = WriteMovie(test::TestMovie(), "sub/movie.qxr");
  auto f = Open(movie);
  AddMarker(*f, 3, "Kept");
  fs::remove_all(test::TestPath("movies/sub"));
  boxes_.Answer(ui::Answer::No);
  f->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "The movie could not be saved.\nCannot save " + movie +
                                        ": No such file or directory\nDo you want to save it under another name?");
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::YesNo);
  EXPECT_TRUE(f->Document()->Doc().fModified);
  EXPECT_FALSE(fs::exists(test::TestPath("movies/sub")));

  // Yes: the Save As dialog; a name there saves the movie.
  boxes_.Answer(ui::Answer::Yes);
  boxes_.AnswerFile(test::TestPath("movies/rescued.qxr"));
  f->Item("Save1")->trigger();
  EXPECT_EQ(boxes_.FileDialogs().size(), 1u);
  EXPECT_FALSE(f->Document()->Doc().fModified);
  EXPECT_EQ(Reopened(test::TestPath("movies/rescued.qxr")).markers.at(3), "Kept");

  // A new edit, the rescued file gone with its folder, Save As cancelled:
  // the close still asks.
  AddMarker(*f, 6, "Later");
  fs::remove_all(test::TestPath("movies"));
  boxes_.Answer(ui::Answer::Yes);
  boxes_.CancelFile();
  f->Item("Save1")->trigger();
  EXPECT_TRUE(f->Document()->Doc().fModified);
  boxes_.Answer(ui::Answer::Cancel);
  f->Item("Close1")->trigger();
  EXPECT_EQ(boxes_.Texts().back(), kAskSave);
  EXPECT_TRUE(f->Document()->IsOpen());
  f->Document()->Doc().fModified = false;
}

// The file replaced on disk by another movie while an edit is pending:
// Save asks. Cancel and Save As leave the other movie byte for byte;
// Overwrite writes the movie this window shows, whole.
TEST_F(FileMenuTest, AFileChangedOnDiskIsNeverPatched) {
  const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
  const std::string theirs = test::TestPath("theirs.qxr");
  ASSERT_TRUE(OtherMovie().WriteQXR(theirs));
  const std::string theirBytes = test::ReadFile(theirs);
  auto f = Open(movie);
  ASSERT_EQ(f->nTotalFrames, 12);
  AddMarker(*f, 3, "Mine");
  const Shown mine = ShownFrames(*f->Document());
  fs::copy_file(theirs, movie, fs::copy_options::overwrite_existing);  // written in place, as a program would

  boxes_.Answer(ui::Answer::Cancel);
  f->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, movie + kChangedOnDisk);
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Save");
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::OverwriteSaveAsCancel);
  EXPECT_EQ(boxes_.Boxes()[0].defaultButton, 2) << "Enter keeps the other file";
  EXPECT_TRUE(test::ReadFile(movie) == theirBytes) << "Cancel wrote into the other movie";
  EXPECT_TRUE(f->Document()->Doc().fModified);

  boxes_.Answer(ui::Answer::SaveAs);
  boxes_.AnswerFile(test::TestPath("movies/mine.qxr"));
  f->Item("Save1")->trigger();
  EXPECT_TRUE(test::ReadFile(movie) == theirBytes) << "Save As wrote into the other movie";
  EXPECT_FALSE(f->Document()->Doc().fModified);
  EXPECT_EQ(f->Document()->Doc().FileName, test::TestPath("movies/mine.qxr"));
  EXPECT_EQ(Reopened(test::TestPath("movies/mine.qxr")).markers, mine.markers);

  // Again on the first name, now replaced by a rename.
  f.reset();
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  f = Open(movie);
  AddMarker(*f, 3, "Mine");
  ASSERT_TRUE(OtherMovie().WriteQXR(movie + ".new"));
  fs::rename(movie + ".new", movie);
  const size_t asked = boxes_.Count();
  boxes_.Answer(ui::Answer::Overwrite);
  f->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), asked + 1) << "only the question, no error";
  EXPECT_EQ(boxes_.Boxes().back().buttons, ui::Buttons::OverwriteSaveAsCancel);
  EXPECT_FALSE(f->Document()->Doc().fModified);
  const Shown shown = ShownFrames(*f->Document());
  f.reset();
  const Shown after = Reopened(movie);
  EXPECT_EQ(after.markers, shown.markers);
  EXPECT_EQ(after.markers.at(3), "Mine");
  ASSERT_EQ(after.pictures.size(), 12u);
  for (size_t i = 0; i < after.pictures.size(); ++i) EXPECT_TRUE(after.pictures[i] == shown.pictures[i]) << i;
}

// The movie's name replaced by a link to another file: the box says where
// the name now leads, so Overwrite is chosen knowing it. Cancel leaves
// that file and the link as they are.
TEST_F(FileMenuTest, TheChangedOnDiskBoxSaysWhereALinkLeads) {
  const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
  const std::string theirs = test::TestPath("theirs.qxr");
  ASSERT_TRUE(OtherMovie().WriteQXR(theirs));
  const std::string theirBytes = test::ReadFile(theirs);
  auto f = Open(movie);
  AddMarker(*f, 3, "Mine");
  fs::remove(movie);
  fs::create_symlink(theirs, movie);
  boxes_.Answer(ui::Answer::Cancel);
  f->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, movie + kChangedOnDisk + "\nThe name " + movie + " now leads to " +
                                        fs::canonical(theirs).string() + ".");
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::OverwriteSaveAsCancel);
  EXPECT_TRUE(test::ReadFile(theirs) == theirBytes);
  EXPECT_TRUE(fs::is_symlink(movie));
  EXPECT_TRUE(f->Document()->Doc().fModified);
  f->Document()->Doc().fModified = false;
}

// Two windows on one movie: B saves a marker, then A saves its own. A is
// asked; Cancel keeps B's work, Overwrite replaces it knowingly.
TEST_F(FileMenuTest, TwoWindowsSavingOneMovie) {
  const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
  auto a = Open(movie);
  auto b = Open(movie);
  AddMarker(*b, 2, "From B");
  b->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), 0u);
  AddMarker(*a, 6, "From A");
  boxes_.Answer(ui::Answer::Cancel);
  a->Item("Save1")->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::OverwriteSaveAsCancel);
  {
    const Shown third = Reopened(movie);
    EXPECT_EQ(third.markers.at(2), "From B");
    EXPECT_EQ(third.markers.at(6), "") << "A's marker went nowhere";
  }
  // B saves again, unasked: the file is still the one B wrote.
  AddMarker(*b, 9, "B again");
  b->Item("Save1")->trigger();
  EXPECT_EQ(boxes_.Count(), 1u);
  // Overwrite, clicked on the real box.
  ui::MessageBoxHandler capture = ui::SetMessageBoxHandler(nullptr);
  qtui::InstallQtDialogs();
  std::set<std::string> buttons;
  test::WhenModal<QMessageBox>([&](QMessageBox* box) {
    if (const char* dir = std::getenv("QX_SHOT_DIR")) box->grab().save(QString(dir) + "/changed-on-disk.png");
    QAbstractButton* overwrite = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      buttons.insert(b->text().remove('&').toStdString());
      if (b->text() == "Overwrite") overwrite = b;
    }
    if (overwrite) overwrite->click();
    else box->reject();
  });
  a->Item("Save1")->trigger();
  ui::SetMessageBoxHandler(capture);
  EXPECT_EQ(buttons, (std::set<std::string>{"Overwrite", "Save As...", "Cancel"}));
  EXPECT_EQ(boxes_.Count(), 1u);
  EXPECT_FALSE(a->Document()->Doc().fModified);
  const Shown third = Reopened(movie);
  EXPECT_EQ(third.markers.at(6), "From A");
  EXPECT_EQ(third.markers.at(2), "");
  a->Document()->Doc().fModified = false;
  b->Document()->Doc().fModified = false;
}

// A name typed in the real save dialog without an extension gets ".qxr".
TEST_F(FileMenuTest, SaveAsAddsTheMovieExtension) {
  const std::string movie = WriteMovie(test::TestMovie(), "movie.qxr");
  auto f = Open(movie);
  AddMarker(*f, 1, "Typed");
  ui::MessageBoxHandler box = ui::SetMessageBoxHandler(nullptr);
  ui::FileDialogHandler file = ui::SetFileDialogHandler(nullptr);
  qtui::InstallQtDialogs();
  const std::string typed = test::TestPath("movies/no extension");
  std::string title;
  test::WhenModal<QFileDialog>([&](QFileDialog* d) {
    title = d->windowTitle().toStdString();
    d->selectFile(QString::fromStdString(typed));
    static_cast<QDialog*>(d)->accept();  // the dialog's own accept: the typed name checked
  });
  f->Item("SaveAs1")->trigger();
  ui::SetMessageBoxHandler(box);
  ui::SetFileDialogHandler(file);
  EXPECT_EQ(title, "Save As");
  EXPECT_EQ(FolderNames(test::TestPath("movies")), (std::set<std::string>{"movie.qxr", "no extension.qxr"}));
  EXPECT_EQ(f->Document()->Doc().FileName, typed + ".qxr");
  EXPECT_FALSE(f->Document()->Doc().fModified);
  EXPECT_EQ(Reopened(typed + ".qxr").markers.at(1), "Typed");
}

#ifdef QX_EXAMPLE_MOVIE
// Saves that write the whole example write about what it read: unedited
// (Compact and Save), and after a frame deletion that cuts its sound track.
TEST_F(FileMenuTest, WholeSavesKeepTheExamplesSize) {
  const struct Case {
    const char* what;
    std::function<void(TMainForm&)> edit;
    int framesLost;
  } cases[] = {
      {"compact and save", [](TMainForm& f) { f.Item("Compact1")->trigger(); }, 0},
      {"a frame deleted",
       [](TMainForm& f) {
         f.Document()->Doc().DeleteFrames(5, 5, true);
         f.Item("Save1")->trigger();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string movie = test::TestPath("movies/example.qxr");
    fs::copy_file(QX_EXAMPLE_MOVIE, movie, fs::copy_options::overwrite_existing);
    const auto before = fs::file_size(movie);
    // The sound files as the document plays them, before and after.
    auto soundBytes = [](TMainForm& f) {
      std::vector<std::string> bytes;
      for (auto& s : f.Document()->Doc().Player->GetMovie()->sounds())
        bytes.push_back(s->file ? test::ReadFile(s->file->fileName) : std::string());
      return bytes;
    };
    int frames = 0;
    std::vector<std::string> sounds;
    {
      auto f = Open(movie);
      ASSERT_TRUE(f->Document()->IsOpen());
      frames = f->nTotalFrames;
      c.edit(*f);
      EXPECT_EQ(boxes_.Count(), 0u);
      EXPECT_FALSE(f->Document()->Doc().fModified);
      sounds = soundBytes(*f);
      ASSERT_FALSE(sounds.empty());
    }
    const auto after = fs::file_size(movie);
    EXPECT_LE(after, before + before / 10) << before << " -> " << after;
    auto f = Open(movie);
    EXPECT_EQ(f->nTotalFrames, frames - c.framesLost);
    const std::vector<std::string> reread = soundBytes(*f);
    ASSERT_EQ(reread.size(), sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
      EXPECT_FALSE(sounds[i].empty()) << i;
      EXPECT_TRUE(reread[i] == sounds[i]) << "sound " << i << " changed in the save";
    }
  }
}
#endif

// ---- the reason a movie cannot be opened

// The box keeps its text; the log line of the open says why.
TEST_F(FileMenuTest, TheReasonAnOpenFailedIsLogged) {
  // The log goes to the fallback file, read back below.
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), reg::Status::Ok);
    ASSERT_EQ(k.SetDword("Disable Journix", 1), reg::Status::Ok);
  }
  const std::string logFile = paths::StateHome() + "/" + paths::ProgramFileName() + "_log.txt";
  LogInfo("file menu test starts");
  if (test::ReadFile(logFile).find("file menu test starts") == std::string::npos)
    GTEST_SKIP() << "the log client was made before this test (run it on its own, as ctest does)";

  test::MovieBuilder damaged;
  damaged.Add(test::rec::MovieDescription(100, 80));
  test::Image img{300, 80, std::vector<uint32_t>(300 * 80, 0x00FF00FFu)};
  damaged.AddImage(test::rec::ScreenImage(0, 0), img, true);
  const std::string tmp = getenv("TMPDIR"), notFolder = test::TestPath("not-a-folder");
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> write;
    std::string reason;
    bool damaged = false;  // the reason is shown too, and the result is 3
  } cases[] = {
      {"junk.qxr", [](const std::string& p) { return test::WriteFile(p, std::string(300, 'x')); },
       " is not a movie file: no compressed data, and no action file "},
      {"damaged.qxr", [&](const std::string& p) { return damaged.WriteQXR(p); },
       " is damaged: a screen image of 300x80 is larger than the movie's screen 100x80", true},
      // No temporary folder to decompress into: the system's answer is kept.
      {"nowhere.qxr",
       [&](const std::string& p) {
         return damaged.WriteQXR(p) && test::WriteFile(notFolder, "") && setenv("TMPDIR", notFolder.c_str(), 1) == 0;
       },
       ": cannot create the temporary folder " + notFolder + ": "},
  };
  TMainForm f({"/usr/bin/quellix-player"});
  f.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::TestPath("movies/") + c.name;
    ASSERT_TRUE(c.write(path));
    const size_t boxes = boxes_.Count();
    f.OpenFileName = path;
    f.Open1Click();
    ASSERT_EQ(boxes_.Count(), boxes + 1);
    EXPECT_EQ(boxes_.Texts().back(),
              "Cannot open file or bad file format" + (c.damaged ? "\n" + path + c.reason : std::string()));
    const std::string log = test::ReadFile(logFile);
    EXPECT_NE(log.find(std::string("MkPlayer::OpenFile Exit with false (") + (c.damaged ? "3" : "2") + "): "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
  setenv("TMPDIR", tmp.c_str(), 1);
}

}  // namespace
}  // namespace qx::editor
