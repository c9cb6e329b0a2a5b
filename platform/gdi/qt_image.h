#pragma once
// Qt painting on our images, and text as GDI would draw it: aliased glyphs
// from fontconfig fonts. Needs a QGuiApplication for text.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <string>

#include "platform/gdi/image32.h"

namespace qx::gdi {

// A QImage over the image's own pixels (no copy; Format_RGB32). The image
// must be top-down and must outlive the QImage. Empty for an empty image.
QImage WrapQImage(Image32& img);

// Font style bits as the movie records store them.
enum FontStyle { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };

// The family installed here that stands in for a Windows face name
// ("MS Sans Serif", "Arial", "Times New Roman", "Courier New", ...).
QString FontFamilyFor(const std::string& faceName);
// A font of `points` at 96 dots per inch (as GDI sizes a font given in
// points), unantialiased, with the style bits above.
QFont MakeFont(const std::string& faceName, int points, int styleBits);

// Text alignment bits as the movie records store them.
enum TextAlign {
  kAlignLeft = 1, kAlignCenter = 2, kAlignRight = 4,
  kAlignTop = 8, kAlignMiddle = 0x10, kAlignBottom = 0x20,
};
// Draws word-wrapped text inside `rect`, cut to it, with the record's
// alignment bits, transparent background, aliased glyphs.
void DrawText(Image32& img, const QRect& rect, const QString& text, const QFont& font,
              COLORREF color, int alignBits);
// The rectangle the text of DrawText would cover.
QRect MeasureText(const QRect& rect, const QString& text, const QFont& font, int alignBits);

}  // namespace qx::gdi
