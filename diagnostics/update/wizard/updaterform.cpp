/*
 * Runs the three-step update wizard as a modal dialog: check the service, download and unpack the
 * package, then prepare the launcher and close. A button click calls SetStep for the current State
 * and starts an UpdaterWorker, which copies what it needs from the form, does the network and file
 * work on its own thread, and writes results back through Ui, or through a queued call for
 * progress. The worker moves State forward (1 to 2 after a new version is found, 2 to 3 after a
 * download). The Install click then runs InstallStep on the main thread. Cancel is the only field
 * the worker reads without going through the main thread.
 */
#include "diagnostics/update/wizard/updaterform.h"

#include <unistd.h>

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkInformation>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "diagnostics/log.h"
#include "diagnostics/update/download.h"
#include "diagnostics/update/package.h"
#include "diagnostics/update/package_paths.h"
#include "diagnostics/update/soap_client.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/thread/thread.h"
#include "platform/ui/ui.h"

namespace qx::update {
namespace {

// Cleared by QPointer when the form is destroyed and also by the destructor; UpdaterForm() reads
// it so the menu command can bring an open wizard forward.
QPointer<TUpdaterForm> g_form;
// Set through SetOfflineState; while true, IsOffline answers true without probing. It is atomic
// because IsOffline also runs on the worker thread.
std::atomic<bool> g_forcedOffline{false};

// The "\r\n" pairs are turned into "\n" before display, as in ShowText.
const char* kInitialDescr =
    "This Automatic Update wizard will check to see if there is a newer version of Quellix available.\r\n\r\n"
    "If one is found, you can select to download and install this update.\r\n\r\n"
    "Click the 'Check' button to check for a newer version of Quellix.";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The step images: 1 current, 2 done, 3 failed.
QPixmap StepImage(int kind) {
  // A transparent 16x16 canvas, so only the mark is visible; a kind other than 1 to 3 gives an
  // empty image.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (kind == 1) {
    p.setBrush(QColor(0, 90, 200));
    p.setPen(Qt::NoPen);
    const QPointF tri[3] = {{4, 2}, {13, 8}, {4, 14}};
    p.drawPolygon(tri, 3);
  } else if (kind == 2) {
    p.setPen(QPen(QColor(0, 150, 0), 2.5));
    p.drawLine(QPointF(2.5, 8.5), QPointF(6.5, 12.5));
    p.drawLine(QPointF(6.5, 12.5), QPointF(13.5, 3.5));
  } else if (kind == 3) {
    p.setPen(QPen(QColor(200, 0, 0), 2.5));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
  }
  return pm;
}

}  // namespace

// One step on its own thread; everything it changes on the form it changes
// through Synchronize (or a queued call for the frequent progress).
class UpdaterWorker : public thread::TThread {
 public:
  UpdaterWorker(TUpdaterForm* form, int state) : TThread(true), form_(form), state_(state) {}
  // Waits for the thread, so destroying the worker never leaves Execute running on a freed object.
  ~UpdaterWorker() override { WaitFor(); }

 protected:
  // state_ is the form's State when the worker was made: 1 runs the check and anything else runs
  // the download. btnNextClick returns at State 3 before StartWorker, so only 1 or 2 reach here.
  void Execute() override {
    LogThreadName("UpdaterThread");
    if (state_ == 1) CheckStep();
    else DownloadStep();
  }

 private:
  // fn is captured by reference and the callers read their locals right after Ui returns, so
  // Synchronize must have finished the call before it returns.
  void Ui(const std::function<void(TUpdaterForm*)>& fn) {
    TUpdaterForm* f = form_;
    Synchronize([&] { fn(f); });
  }

