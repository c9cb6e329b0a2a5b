#pragma once
// Captures message boxes and file dialogs: answers come from a script (in
// order; when it runs out, the default button / cancel), and every request
// is recorded so a test can assert the exact text.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace qx::test {

class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  void Answer(qx::ui::Answer a);                // next message box answer
  void AnswerFile(const std::string& fileName, int filterIndex = 1);  // next file dialog
  void CancelFile();                            // next file dialog is cancelled

  std::vector<qx::ui::MessageBoxRequest> Boxes() const;
  std::vector<qx::ui::FileDialogRequest> FileDialogs() const;
  // Texts of all message boxes so far.
  std::vector<std::string> Texts() const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::deque<qx::ui::Answer> answers_;
  std::deque<std::optional<qx::ui::FileDialogResult>> files_;
  std::vector<qx::ui::MessageBoxRequest> boxes_;
  std::vector<qx::ui::FileDialogRequest> dialogs_;
};

}  // namespace qx::test
