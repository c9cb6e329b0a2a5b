#include "platform/gdi/qt_image.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/common/text.h"

namespace qx::gdi {

QImage WrapQImage(Image32& img) {
  if (img.empty() || img.bottomUp()) return QImage();
  return QImage(reinterpret_cast<uchar*>(img.bits()), img.width(), img.height(),
                static_cast<qsizetype>(img.stride()), QImage::Format_RGB32);
}

QString FontFamilyFor(const std::string& faceName) {
  struct Map {
    const char* face;
    const char* family;
  };
  static const Map kMap[] = {
      {"MS Sans Serif", "Liberation Sans"}, {"Microsoft Sans Serif", "Liberation Sans"},
      {"Arial", "Liberation Sans"},         {"Tahoma", "DejaVu Sans"},
      {"Verdana", "DejaVu Sans"},           {"Segoe UI", "DejaVu Sans"},
      {"Times New Roman", "Liberation Serif"}, {"MS Serif", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},   {"Courier", "Liberation Mono"},
      {"Lucida Console", "DejaVu Sans Mono"},
  };
  for (const auto& m : kMap) {
    if (qx::EqualsNoCase(faceName, m.face)) return QString::fromLatin1(m.family);
  }
  if (faceName.empty()) return QStringLiteral("Liberation Sans");
  return QString::fromStdString(qx::Cp1252ToUtf8(faceName));
}

QFont MakeFont(const std::string& faceName, int points, int styleBits) {
  QFont f(FontFamilyFor(faceName));
  f.setPixelSize(std::max(1, (points * 96 + 36) / 72));
  f.setBold(styleBits & kFontBold);
  f.setItalic(styleBits & kFontItalic);
  f.setUnderline(styleBits & kFontUnderline);
  f.setStrikeOut(styleBits & kFontStrikeOut);
  f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

namespace {
int QtFlags(int alignBits) {
  int f = Qt::TextWordWrap;
  if (alignBits & kAlignCenter) f |= Qt::AlignHCenter;
  else if (alignBits & kAlignRight) f |= Qt::AlignRight;
  else f |= Qt::AlignLeft;
  if (alignBits & kAlignMiddle) f |= Qt::AlignVCenter;
  else if (alignBits & kAlignBottom) f |= Qt::AlignBottom;
  else f |= Qt::AlignTop;
  return f;
}
}  // namespace

void DrawText(Image32& img, const QRect& rect, const QString& text, const QFont& font,
              COLORREF color, int alignBits) {
  QImage q = WrapQImage(img);
  if (q.isNull() || rect.isEmpty()) return;
  QPainter p(&q);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setClipRect(rect);
  p.setFont(font);
  p.setPen(QColor::fromRgb(PixelFromColorRef(color)));
  p.drawText(rect, QtFlags(alignBits), text);
}

QRect MeasureText(const QRect& rect, const QString& text, const QFont& font, int alignBits) {
  QFontMetrics fm(font);
  return fm.boundingRect(rect, QtFlags(alignBits), text);
}

}  // namespace qx::gdi