  void CheckStep() {
    LogInfo("%s Enter", QX_FUNC);
    std::string programDir;
    Ui([&](TUpdaterForm* f) { programDir = f->ProgramFolder; });
    const std::string list = paths::Join(programDir, "fileslist.txt");
    std::string heading, text;
    int outcome = -1;  // 0 new, 1 up to date, -1 failed
    UpdateDetails d;
    // A missing list gives the reinstall message without contacting the service.
    if (!FileExists(list)) {
      heading = "Error - Could not open filelist";
      text = "Your copy of Quellix may have been changed since installation.\r\n"
             "Reinstall Quellix and try the automatic update process again.";
    } else {
      Error err;
      bool answered = false;
      std::vector<std::string> lines;
      if (!LoadLines(list, &lines)) {
        SetError(&err, "cannot read the file list");
      } else {
        ArrayOfFileDetails files;
        BuildClientFiles(programDir, lines, &files);
        std::string product, version, url, user;
        Ui([&](TUpdaterForm* f) {
          product = f->Product;
          version = f->Version;
          url = f->ServiceUrl;
          user = f->UserId;
        });
        // False with err empty means the body held no answer object; the branches below tell that
        // apart from a transport or parse error.
        answered = CheckForUpdate(url, version, product, user, files, &d, &err);
      }
      // Order matters: a set error wins, then a missing answer, then HasNew. An answer with no new
      // version counts as up to date only when Status is 0; any other Status is reported as an
      // error.
      if (!err.Empty()) {
        LogError("%s %s", QX_FUNC, err.Message().c_str());
        heading = "Error during check";
        text = "The check could not be completed due to an error.\r\n"
               "This may have been due to a bad internet connection. Try the automatic update process again later.";
      } else if (!answered) {
        heading = "Error during check";
        text = "There was an error in communications with the Corvane update server.\r\n"
               "This may have been due to a bad internet connection. Try the automatic update process again later.";
      } else if (d.HasNew) {
        outcome = 0;
      } else if (d.Status == 0) {
        outcome = 1;
      } else {
        heading = "Error during check";
        text = "An error has occured. This is probably not permanent and may be due to a bad internet "
               "connection. Try the auto-update function again later.";
      }
    }
    // All results are applied in one main-thread call.
    Ui([&](TUpdaterForm* f) {
      if (outcome == 0) {
        f->btnNext->setText("Download");
        f->btnNext->setEnabled(true);
        f->ShowText("Check Complete",
                    "A new version of Quellix is available for download and installation. \r\n\r\n"
                    "Click the 'Download' button to download the update.");
        f->MarkDone(0);
        // State 2 with "Download" on the button: the next click runs SetStep(2) and a download
        // worker.
        f->State = 2;
        f->PackageUrl = d.URL;
        f->PackageCrc = d.CRC;
        // Kept so VerifyPackage knows whether the CRC came over https.
        f->CrcFromHttps = d.FromHttps;
      } else if (outcome == 1) {
        f->ShowText("Check Complete",
                    "Your installation of Quellix is up to date.\r\n"
                    "There are no newer versions available for download at this time.");
        f->fDownloaded = false;
        f->MarkDone(0);
        f->fFinished = true;
        f->btnCancel->setText("Close");
        f->btnNext->setEnabled(false);
        // State 3 with fDownloaded false: a later Next click only calls SetStep(3) and returns.
        f->State = 3;
      } else {
        f->ShowText(heading, text);
        f->MarkFailed(0);
      }
      // fFinished is set by MarkFailed and by the up-to-date branch, so in those cases Next stays
      // disabled.
      if (!f->fFinished) f->btnNext->setEnabled(true);
    });
    LogInfo("%s Exit", QX_FUNC);
  }

  // Only step 6 moves the bar, which is scaled to 0..1000. For example, total 250000 and done
  // 50000 give factor 0.004, maximum 1000 and position 200. A total of 0 gives 0/0. The return is
  // 0 once Cancel is set and 1 otherwise.
  static int OnProgress(int step, int total, int done, const char*, void* user) {
    auto* w = static_cast<UpdaterWorker*>(user);
    if (step == 6) {
      const float factor = total > 0 ? 1000.0f / static_cast<float>(total) : 0.0f;
      const int maximum = static_cast<int>(static_cast<float>(total) * factor);
      const int position = static_cast<int>(static_cast<float>(done) * factor);
      // The queued call holds a QPointer, so it does nothing if the form is gone before it runs.
      QPointer<TUpdaterForm> f = w->form_;
      QMetaObject::invokeMethod(
          w->form_, [f, maximum, position] {
            if (f) f->Progress(maximum, position);
          },
          Qt::QueuedConnection);
    }
    return w->form_->Cancel.load() ? 0 : 1;
  }

