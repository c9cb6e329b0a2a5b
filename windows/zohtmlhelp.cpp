#include "windows/zohtmlhelp.h"

#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "diagnostics/log.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"

namespace qx::windows {
namespace {
// Set through SetAppHelp; the destructor also clears it when it still points at the object being
// destroyed.
ZoHtmlHelp* g_help = nullptr;

// The composed text went through a 260-character buffer; longer ones are refused.
constexpr size_t kMaxTopicText = 259;

// The topic and path are inserted into the HTML page, so their markup characters are escaped.
QString Escape(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

}  // namespace

ZoHtmlHelp* AppHelp() { return g_help; }
void SetAppHelp(ZoHtmlHelp* help) { g_help = help; }

ProgramHelp::ProgramHelp() : help_(std::make_unique<ZoHtmlHelp>(1)) {
  SetAppHelp(help_.get());
  help_->SetHelpFile(paths::Join(paths::ProgramDir(), "QuellixHelp.chm"));
  help_->SetHelpFolder("/html/");
}

void ProgramHelp::End() {
  // Close joins the help thread before the global is cleared and the object destroyed.
  help_->Close();
  SetAppHelp(nullptr);
  help_.reset();
}

ZoHelpWindow::ZoHelpWindow() : QWidget(nullptr) {
  setObjectName("ZoHelpWindow");
  setWindowTitle("Quellix Help");
  resize(720, 520);
  Browser = new QTextBrowser(this);
  Browser->setObjectName("Browser");
  // Links are not handed to the desktop's handler.
  Browser->setOpenExternalLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Browser);
}

void ZoHelpWindow::ShowPage(const std::string& path, const std::string& topic) {
  Topic = topic;
  // An empty path means PagePath refused the text or the topic contained '/'; either case gets the
  // "not found" page.
  if (!path.empty() && QFileInfo(QString::fromStdString(path)).isFile()) {
    Browser->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
  } else {
    Browser->setHtml(QString("<html><head><title>Topic not found</title></head><body>"
                             "<h2>Topic not found</h2>"
                             "<p>The help topic <b>%1</b> is not installed with this program.</p>"
                             "<p>Looked for: %2</p></body></html>")
                         .arg(Escape(topic), Escape(path.empty() ? "(no help file set)" : path)));
  }
  // raise and activateWindow bring back a window that is reused while hidden behind others.
  show();
  raise();
  activateWindow();
}

ZoHtmlHelp::ZoHtmlHelp(int mode) : TThread(true), mode_(mode) {
  LogInfo("%s", QX_FUNC);
  if (mode_ == 1) {
    int pid = static_cast<int>(getpid());
    // The names carry the process id, so each running program gets its own pair of events.
    showEvent_ = qx::kernel::NamedEvent::Create(Format("ZoHTMLHelpEvent_%d", pid), false, false);
    termEvent_ = qx::kernel::NamedEvent::Create(Format("ZoHTMLHelpTermEvent_%d", pid), false, false);
    if (!showEvent_ || !termEvent_) LogError("%s cannot create the help events", QX_FUNC);
  } else {
    (void)InitialiseHH();  // logs its own result; no topic is shown without it
  }
  Start();
  LogInfo("%s Exit", QX_FUNC);
}

ZoHtmlHelp::~ZoHtmlHelp() {
  // The thread is stopped only when End has not already done so.
  if (mode_ == 1 && !Finished()) Close();
  // The window is deleted only after the thread has ended; the QPointer is null if the window was
  // already destroyed.
  WaitFor();
  if (g_help == this) g_help = nullptr;
  delete helpWindow_.data();
}

void ZoHtmlHelp::Execute() {
  LogThreadName("ZoHTMLHelpThread2");
  // Outside mode 1, or without both events, the thread returns at once.
  if (mode_ != 1 || !showEvent_ || !termEvent_) return;
  if (!InitialiseHH()) return;
  for (;;) {
    // A terminate request also sets the show event, so one wait serves both.
    qx::kernel::WaitResult r = showEvent_->Wait();
    if (termEvent_->Wait(0) == qx::kernel::WaitResult::Signaled) break;
    // A wait that does not report Signaled shows nothing and waits again.
    if (r == qx::kernel::WaitResult::Signaled) DisplayTopic();
  }
  UninitialiseHH();
}

bool ZoHtmlHelp::InitialiseHH() {
  LogInfo("%s", QX_FUNC);
  initialised_ = false;
  // The help viewer is a widget: it needs the program's widget application.
  bool ok = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  initialised_ = ok;
  LogInfo("%s Exit with %d", QX_FUNC, ok ? 1 : 0);
  return ok;
}

void ZoHtmlHelp::UninitialiseHH() {
  if (!initialised_) return;
  initialised_ = false;
  // The widget belongs to the main thread, so it is closed there when the synchronise queue is
  // drained.
  qx::thread::RunOnMainThread([this] {
    if (helpWindow_) helpWindow_->close();
  });
}

void ZoHtmlHelp::Close() {
  LogInfo("%s", QX_FUNC);
  if (mode_ == 1) {
    // The terminate event is set before the show event, so the thread sees it on the wake that the
    // show event causes.
    if (termEvent_) termEvent_->Set();
    if (showEvent_) showEvent_->Set();
    WaitFor();
    // On the main thread the window is closed at once, without waiting for the queued close.
    if (qx::thread::IsMainThread() && helpWindow_) helpWindow_->close();
  } else {
    UninitialiseHH();
  }
  LogInfo("%s Exit", QX_FUNC);
}

void ZoHtmlHelp::SetHelpFile(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  helpFile_ = path;
}

void ZoHtmlHelp::SetHelpFolder(const std::string& folder) {
  std::string f = folder;
  if (!f.empty()) {
    // E.g. "html" becomes "/html/"; an empty folder stays empty.
    if (f.back() != '/') f += '/';
    if (f.front() != '/') f.insert(f.begin(), '/');
  }
  std::lock_guard<std::mutex> l(mu_);
  folder_ = f;
}

std::string ZoHtmlHelp::Folder() const {
  std::lock_guard<std::mutex> l(mu_);
  return folder_;
}

std::string ZoHtmlHelp::TopicText(const std::string& topic) const {
  std::lock_guard<std::mutex> l(mu_);
  // E.g. file "/p/QuellixHelp.chm" with topic "intro" gives "/p/QuellixHelp.chm::/intro.htm", or
  // "/p/QuellixHelp.chm::/html/intro.htm" with folder "/html/".
  if (folder_.empty()) return helpFile_ + "::/" + topic + ".htm";
  return helpFile_ + "::" + folder_ + topic + ".htm";
}

std::string ZoHtmlHelp::PagePath(const std::string& text) {
  if (text.size() > kMaxTopicText) return {};
  // The last "::" splits file from page; at position 0 there is no file part, so the text is
  // refused.
  size_t sep = text.rfind("::");
  if (sep == std::string::npos || sep == 0) return {};
  std::string file = text.substr(0, sep);
  std::string inner = text.substr(sep + 2);
  // Pages stay inside the help folder.
  if (inner.find("..") != std::string::npos || inner.find('\\') != std::string::npos) return {};
  std::string ext = file.size() >= 4 ? ToLowerAscii(file.substr(file.size() - 4)) : "";
  // Matched case-insensitively; e.g. "/p/QuellixHelp.chm::/html/intro.htm" yields
  // "/p/QuellixHelp/html/intro.htm", while a file without .chm is kept whole.
  if (ext == ".chm") file.resize(file.size() - 4);
  return file + inner;
}

void ZoHtmlHelp::ShowTopic(const std::string& name) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The topic is stored before the thread is signalled, so the thread reads the new topic.
    topic_ = name;
  }
  if (mode_ == 1) {
    if (showEvent_) showEvent_->Set();
  } else {
    DisplayTopic();
  }
}

void ZoHtmlHelp::DisplayTopic() {
  // Without InitialiseHH succeeding, requests are dropped.
  if (!initialised_) return;
  // The showing reads the newest topic when it runs, so quick requests
  // collapse into the last one.
  qx::thread::RunOnMainThread([this] { ShowOnMainThread(); });
}

void ZoHtmlHelp::ShowOnMainThread() {
  std::string topic;
  {
    std::lock_guard<std::mutex> l(mu_);
    topic = topic_;
  }
  std::string text = TopicText(topic);
  // Too long a text is logged, and no window is shown.
  if (text.size() > kMaxTopicText) {
    LogError("%s topic text too long (%zu)", QX_FUNC, text.size());
    return;
  }
  std::string path = topic.find('/') == std::string::npos ? PagePath(text) : std::string();
  if (!helpWindow_) helpWindow_ = new ZoHelpWindow;
  helpWindow_->ShowPage(path, topic);
  // Every request that reaches this point is recorded, including those that showed the "not found"
  // page.
  shown_.push_back(topic);
}

}  // namespace qx::windows
