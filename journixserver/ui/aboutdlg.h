#pragma once
// The two About windows: the short one of the main menu, and "About Log
// Server" with the installed programs, the two user switches and the way
// into the options.
#include <QDialog>
#include <string>

#include "journixserver/core.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace jx::ui {

// The installed logging clients, one per line ("\r\n" between names):
// names cut at ".exe", "regsvr32" left out.
std::string GetInstalledClientsText();

class TAboutDlg : public QDialog {
  Q_OBJECT
 public:
  TAboutDlg(const ServerVersion& version, QWidget* owner = nullptr);
  QLabel *title, *versionText, *maker, *web;
};

class TAboutLogServerDlg : public QDialog {
  Q_OBJECT
 public:
  TAboutLogServerDlg(const ServerVersion& version, QWidget* owner = nullptr);
  QCheckBox *disableLogging, *hideTrayIcon;
  QPushButton *ok, *advanced;
  QLabel *versionText, *makerLine, *logo, *web, *help;
  QPlainTextEdit* clients;
  // Opens the options (set by the shell).
  std::function<void(QWidget*)> openOptions;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Store();
};

}  // namespace jx::ui