  void DownloadStep() {
    LogInfo("%s Enter", QX_FUNC);
    std::string url, oldFolder;
    std::vector<uint8_t> crc;
    bool crcHttps = false;
    Ui([&](TUpdaterForm* f) {
      url = f->PackageUrl;
      crc = f->PackageCrc;
      crcHttps = f->CrcFromHttps;
      oldFolder = f->ExtractFolder;
      // A folder from an earlier attempt is taken off the form and deleted, so a retry never
      // leaves two.
      f->ExtractFolder.clear();
      f->fDownloaded = false;
    });
    if (!oldFolder.empty()) RemoveExtractFolder(oldFolder);
    auto fail = [&](const std::string& heading, const std::string& text) {
      Ui([&](TUpdaterForm* f) {
        f->PB->hide();
        f->ShowText(heading, text);
        f->MarkFailed(1);
        if (!f->fFinished) f->btnNext->setEnabled(true);
      });
    };
    bool online = false;
    // Runs on the main thread with the form as the owner of any offline question.
    Ui([&](TUpdaterForm* f) { online = CheckServerConnection(url, f); });
    if (!online) {
      fail("Download Error",
           "Could not connect to the server.\r\n"
           "This is probably due to a bad internet connection. Try the automatic update process again later.");
      return;
    }
    Error downloadErr;
    // Never the current folder: without the private one the file cannot be made.
    const std::string tmp = paths::PrivateTempDir(&downloadErr);
    // Without the private temp folder, pack stays empty and the result is kCreateFailed with no
    // download.
    const std::string pack = tmp.empty() ? "" : paths::Join(tmp, "TempUpdatePack.zip");
    // Removes a leftover package so nothing from an earlier run is verified.
    if (!pack.empty()) ::unlink(pack.c_str());
    // The reason, where there is one, on a line of its own under the text.
    auto withReason = [](std::string text, const std::string& reason) {
      return reason.empty() ? text : text + "\r\n\r\n" + reason;
    };
    // A second code filled by the download, shown with result as "result/second".
    int second = 0;
    const int result = pack.empty() ? kCreateFailed
                                    : DownloadUrlToFile(url, pack, OnProgress, this, &second, &form_->Cancel,
                                                        &downloadErr);
    // The bar is hidden whatever the result.
    Ui([](TUpdaterForm* f) { f->PB->hide(); });
    if (result != 0) {
      LogError("%s download failed (%d/%d) %s", QX_FUNC, result, second, downloadErr.Message().c_str());
      if (!pack.empty()) ::unlink(pack.c_str());
      fail("Download Error",
           withReason("There was an error in communications with Corvane's server during download.\r\n\r\n"
                      "This is probably due to a bad internet connection. Try the automatic update process again "
                      "later.\r\n\r\n (error code=" + std::to_string(result) + "/" + std::to_string(second) + ")",
                      downloadErr.Message()));
      return;
    }
    // Checked before anything of it is unpacked.
    std::string folder;
    Error packageErr;
    bool ok = VerifyPackage(pack, crc, url, crcHttps, &packageErr);
    if (ok) {
      folder = MakeExtractFolder();
      // Gives the failure text a reason when no folder could be made.
      if (folder.empty()) SetError(&packageErr, "Cannot create a folder to unpack the package in.");
      ok = !folder.empty() && UnpackPackage(pack, folder, &packageErr);
    }
    ::unlink(pack.c_str());
    if (!ok) {
      // A partly unpacked folder is removed so nothing half-extracted stays behind.
      if (!folder.empty()) RemoveExtractFolder(folder);
      fail("Download Error",
           withReason("The downloaded file was incomplete or corrupted.\r\n\r\nTry the automatic update process "
                      "again later.", packageErr.Message()));
      return;
    }
    // On success State becomes 3 and Timer starts; 200 ms later TimerTimer calls SetStep(3), which
    // shows "Install".
    Ui([&](TUpdaterForm* f) {
      f->ExtractFolder = folder;
      f->btnNext->setEnabled(true);
      f->MarkDone(1);
      f->State = 3;
      f->ShowText("Download Complete",
                  "A new version of Quellix has been downloaded. \r\n"
                  "Click the 'Install' button to install and run it now.\r\n\r\n"
                  "Quellix will need to close, so you will be allowed to save any changes you have made.");
      f->fDownloaded = true;
      f->Timer->start();
    });
    LogInfo("%s Exit", QX_FUNC);
  }

