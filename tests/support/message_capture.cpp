/*
 * Installs message box and file dialog handlers that record every request under one mutex and
 * answer from queues filled by Answer, AnswerFile and CancelFile, falling back to a default when a
 * queue is empty. The destructor clears both handlers. The accessors return copies taken under the
 * lock, so a test can read them while another thread is raising boxes.
 */
#include "tests/support/message_capture.h"

namespace qx::test {

MessageCapture::MessageCapture() {
  // A scripted answer wins over the buttons. Without one, the answer follows defaultButton: for
  // example, YesNoCancel gives Cancel for 2, No for 1 and Yes for anything else.
  qx::ui::SetMessageBoxHandler([this](const qx::ui::MessageBoxRequest& r) {
    std::lock_guard<std::mutex> l(mu_);
    boxes_.push_back(r);
    if (!answers_.empty()) {
      auto a = answers_.front();
      answers_.pop_front();
      return a;
    }
    using qx::ui::Answer;
    using qx::ui::Buttons;
    switch (r.buttons) {
      case Buttons::Ok: return Answer::Ok;
      case Buttons::OkCancel: return r.defaultButton == 1 ? Answer::Cancel : Answer::Ok;
      case Buttons::YesNo: return r.defaultButton == 1 ? Answer::No : Answer::Yes;
      case Buttons::YesNoCancel:
        return r.defaultButton == 2 ? Answer::Cancel : r.defaultButton == 1 ? Answer::No : Answer::Yes;
      case Buttons::RetryCancel: return r.defaultButton == 1 ? Answer::Cancel : Answer::Retry;
      case Buttons::AbortRetryIgnore: return Answer::Abort;
      case Buttons::OverwriteSaveAsCancel:
        return r.defaultButton == 2 ? Answer::Cancel : r.defaultButton == 1 ? Answer::SaveAs : Answer::Overwrite;
    }
    // Reached only for a buttons value that none of the cases covers.
    return Answer::Ok;
  });
  qx::ui::SetFileDialogHandler([this](const qx::ui::FileDialogRequest& r) -> std::optional<qx::ui::FileDialogResult> {
    std::lock_guard<std::mutex> l(mu_);
    dialogs_.push_back(r);
    // An empty script answers as a cancelled dialog. CancelFile queues the same nullopt, so a
    // cancel can sit between scripted files.
    if (files_.empty()) return std::nullopt;
    auto f = files_.front();
    files_.pop_front();
    return f;
  });
}

MessageCapture::~MessageCapture() {
  qx::ui::SetMessageBoxHandler({});
  qx::ui::SetFileDialogHandler({});
}

void MessageCapture::Answer(qx::ui::Answer a) {
  std::lock_guard<std::mutex> l(mu_);
  answers_.push_back(a);
}

void MessageCapture::AnswerFile(const std::string& fileName, int filterIndex) {
  std::lock_guard<std::mutex> l(mu_);
  files_.push_back(qx::ui::FileDialogResult{fileName, filterIndex});
}

void MessageCapture::CancelFile() {
  std::lock_guard<std::mutex> l(mu_);
  files_.push_back(std::nullopt);
}

std::vector<qx::ui::MessageBoxRequest> MessageCapture::Boxes() const {
  std::lock_guard<std::mutex> l(mu_);
  return boxes_;
}

std::vector<qx::ui::FileDialogRequest> MessageCapture::FileDialogs() const {
  std::lock_guard<std::mutex> l(mu_);
  return dialogs_;
}

std::vector<std::string> MessageCapture::Texts() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> t;
  for (const auto& b : boxes_) t.push_back(b.text);
  return t;
}

size_t MessageCapture::Count() const {
  std::lock_guard<std::mutex> l(mu_);
  return boxes_.size();
}

}  // namespace qx::test
