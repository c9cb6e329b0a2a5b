/*
 * Builds one QMimeData holding the paths in three forms and hands it to the system clipboard,
 * which takes ownership of it.
 */
#include "journixserver/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace jx::ui {

QMimeData* FileListMimeData(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray gnome = "copy";
  QString text;
  for (const auto& p : paths) {
    const QUrl u = QUrl::fromLocalFile(QString::fromStdString(p));
    urls << u;
    gnome += "\n" + u.toEncoded();
    text += QString::fromStdString(p) + "\n";
  }
  data->setUrls(urls);
  data->setData("x-special/gnome-copied-files", gnome);
  data->setText(text);
  return data;
}

void CopyFilesToClipboard(const std::vector<std::string>& paths) {
  QGuiApplication::clipboard()->setMimeData(FileListMimeData(paths), QClipboard::Clipboard);
}

}  // namespace jx::ui