  TUpdaterForm* form_;
  int state_;
};

// The constructor builds a fixed 460x289 layout. g_form is set here, so UpdaterForm() finds the
// wizard as soon as it exists.
TUpdaterForm::TUpdaterForm(QWidget* parent) : QDialog(parent), ProgramFolder(paths::ProgramDir()) {
  g_form = this;
  setObjectName("UpdaterForm");
  setWindowTitle("Update");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(460, 289);
  QFont f("Tahoma");
  f.setPointSize(8);
  setFont(f);

  auto* top = new QFrame(this);
  top->setGeometry(0, 0, 460, 58);
  top->setAutoFillBackground(true);
  QPalette pal = top->palette();
  pal.setColor(QPalette::Window, Qt::white);
  top->setPalette(pal);
  auto* title = new QLabel("Automatic Update Wizard", top);
  QFont tf = f;
  tf.setPointSize(11);
  tf.setBold(true);
  title->setFont(tf);
  title->setGeometry(16, 18, 340, 22);
  auto* picture = new QLabel(top);
  picture->setGeometry(404, 9, 40, 40);
  {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 102, 204));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 36, 36);
    p.setPen(QPen(Qt::white, 4));
    p.drawLine(20, 9, 20, 27);
    p.drawLine(12, 20, 20, 29);
    p.drawLine(28, 20, 20, 29);
    picture->setPixmap(pm);
  }
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(0, 58, 460, 2);

  // Each step is an image and a label, 28 px apart. They are stored in the ItemN fields so that
  // shapes() and labels() index them 0..2.
  const char* names[3] = {"1. Check for update", "2. Download update", "3. Restart Quellix"};
  for (int i = 0; i < 3; ++i) {
    auto* shape = new QLabel(this);
    shape->setObjectName(QString("Item%1Shape").arg(i + 1));
    shape->setGeometry(14, 82 + i * 28, 16, 16);
    auto* label = new QLabel(names[i], this);
    label->setObjectName(QString("Item%1Label").arg(i + 1));
    label->setGeometry(36, 80 + i * 28, 130, 20);
    (i == 0 ? Item1Shape : i == 1 ? Item2Shape : Item3Shape) = shape;
    (i == 0 ? Item1Label : i == 1 ? Item2Label : Item3Label) = label;
  }
  lbHeading = new QLabel(this);
  lbHeading->setObjectName("lbHeading");
  QFont hf = f;
  hf.setBold(true);
  lbHeading->setFont(hf);
  lbHeading->setGeometry(176, 74, 270, 20);
  lbDescr = new QLabel(Q(kInitialDescr).replace("\r\n", "\n"), this);
  lbDescr->setObjectName("lbDescr");
  lbDescr->setWordWrap(true);
  lbDescr->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbDescr->setGeometry(176, 98, 270, 118);
  PB = new QProgressBar(this);
  PB->setObjectName("PB");
  PB->setGeometry(176, 220, 270, 16);
  PB->setTextVisible(false);
  // Hidden until SetStep(2) shows it for the download.
  PB->hide();
  bottomLine_ = new QFrame(this);
  bottomLine_->setFrameShape(QFrame::HLine);
  bottomLine_->setGeometry(0, 244, 460, 2);
  cbCheckOnStartup = new QCheckBox("Check once a week", this);
  cbCheckOnStartup->setObjectName("cbCheckOnStartup");
  cbCheckOnStartup->setGeometry(12, 256, 160, 20);
  btnNext = new QPushButton("Check", this);
  btnNext->setObjectName("btnNext");
  btnNext->setDefault(true);
  btnNext->setGeometry(290, 253, 75, 25);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(373, 253, 75, 25);
  Timer = new QTimer(this);
  Timer->setInterval(200);
  // Single shot: TimerTimer also stops it, so it fires at most once per start.
  Timer->setSingleShot(true);

  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(cbCheckOnStartup, &QCheckBox::clicked, this, [this] { cbCheckOnStartupClick(); });
  // Centred on the primary screen when there is one; otherwise the default position stands.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

