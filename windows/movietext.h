#pragma once
// Movie records keep their texts as Windows-1252. Every window that takes a
// text for a movie (the editor's marker, text-box and properties dialogs,
// the recorder's marker box) checks it with these before taking it.
#include <cstdint>
#include <string>

class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

namespace qx::windows {

// When the box holds a character without a Windows-1252 form: a message
// (with the dialog's caption) names it, the character is selected in its
// box, and the answer is false; the text stays as typed.
[[nodiscard]] bool MovieKeepsText(QDialog* d, QLineEdit* box);
[[nodiscard]] bool MovieKeepsText(QDialog* d, QTextEdit* box);
[[nodiscard]] bool MovieKeepsText(QDialog* d, QPlainTextEdit* box);
// The message naming one such character (UTF-8 of the character).
std::string CannotKeepMessage(const std::string& character, uint32_t codePoint);

}  // namespace qx::windows
