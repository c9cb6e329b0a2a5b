#pragma once
// TSendReport: the send-report window (see sendreport.h).
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "recorder/report/sendreport.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace qx::recorder {

// A movie of the list: its path and creation time (ns since the epoch).
struct ReportMovie {
  std::string path;
  int64_t created = 0;
};
// The files (not folders) matching folder + prefix + "*" + ext, oldest
// first; movies of the same time keep the order the folder lists them in.
std::vector<ReportMovie> FindReportMovies(const std::string& pattern);

class TSendReport : public QDialog {
 public:
  TSendReport(const ReportingOptions& options, std::function<void(const std::string&)> launchPlayer);

  void AddMovie(const ReportMovie& movie);

  void btnReviewClick();
  void btnSendClick();
  void btnHelpClick();
  void gridFilesSelectChanged();

  QLabel* lblPrompt;
  QTableWidget* gridFiles;
  QPushButton* btnReview;
  QPushButton* btnSend;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

 private:
  std::vector<std::string> SelectedMovies() const;

  ReportingOptions options_;
  std::function<void(const std::string&)> launchPlayer_;
};

// The open window, or null.
TSendReport* SendReportWindow();

}  // namespace qx::recorder