TUpdaterForm::~TUpdaterForm() {
  if (worker_) {
    // Makes OnProgress return 0 so a running download can end, and WaitFor keeps the worker from
    // touching a destroyed form.
    Cancel = true;
    worker_->WaitFor();
    worker_.reset();
  }
  if (g_form == this) g_form = nullptr;  // FormDestroy
}

TUpdaterForm* UpdaterForm() { return g_form.data(); }

void TUpdaterForm::ShowText(const std::string& heading, const std::string& descr) {
  lbHeading->setText(Q(heading));
  lbDescr->setText(Q(descr).replace("\r\n", "\n"));
  FitDescription();
}

void TUpdaterForm::FitDescription() {
  // The form's layout is for the texts of the wizard itself; a reason under
  // them (a refused download) may need more lines, and is never cut off.
  constexpr int kDescrHeight = 118, kFormHeight = 289;
  // For example, a text needing 160 px gives grow 42: every control below moves down 42 and the
  // form becomes 331 tall. A short text gives 0 and puts everything back in place.
  const int grow = std::max(0, lbDescr->heightForWidth(lbDescr->width()) - kDescrHeight);
  lbDescr->resize(lbDescr->width(), kDescrHeight + grow);
  PB->move(176, 220 + grow);
  bottomLine_->move(0, 244 + grow);
  cbCheckOnStartup->move(12, 256 + grow);
  btnNext->move(290, 253 + grow);
  btnCancel->move(373, 253 + grow);
  setFixedSize(460, kFormHeight + grow);
}

void TUpdaterForm::MarkCurrent(int step) {
  // None of the Mark methods unbolds a label, so a step stays bold once marked.
  shapes()[step]->setPixmap(StepImage(1));
  QFont f = labels()[step]->font();
  f.setBold(true);
  labels()[step]->setFont(f);
}

void TUpdaterForm::MarkDone(int step) {
  shapes()[step]->setPixmap(StepImage(2));
  QFont f = labels()[step]->font();
  f.setBold(true);
  labels()[step]->setFont(f);
}

void TUpdaterForm::MarkFailed(int step) {
  shapes()[step]->setPixmap(StepImage(3));
  QFont f = labels()[step]->font();
  f.setBold(true);
  labels()[step]->setFont(f);
  // A failed step ends the wizard: Next stays disabled (see the worker's final checks) and Cancel
  // reads "Close".
  fFinished = true;
  btnCancel->setText("Close");
}

void TUpdaterForm::Progress(int maximum, int position) {
  PB->setMaximum(maximum);
  PB->setValue(position);
}

// Called with 1 on the Check click, 2 on the Download click and 3 from TimerTimer; any other value
// changes nothing.
void TUpdaterForm::SetStep(int state) {
  if (state == 1) {
    MarkCurrent(0);
    ShowText("Checking for update...", "");
  } else if (state == 2) {
    ShowText("Downloading update package...", "");
    PB->setValue(0);
    PB->show();
    MarkDone(0);
    MarkCurrent(1);
  } else if (state == 3) {
    PB->hide();
    MarkDone(0);
    MarkDone(1);
    MarkCurrent(2);
    btnCancel->setText("Close");
    if (fDownloaded) {
      btnNext->setText("Install");
      btnNext->setEnabled(true);
    } else {
      btnNext->setEnabled(false);
    }
  }
}

// A finished worker stays owned until StartWorker or the destructor replaces or frees it.
bool TUpdaterForm::WorkerRunning() const { return worker_ && !worker_->Finished(); }

void TUpdaterForm::StartWorker() {
  // The previous thread is joined first, so only one worker exists at a time.
  if (worker_) {
    worker_->WaitFor();
    worker_.reset();
  }
  worker_ = std::make_unique<UpdaterWorker>(this, State);
  worker_->Start();
}

