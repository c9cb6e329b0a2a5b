#pragma once
// Message boxes and file dialogs. The programs install a Qt handler; tests
// install one that answers from a script and records what was asked. With
// no handler the text goes to stderr and the default button is answered.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx::ui {

enum class Icon { None, Error, Warning, Question, Information };
// OverwriteSaveAsCancel: "Overwrite", "Save As..." and "Cancel", for a file
// that changed on disk under a document about to be saved.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore, OverwriteSaveAsCancel };
enum class Answer { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7, Overwrite = 8, SaveAs = 9 };

struct MessageBoxRequest {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  Icon icon = Icon::None;
  Buttons buttons = Buttons::Ok;
  int defaultButton = 0;  // 0 = first button, 1 = second, 2 = third
  void* owner = nullptr;  // the owning window, when there is one
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string filter;       // "Movies (*.qxr)|*.qxr|All files (*.*)|*.*"
  int filterIndex = 1;
  std::string initialDir;
  std::string fileName;     // proposed name
  std::string defaultExt;   // without dot
  bool overwritePrompt = false;
  bool fileMustExist = false;
  bool folder = false;      // pick a folder instead of a file
  void* owner = nullptr;
};

struct FileDialogResult {
  std::string fileName;
  int filterIndex = 1;
};

using MessageBoxHandler = std::function<Answer(const MessageBoxRequest&)>;
using FileDialogHandler = std::function<std::optional<FileDialogResult>(const FileDialogRequest&)>;

Answer MessageBox(const MessageBoxRequest& req);
Answer MessageBox(const std::string& text, const std::string& caption, Icon icon = Icon::None,
                  Buttons buttons = Buttons::Ok, int defaultButton = 0);
// nullopt when the user cancelled.
[[nodiscard]] std::optional<FileDialogResult> FileDialog(const FileDialogRequest& req);

// Modal dialogs of the programs' own (options dialogs, the codec choice):
// before showing itself, a dialog offers itself, by its class name, to the
// installed handler. A handler that answers (a modal result) has set the
// dialog's controls as a user would; the dialog then does not show. No
// handler, or no answer: the dialog shows as usual.
using DialogHandler = std::function<std::optional<int>(const std::string& name, void* dialog)>;
[[nodiscard]] std::optional<int> OfferDialog(const std::string& name, void* dialog);
DialogHandler SetDialogHandler(DialogHandler h);

// Closes every message box that is open as its Cancel button would (the
// last button; the only one of an OK box), for an end asked from outside,
// such as a signal. Any thread. Nothing when none is open.
void CancelMessageBoxes();
// What CancelMessageBoxes calls; the handler that shows boxes installs it.
std::function<void()> SetCancelBoxesHandler(std::function<void()> h);

// A handler for a program without a display that asks on its terminal: the
// caption and text on stderr; a Yes/No question adds " [y/N] " and reads a
// line from stdin, where only "y" or "yes" (any case) is Yes; anything else,
// an empty line and the end of input are No. Other boxes answer their
// default button, as with no handler.
Answer AskOnTerminal(const MessageBoxRequest& req);

// Installs a handler (an empty function restores the default); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h);
FileDialogHandler SetFileDialogHandler(FileDialogHandler h);

}  // namespace qx::ui
