// The document's export commands: options, save dialog, (AVI) codec
// choice, the export with the progress window, and the clean-up after a
// cancel; the HTML page beside a Flash movie.
#include <unistd.h>

#include <cstdio>

#include "diagnostics/log.h"
#include "editor/document/exportdialogs.h"
#include "editor/document/mkplayer.h"
#include "engine/export/aviexport.h"
#include "engine/export/swfexport.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"
#include "platform/vfw/vfw.h"

namespace qx::editor {

namespace {

// The movie's name with its extension (if any) replaced.
std::string ExportName(const std::string& movie, const char* ext) {
  // A dot counts as an extension only when it comes after the last slash, so "a.v2/movie" with
  // ".html" gives "a.v2/movie.html", while "a/movie.mkp" with ".avi" gives "a/movie.avi".
  const size_t slash = movie.find_last_of('/');
  const size_t dot = movie.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? movie.substr(0, dot) : movie) + ext;
}

std::string HtmlName(const std::string& file) { return ExportName(file, ".html"); }

// A file name as a relative URL: every byte but the unreserved ones as %XX,
// so "#", "%", "?" and blanks in a name still point at the file.
std::string UrlEncode(const std::string& s) {
  // The predicate picks the bytes that stay as they are: ASCII letters, digits and "-", ".", "_",
  // "~".
  return PercentEncode(s, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

// Returns nullopt when the dialog is dismissed or gives back an empty name; otherwise the chosen
// path, with the movie's own name offered first.
[[nodiscard]] std::optional<std::string> AskSaveName(const char* ext, const char* filter, const std::string& movie) {
  ui::FileDialogRequest r;
  r.save = true;
  r.defaultExt = ext;
  r.filter = filter;
  // The extension arrives without its dot, so one is prepended before it replaces the movie's
  // extension.
  r.fileName = ExportName(movie, (std::string(".") + ext).c_str());
  r.overwritePrompt = true;
  auto res = ui::FileDialog(r);
  if (!res || res->fileName.empty()) return std::nullopt;
  return res->fileName;
}

}  // namespace

const char* const MkPlayer::kFlashDownload = "https://ruffle.rs/#version=5,0,0,0";
const char* const MkPlayer::kFlashPlayerPage = "https://ruffle.rs/";

// Writes the page beside the movie: the escaped base name goes in the title, and the
// percent-encoded then HTML-escaped base name goes in the movie and src attributes.
bool MkPlayer::CreateHTML(const std::string& swfFile, int32_t width, int32_t height) {
  const std::string page = HtmlName(swfFile);
  const std::string n = HtmlEscape(qx::paths::BaseName(swfFile));
  const std::string url = HtmlEscape(UrlEncode(qx::paths::BaseName(swfFile)));
  char s[64];
  // Two ints take at most 11 characters each, so the text stays under 40 characters and fits the
  // 64-byte buffer.
  snprintf(s, sizeof s, "WIDTH=%d HEIGHT=%d", width, height);
  const std::string text =
      std::string("<HTML>\n<HEAD>\n<TITLE>") + n +
      "</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n<!-- URL's used in the movie-->\n<!-- text used in the movie-->\n"
      "<OBJECT classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\"\n codebase=\"" +
      kFlashDownload + "\"\n " + s + ">\n <PARAM NAME=movie VALUE=\"" + url +
      "\"> <PARAM NAME=quality VALUE=high> <PARAM NAME=bgcolor VALUE=#FFFFFF> <EMBED src=\"" + url +
      "\" quality=high bgcolor=#FFFFFF  " + s + " TYPE=\"application/x-shockwave-flash\" PLUGINSPAGE=\"" +
      kFlashPlayerPage + "\"></EMBED>\n</OBJECT>\n</BODY>\n</HTML>\n";
  FILE* f = fopen(page.c_str(), "wb");
  // The write fails if the file can't be opened or fewer bytes than the text are written.
  bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    // A file that was opened but not fully written or closed is removed; when the open itself
    // failed there is nothing to remove.
    if (f) unlink(page.c_str());
    LogError("%s Exit, failed FileCreate", QX_FUNC);
    return false;
  }
  return true;
}

bool MkPlayer::ExportAVI(Error* err) {
  // The flag is cleared first, so every early return below leaves it false.
  fExportCancelled = false;
  // Returns false without filling err when there is no player or export UI.
  if (!Player || !ExportUi) return false;
  engine::ZoFrameManager* fm = Player->GetFrameManager();
  const int32_t fps = fm->GetFramesPerSec();
  if (fm->GetNumFrames() <= 0) {
    LogInfo("%s Exit, no frames", QX_FUNC);
    return SetError(err, "the movie has no frames");
  }
  Player->StopPlay(true);
  int32_t w = 0, h = 0;
  // The options dialog starts from the clipping rectangle's size when playback is clipped, and
  // from the full screen size otherwise.
  if (Player->PlayClipped()) {
    const engine::TRect c = Player->GetMovie()->GetClippingRect();
    w = c.right - c.left, h = c.bottom - c.top;
  } else {
    const engine::TPoint s = Player->GetMovie()->GetScreenSize();
    w = s.x, h = s.y;
  }
  AviExportChoice ch;
  FindMp3Encoders();
  if (!ExportUi->AviOptions(w, h, fps, Mp3Encoders, fMp3Capture, &ch)) {
    LogInfo("%s Exit, cancelled", QX_FUNC);
    return Cancelled();
  }
  const auto file = AskSaveName("avi", "AVI files (*.avi)|*.avi", FileName);
  if (!file) return Cancelled();
  vfw::BitmapInfoHeader fmt;
  fmt.biWidth = ch.width;
  fmt.biHeight = ch.height;
  // Three bytes per pixel, so 640 x 480 gives 921600; the multiplication is done unsigned.
  fmt.biSizeImage = uint32_t(ch.width) * uint32_t(ch.height) * 3;
  vfw::COMPVARS cv;
  if (!ExportUi->ChooseCompressor(&fmt, &cv)) return Cancelled();
  host_->ProgressShow("Export to AVI...", true);
  if (ch.useFramesInfo) fm->CreateGroups();
  // The chosen codec id is passed only when compression is 2; every other compression passes 3.
  const int32_t codec = ch.compression == 2 ? ch.codecId : 3;
  const bool ok = Player->ExportToAVI(*file, host_->ProgressCallback(),
                                      {.compressor = &cv,
                                       .width = fmt.biWidth,
                                       .height = fmt.biHeight,
                                       .aviRate = ch.rate,
                                       .withSound = true,
                                       .soundFormat = ch.soundFormat,
                                       .compression = ch.compression,
                                       .codecId = codec,
                                       .bestFormat = ch.best,
                                       .useFramesInfo = ch.useFramesInfo},
                                      err);
  // ProgressClose reports whether cancel was pressed, and a cancelled export's partial file is
  // deleted.
  const bool cancelled = host_->ProgressClose();
  if (cancelled) unlink(file->c_str());
  LogInfo("%s Exit, %s", QX_FUNC, cancelled ? "cancelled" : ok ? "done" : "failed");
  fExportCancelled = cancelled;
  // True for both success and cancel; callers tell them apart through fExportCancelled.
  return ok || cancelled;
}

bool MkPlayer::ExportSWF(Error* err) {
  fExportCancelled = false;
  if (!Player || !ExportUi) return false;
  Player->StopPlay(true);
  // With clipped playback, answering No cancels, and Yes goes on to export the full-sized movie.
  if (Player->PlayClipped() &&
      ui::MessageBox("To export this movie as a clipped view, you must first make clipping permanent.\n"
                     "Do you want to continue and export the full-sized movie?",
                     "Export to flash", ui::Icon::Question, ui::Buttons::YesNo) == ui::Answer::No)
    return Cancelled();
  engine::ZoFrameManager* fm = Player->GetFrameManager();
  const int32_t fps = fm->GetFramesPerSec();
  if (fm->GetNumFrames() <= 0) {
    LogInfo("%s Exit, no frames", QX_FUNC);
    return SetError(err, "the movie has no frames");
  }
  FlashExportChoice ch;
  FindMp3Encoders();
  if (!ExportUi->FlashOptions(Player->CanExportToFLA(), Mp3Encoders, fMp3Capture, &ch)) return Cancelled();
  // FLA is used only when the user asked for it and the player still allows it.
  const bool fla = ch.fla && Player->CanExportToFLA();
  const auto file = fla ? AskSaveName("fla", "Shockwave source files (*.fla)|*.fla", FileName)
                        : AskSaveName("swf", "Shockwave files (*.swf)|*.swf", FileName);
  if (!file) return Cancelled();
  // The page name is derived before the page is written, so the cancel and failure paths can
  // delete it.
  const std::string page = HtmlName(*file);
  (void)CreateHTML(*file, nScreenWidth, nScreenHeight);  // logs its own failure; the movie is exported without the page
  std::vector<int32_t> map;
  // The duplicate search fills map, which is then handed to either exporter.
  if (ch.search) {
    host_->ProgressShow("Searching for duplicates...", true);
    int dups = 0, seen = 0;
    // False only when cancelled, which the progress window tells below.
    (void)Player->SearchDuplicates(BdmFileName, host_->ProgressCallback(), &dups, &seen, &map, true);
    if (host_->ProgressClose()) {
      // Nothing of a cancelled export stays, the page included.
      unlink(page.c_str());
      LogInfo("%s Exit, Cancel pressed", QX_FUNC);
      return Cancelled();
    }
  }
  host_->ProgressShow("Export to Flash...", true);
  const int32_t codec = ch.compression == 2 ? ch.codecId : 3;
  if (ch.useFramesInfo) fm->CreateGroups();
  bool ok = true;
  Error swfErr;
  if (fla) {
    // ExportToFLA's result isn't read; success is judged by whether the file now exists.
    Player->ExportToFLA(*file, host_->ProgressCallback(), fps, ch.search ? &map : nullptr, ch.useFramesInfo);
    ok = access(file->c_str(), F_OK) == 0;
  } else {
    int px = 0, py = 0;
    // The pause graphic and its position come back through px and py.
    const gdi::Image32* pause = PauseGraphics(px, py);
    ok = Player->ExportToSwf(*file, host_->ProgressCallback(),
                             {.frameRate = fps,
                              .compressionLevel = ch.level,
                              .withSound = true,
                              .soundFormat = ch.soundFormat,
                              .compression = ch.compression,
                              .codecId = codec,
                              .bestFormat = ch.best,
                              .duplicates = ch.search ? &map : nullptr,
                              .preview = ch.preview,
                              .previewThreshold = ch.previewThreshold,
                              .useFramesInfo = ch.useFramesInfo,
                              .pauseGraphic = pause,
                              .pauseX = px,
                              .pauseY = py},
                             &swfErr);
  }
  // The message is taken before the progress window closes.
  const std::string why = swfErr.Message();
  const bool cancelled = host_->ProgressClose();
  // On cancel or failure both the movie file and its HTML page are deleted.
  if (cancelled || !ok) {
    unlink(file->c_str());
    unlink(page.c_str());
  }
  LogInfo("%s Exit, %s", QX_FUNC, cancelled ? "cancelled" : ok ? "done" : why.c_str());
  // A cancel sets no error; a failure without a message gets one naming the file.
  if (!ok && !cancelled) SetError(err, why.empty() ? "unable to write " + *file : why);
  fExportCancelled = cancelled;
  return ok || cancelled;
}

}  // namespace qx::editor