void TUpdaterForm::btnNextClick() {
  // Clicks are ignored while a step is running; btnNext is also disabled below as soon as one
  // starts.
  if (WorkerRunning()) return;
  if (State == 3 && fDownloaded) {
    InstallStep();
    return;
  }
  SetStep(State);
  btnNext->setEnabled(false);
  if (State == 3) return;  // nothing downloaded: nothing to run
  StartWorker();
}

void TUpdaterForm::TimerTimer() {
  Timer->stop();
  SetStep(State);
}

void TUpdaterForm::InstallStep() {
  LogInfo("%s Enter", QX_FUNC);
  std::vector<std::string> base;
  std::string baseRel;
  // The first line of basedir.txt must be a non-empty path accepted by CleanRelative; anything
  // else fails step 3 without touching the program folder.
  if (!LoadLines(paths::Join(ExtractFolder, "basedir.txt"), &base) || base.empty() || base[0].empty() ||
      !CleanRelative(base[0], &baseRel)) {
    fDownloaded = false;
    ShowText("", "Couldn't load base directory file.");
    MarkFailed(2);
    btnNext->setEnabled(false);
    return;
  }
  const std::string baseDir = paths::Join(ExtractFolder, baseRel);
  std::vector<std::string> launcherFiles;
  // A missing launcherfiles.txt is not an error. Empty entries, entries that do not resolve, and
  // entries whose source is absent are skipped.
  if (LoadLines(paths::Join(baseDir, "launcherfiles.txt"), &launcherFiles)) {
    for (const std::string& entry : launcherFiles) {
      std::string src;
      if (entry.empty() || !ResolvePackagePath(baseDir, entry, &src) || !FileExists(src)) continue;
      const std::string dst = paths::Join(ProgramFolder, paths::BaseName(src));
      // Retries until the copy succeeds or the user answers No; a No leaves that file as it is and
      // goes on to the next.
      while (!ReplaceFile(src, dst)) {
        if (ui::MessageBox({"Couldn't copy one of the Launcher file.\r\nRetry?", "Warning", ui::Icon::Warning,
                            ui::Buttons::YesNo, 0, this}) != ui::Answer::Yes)
          break;
      }
    }
  }
  // Params are filled before the running-program check, so a later Cancel leaves them set while
  // fInstall becomes false.
  if (Params) {
    Params->LauncherFile = LauncherFile;
    Params->UpdateFolder = ExtractFolder;
  }
  fInstall = true;
  if (Apps) {
    for (;;) {
      std::string running;
      for (const AppId& a : *Apps) {
        // The list is read up to the first empty Title.
        if (a.Title.empty()) break;
        if (IsAppRunning(a)) running += "    - " + a.Title + "\r\n";
      }
      // The question repeats until none of the programs is running or the user cancels.
      if (running.empty()) break;
      const std::string text = "Before completing the update, you must close these applications:\r\n\r\n" + running +
                               "\n\r\n\rClick 'Cancel' if you do not want to update Quellix at this time.";
      if (ui::MessageBox({text, "Information", ui::Icon::Information, ui::Buttons::OkCancel, 0, this}) !=
          ui::Answer::Ok) {
        fInstall = false;
        break;
      }
    }
  }
  LogInfo("%s Exit %d", QX_FUNC, fInstall ? 1 : 0);
  // Set before closing, so closeEvent accepts and btnCancelClick does nothing more.
  closing_ = true;
  // The base reject is called directly; the class's own reject would go through Quit and its
  // question.
  if (fInstall) accept();
  else QDialog::reject();
}

bool TUpdaterForm::Quit() {
  // Only an unfinished check or download asks for confirmation; after a failure or at step 3 the
  // wizard closes at once.
  if ((State == 1 || State == 2) && !fFinished) {
    if (ui::MessageBox({"Are you sure you want to quit the automatic update wizard?", "Quit", ui::Icon::Question,
                        ui::Buttons::YesNo, 0, this}) != ui::Answer::Yes)
      return false;
  }
  if (worker_) {
    // Makes OnProgress return 0, so a download in progress is asked to stop.
    Cancel = true;
    // WaitFor drains the synchronise queue, so a worker inside a call to
    // the form finishes it.
    worker_->WaitFor();
    worker_.reset();
  }
  // An unpacked package is deleted whenever the wizard is quit instead of installed.
  if (!ExtractFolder.empty()) {
    RemoveExtractFolder(ExtractFolder);
    ExtractFolder.clear();
  }
  fInstall = false;
  return true;
}

