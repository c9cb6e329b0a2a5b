#pragma once
// Puts files on the clipboard so that a file manager pastes copies of them:
// a URI list, the GNOME "copy" form, and the paths as text, one per line.
#include <string>
#include <vector>

class QMimeData;

namespace jx::ui {

QMimeData* FileListMimeData(const std::vector<std::string>& paths);
void CopyFilesToClipboard(const std::vector<std::string>& paths);

}  // namespace jx::ui
