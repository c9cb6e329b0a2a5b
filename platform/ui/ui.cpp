/*
 * Keeps the installed UI handlers in globals guarded by one mutex. Each entry point copies its
 * handler under the lock and calls it after the lock is released, so a handler may block or
 * install handlers without holding g_mu. With no message box handler, the text goes to stderr and
 * DefaultAnswer picks the answer.
 */
#include "platform/ui/ui.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <mutex>

namespace qx::ui {
namespace {
std::mutex g_mu;
MessageBoxHandler g_box;
FileDialogHandler g_file;
DialogHandler g_dialog;
std::function<void()> g_cancel;

// The three tables are indexed by the Buttons value in declaration order, one table per
// defaultButton. For example, YesNoCancel (3) with defaultButton 1 gives kSecond[3], which is No.
// Any defaultButton other than 1 or 2 answers the first button.
Answer DefaultAnswer(const MessageBoxRequest& r) {
  static const Answer kFirst[] = {Answer::Ok,    Answer::Ok,    Answer::Yes,   Answer::Yes,
                                  Answer::Retry, Answer::Abort, Answer::Overwrite};
  static const Answer kSecond[] = {Answer::Ok,     Answer::Cancel, Answer::No,    Answer::No,
                                   Answer::Cancel, Answer::Retry,  Answer::SaveAs};
  static const Answer kThird[] = {Answer::Ok,     Answer::Cancel, Answer::No,    Answer::Cancel,
                                  Answer::Cancel, Answer::Ignore, Answer::Cancel};
  int b = static_cast<int>(r.buttons);
  if (r.defaultButton == 1) return kSecond[b];
  if (r.defaultButton == 2) return kThird[b];
  return kFirst[b];
}
}  // namespace

Answer MessageBox(const MessageBoxRequest& req) {
  MessageBoxHandler h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_box;
  }
  if (h) return h(req);
  std::fprintf(stderr, "[%s] %s\n", req.caption.c_str(), req.text.c_str());
  return DefaultAnswer(req);
}

Answer AskOnTerminal(const MessageBoxRequest& req) {
  if (req.buttons != Buttons::YesNo && req.buttons != Buttons::YesNoCancel) {
    std::fprintf(stderr, "[%s] %s\n", req.caption.c_str(), req.text.c_str());
    return DefaultAnswer(req);
  }
  std::fprintf(stderr, "[%s] %s [y/N] ", req.caption.c_str(), req.text.c_str());
  std::fflush(stderr);
  std::string line;
  // Reads up to the newline or the end of input. At the end of input the text read so far is kept,
  // so an empty line answers No.
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line += static_cast<char>(c);
  std::fputc('\n', stderr);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  // Blanks are trimmed from both ends and the rest is lower-cased, so " YES\r" counts as yes.
  size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  line = line.substr(start);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line == "y" || line == "yes" ? Answer::Yes : Answer::No;
}

Answer MessageBox(const std::string& text, const std::string& caption, Icon icon, Buttons buttons,
                  int defaultButton) {
  MessageBoxRequest r;
  r.text = text;
  r.caption = caption;
  r.icon = icon;
  r.buttons = buttons;
  r.defaultButton = defaultButton;
  return MessageBox(r);
}

std::optional<FileDialogResult> FileDialog(const FileDialogRequest& req) {
  FileDialogHandler h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_file;
  }
  if (h) return h(req);
  // With no handler installed, the dialog reads as cancelled.
  return std::nullopt;
}

std::optional<int> OfferDialog(const std::string& name, void* dialog) {
  DialogHandler h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_dialog;
  }
  if (!h) return std::nullopt;
  return h(name, dialog);
}

DialogHandler SetDialogHandler(DialogHandler h) {
  std::lock_guard<std::mutex> lock(g_mu);
  // The swap hands the previous handler back through the by-value parameter, so the caller can
  // restore it later.
  std::swap(g_dialog, h);
  return h;
}

void CancelMessageBoxes() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_cancel;
  }
  // Nothing happens when no handler is installed.
  if (h) h();
}

std::function<void()> SetCancelBoxesHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::swap(g_cancel, h);
  return h;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::swap(g_box, h);
  return h;
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler h) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::swap(g_file, h);
  return h;
}

}  // namespace qx::ui