void TUpdaterForm::btnCancelClick() {
  // closing_ keeps a second close request from asking again.
  if (closing_ || !Quit()) return;
  closing_ = true;
  QDialog::reject();
}

// Esc goes through the same quit confirmation as the Cancel button.
void TUpdaterForm::reject() { btnCancelClick(); }  // Esc

// A close from the title bar is turned into btnCancelClick; that ends in QDialog::reject, and any
// later close event is accepted because closing_ is then set.
void TUpdaterForm::closeEvent(QCloseEvent* e) {
  if (closing_) {
    e->accept();
    return;
  }
  e->ignore();
  btnCancelClick();
}

void TUpdaterForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // FormShow runs on the first show only, so showing the dialog again does not overwrite the check
  // box.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TUpdaterForm::FormShow() {
  if (CheckOnStartup) cbCheckOnStartup->setChecked(*CheckOnStartup);
}

void TUpdaterForm::cbCheckOnStartupClick() {
  // Writes straight into the caller's setting on each click, even if the wizard is later
  // cancelled.
  if (CheckOnStartup) *CheckOnStartup = cbCheckOnStartup->isChecked();
}

bool RunUpdateWizard(const std::string& product, const std::string& version, const std::string& serviceUrl,
                     const std::string& launcherFile, const std::string& userId, LauncherParams* params,
                     const AppIdList* apps, bool* checkOnStartup) {
  LogInfo("%s Enter", QX_FUNC);
  // Made without a parent and run with exec, so the call returns only when the dialog closes.
  auto form = std::make_unique<TUpdaterForm>(nullptr);
  form->Product = product;
  form->Version = version;
  form->ServiceUrl = serviceUrl;
  form->LauncherFile = launcherFile;
  form->UserId = userId;
  form->Params = params;
  form->Apps = apps;
  form->CheckOnStartup = checkOnStartup;
  form->exec();
  // Read before the form is destroyed. The destructor also joins any worker before RunUpdateWizard
  // returns.
  const bool install = form->fInstall;
  form.reset();
  LogInfo("%s Exit %d", QX_FUNC, install ? 1 : 0);
  return install;
}

bool IsOffline() {
  if (g_forcedOffline.load()) return true;
  bool offline = false;
  auto probe = [&] {
    // With no application object, or no network backend that reports reachability, the result
    // stays online.
    if (!QCoreApplication::instance()) return;
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByFeatures(
                                                 QNetworkInformation::Feature::Reachability))
      return;  // no backend: taken as online
    if (QNetworkInformation* n = QNetworkInformation::instance())
      offline = n->reachability() == QNetworkInformation::Reachability::Disconnected;
  };
  // The probe always runs on the main thread, so a call from the worker waits for it.
  if (thread::IsMainThread()) probe();
  else thread::RunOnMainThread(probe);
  return offline;
}

void SetOfflineState(bool offline) { g_forcedOffline.store(offline); }

bool CheckServerConnection(const std::string& url, QWidget* owner) {
  LogInfo("%s Enter", QX_FUNC);
  if (IsOffline()) {
    ui::Answer a = ui::Answer::No;
    thread::RunOnMainThread([&] {
      a = ui::MessageBox({"Server to connect to is not available offline.\r\nTo connect to the server press Yes.",
                          "Server unavailable while offline", ui::Icon::Warning, ui::Buttons::YesNo, 0, owner});
    });
    if (a != ui::Answer::Yes) return false;
    // The Yes answer clears the forced offline flag, and the network is probed again; if it is
    // still disconnected, the connection fails.
    SetOfflineState(false);
    if (IsOffline()) return false;
  }
  // Only reached when online; the answer is whatever OpenUrl reports for the package URL.
  const bool ok = OpenUrl(url);
  LogInfo("%s Exit %d", QX_FUNC, ok ? 1 : 0);
  return ok;
}

}  // namespace qx::update
