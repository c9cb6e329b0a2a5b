#pragma once
// ZoHtmlHelp: the help object. In mode 1 a thread of its own takes topic
// requests through two named events (show, terminate), so that a request
// never waits on the dialog that made it; the help window itself is a
// widget and so is created and shown on the main thread, to which the help
// thread hands each request through the synchronise queue (the program
// drains it from its event loop: InstallSynchronizeWakeup). In other modes requests run on the caller's
// thread. Help pages are HTML files: the help "file" <dir>/QuellixHelp.chm
// is the folder <dir>/QuellixHelp, and a topic is <folder><topic>.htm in it.
#include <QWidget>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/thread/thread.h"

class QTextBrowser;

namespace qx::windows {

// The help window: one per help object, reused for every topic.
class ZoHelpWindow : public QWidget {
 public:
  ZoHelpWindow();
  // Shows the page, or a page saying the topic is missing.
  void ShowPage(const std::string& path, const std::string& topic);
  QTextBrowser* Browser;
  std::string Topic;  // shown now
};

class ZoHtmlHelp : public qx::thread::TThread {
 public:
  explicit ZoHtmlHelp(int mode);
  ~ZoHtmlHelp() override;

  void Close();
  void SetHelpFile(const std::string& path);
  void SetHelpFolder(const std::string& folder);
  void ShowTopic(const std::string& name);
  [[nodiscard]] bool InitialiseHH();
  void UninitialiseHH();
  void DisplayTopic();

  std::string Folder() const;
  // The composed "<file>::<folder><topic>.htm" text of a topic.
  std::string TopicText(const std::string& topic) const;
  // The page file that a composed text names; "" when the text is refused.
  [[nodiscard]] static std::string PagePath(const std::string& topicText);

  // Main thread: the help window (null before the first topic or once
  // closed) and every topic it was asked to show, in order.
  ZoHelpWindow* HelpWindow() const { return helpWindow_.data(); }
  std::vector<std::string> ShownTopics() const { return shown_; }

 protected:
  void Execute() override;

 private:
  void ShowOnMainThread();  // main thread

  // Set at construction.
  const int mode_;
  std::unique_ptr<qx::kernel::NamedEvent> showEvent_;
  std::unique_ptr<qx::kernel::NamedEvent> termEvent_;

  // Any thread.
  mutable std::mutex mu_;
  std::string folder_;
  std::string helpFile_;
  std::string topic_;
  std::atomic<bool> initialised_{false};

  // Main thread.
  QPointer<ZoHelpWindow> helpWindow_;
  std::vector<std::string> shown_;
};

// The process-wide help object (null when there is none).
ZoHtmlHelp* AppHelp();
void SetAppHelp(ZoHtmlHelp* help);

// A program's help: the pages beside the program, shown by a thread of its
// own, and the process-wide help from construction until End.
class ProgramHelp {
 public:
  ProgramHelp();
  ProgramHelp(const ProgramHelp&) = delete;
  ProgramHelp& operator=(const ProgramHelp&) = delete;
  void End();

 private:
  std::unique_ptr<ZoHtmlHelp> help_;
};

}  // namespace qx::windows
