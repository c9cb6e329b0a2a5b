#pragma once
// TSoundTracks: the movie's sound tracks, one row each; mute, volume,
// delete and save a track. The movie changes only when the main window
// applies the rows after OK.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "editor/document/mksoundhost.h"

class QPushButton;
class QTableWidget;

namespace qx::editor {

class TSoundTracks : public QDialog {
 public:
  explicit TSoundTracks(QWidget* parent = nullptr);

  enum Column { kFrame, kName, kMute, kVolume, kStart, kLength, kSize, kTrack, kColumns };

  QTableWidget* gridTracks;
  QPushButton* btnDelete;
  QPushButton* btnSaveToFile;
  QPushButton* OK;
  QPushButton* Cancel;

  // Writes a track to a file (the main window hands it to the document).
  std::function<bool(int32_t track, const std::string& file)> SaveTrack;

  void Clear();
  void AddRow(const SoundTrackRow& row);
  std::vector<SoundTrackRow> Rows() const;

  void FormShow();
  void btnDeleteClick();
  void btnSaveToFileClick();
  void gridTracksCellEdit(int row, int column);

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
