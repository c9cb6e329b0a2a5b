#include "platform/qtui/qtui.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/ui.h"

namespace qx::qtui {
namespace {
// The boxes open now (main thread only), innermost last.
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
  static std::vector<QPointer<QMessageBox>> boxes;
  return boxes;
}
}  // namespace

QString QtFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i];
    const int paren = desc.indexOf('(');
    if (paren > 0) desc = desc.left(paren).trimmed();
    out << desc + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  return out.join(";;");
}

int CaptionWidth(const QWidget& w, const QString& caption) {
  // The title bar's font is the desktop's, usually a bold one a little
  // larger than the window's; its buttons and icon take about 120 pixels.
  QFont f = w.font();
  f.setBold(true);
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * 1.2);
  else if (f.pixelSize() > 0) f.setPixelSize(f.pixelSize() * 6 / 5);
  return QFontMetrics(f).horizontalAdvance(caption) + 120;
}

void InstallQtDialogs(bool stayOnTop) {
  ui::SetMessageBoxHandler([stayOnTop](const ui::MessageBoxRequest& r) {
    QMessageBox box(static_cast<QWidget*>(r.owner));
    // A box raised while a window of ours stays on top (the splash at start)
    // would open under it: out of sight while it holds the keyboard.
    bool onTop = stayOnTop;
    for (const QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) onTop = true;
    if (onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(QString::fromStdString(r.caption));
    box.setText(QString::fromStdString(r.text));
    switch (r.icon) {
      case ui::Icon::Error: box.setIcon(QMessageBox::Critical); break;
      case ui::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
      case ui::Icon::Question: box.setIcon(QMessageBox::Question); break;
      case ui::Icon::Information: box.setIcon(QMessageBox::Information); break;
      case ui::Icon::None: break;
    }
    using SB = QMessageBox::StandardButton;
    using A = ui::Answer;
    std::vector<std::pair<SB, A>> standard;
    switch (r.buttons) {
      case ui::Buttons::Ok: standard = {{SB::Ok, A::Ok}}; break;
      case ui::Buttons::OkCancel: standard = {{SB::Ok, A::Ok}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::YesNo: standard = {{SB::Yes, A::Yes}, {SB::No, A::No}}; break;
      case ui::Buttons::YesNoCancel: standard = {{SB::Yes, A::Yes}, {SB::No, A::No}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::RetryCancel: standard = {{SB::Retry, A::Retry}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::AbortRetryIgnore:
        standard = {{SB::Abort, A::Abort}, {SB::Retry, A::Retry}, {SB::Ignore, A::Ignore}};
        break;
      case ui::Buttons::OverwriteSaveAsCancel: break;
    }
    std::vector<std::pair<QAbstractButton*, A>> buttons;
    for (const auto& [sb, a] : standard) buttons.push_back({box.addButton(sb), a});
    if (r.buttons == ui::Buttons::OverwriteSaveAsCancel) {
      buttons.push_back({box.addButton("Overwrite", QMessageBox::AcceptRole), A::Overwrite});
      buttons.push_back({box.addButton("Save As...", QMessageBox::AcceptRole), A::SaveAs});
      buttons.push_back({box.addButton(SB::Cancel), A::Cancel});
    }
    for (size_t i = 0; i < buttons.size(); ++i)
      if (static_cast<int>(i) == r.defaultButton)
        if (auto* push = qobject_cast<QPushButton*>(buttons[i].first)) box.setDefaultButton(push);
    // A short text would make a box narrower than its caption, and the
    // window manager would cut the caption short.
    // (The box sizes itself to its text: the text gets the room, less
    // what the icon and the margins take.)
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
      const int text = label->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, box.text()).width();
      int others = 0;  // the icon, the spacing beside it and the margins
      if (auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label")) others += icon->sizeHint().width();
      if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const QMargins m = grid->contentsMargins();
        others += m.left() + m.right() + std::max(0, grid->horizontalSpacing());
      }
      const int caption = CaptionWidth(box, box.windowTitle()) - others;
      if (caption > text) label->setMinimumWidth(caption);
    }
    OpenBoxes().push_back(&box);
    box.exec();
    OpenBoxes().pop_back();
    for (auto& b : buttons)
      if (box.clickedButton() == b.first) return b.second;
    // Closed without a button: the last one (Cancel, No) where there are several.
    return buttons.size() > 1 ? buttons.back().second : buttons.front().second;
  });
  ui::SetCancelBoxesHandler([] {
    // Closed without a button: answered as the box's last button.
    QMetaObject::invokeMethod(
        qApp, [] {
          for (auto& b : OpenBoxes())
            if (b) b->done(-1);
        },
        Qt::QueuedConnection);
  });
  ui::SetFileDialogHandler([](const ui::FileDialogRequest& r) -> std::optional<ui::FileDialogResult> {
    QWidget* owner = static_cast<QWidget*>(r.owner);
    const QString title = QString::fromStdString(r.title);
    if (r.folder) {
      const QString dir = QFileDialog::getExistingDirectory(owner, title, QString::fromStdString(r.initialDir));
      if (dir.isEmpty()) return std::nullopt;
      return ui::FileDialogResult{dir.toStdString(), 1};
    }
    // The proposed name, in the initial folder unless it is a path itself.
    QString start = QString::fromStdString(r.fileName.empty() ? r.initialDir : r.fileName);
    if (!r.fileName.empty() && r.fileName[0] != '/' && !r.initialDir.empty())
      start = QString::fromStdString(r.initialDir + "/" + r.fileName);
    const QString filter = QtFilter(r.filter);
    const QStringList filters = filter.split(";;");
    QString selected = filters.value(r.filterIndex - 1);
    QFileDialog::Options opts;
    if (r.save && !r.overwritePrompt) opts |= QFileDialog::DontConfirmOverwrite;
    QString name;
    if (r.save && !r.defaultExt.empty()) {
      // A name typed without extension gets the default one before the
      // overwrite question, so that question is about the file written.
      QFileDialog dlg(owner, title, start, filter);
      dlg.setAcceptMode(QFileDialog::AcceptSave);
      dlg.setOptions(opts);
      dlg.setDefaultSuffix(QString::fromStdString(r.defaultExt));
      if (!selected.isEmpty()) dlg.selectNameFilter(selected);
      if (dlg.exec() != QDialog::Accepted) return std::nullopt;
      name = dlg.selectedFiles().value(0);
      selected = dlg.selectedNameFilter();
    } else {
      name = r.save ? QFileDialog::getSaveFileName(owner, title, start, filter, &selected, opts)
                    : QFileDialog::getOpenFileName(owner, title, start, filter, &selected, opts);
    }
    if (name.isEmpty()) return std::nullopt;
    return ui::FileDialogResult{name.toStdString(), static_cast<int>(filters.indexOf(selected)) + 1};
  });
}

}  // namespace qx::qtui
