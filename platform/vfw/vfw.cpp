#include "platform/vfw/vfw.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/common/files.h"
#include "platform/ffmpeg/lazy.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace qx::vfw {

std::string FourCCText(uint32_t fcc) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((fcc >> (8 * i)) & 0xFF);
  return s;
}

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Known {
  const char* encoder;
  uint32_t fcc;
  const char* description;
  bool temporal;
  bool quality;
};

// The list order is the order the choice dialog shows.
const Known kKnown[] = {
    {"mpeg4", MakeFourCC('F', 'M', 'P', '4'), "MPEG-4 Part 2 (FMP4)", true, true},
    {"msmpeg4v2", MakeFourCC('M', 'P', '4', '2'), "Microsoft MPEG-4 Version 2 (MP42)", true, true},
    {"mjpeg", MakeFourCC('M', 'J', 'P', 'G'), "Motion JPEG (MJPG)", false, true},
    {"ffv1", MakeFourCC('F', 'F', 'V', '1'), "FFV1 Lossless (FFV1)", false, false},
    {"huffyuv", MakeFourCC('H', 'F', 'Y', 'U'), "Huffyuv Lossless (HFYU)", false, false},
    {"zmbv", MakeFourCC('Z', 'M', 'B', 'V'), "Zip Motion Blocks Video (ZMBV)", true, false},
    {"libx264", MakeFourCC('H', '2', '6', '4'), "H.264 (H264)", true, true},
    {"cinepak", MakeFourCC('c', 'v', 'i', 'd'), "Cinepak (cvid)", true, false},
    {"msvideo1", MakeFourCC('M', 'S', 'V', 'C'), "Microsoft Video 1 (MSVC)", true, false},
};

CompressorInfo InfoOf(const Known& k) {
  CompressorInfo i;
  i.fccHandler = k.fcc;
  i.description = k.description;
  i.encoder = k.encoder;
  i.temporal = k.temporal;
  i.quality = k.quality;
  i.defaultKeyFrameRate = k.temporal ? 15 : 0;
  i.defaultQuality = k.quality ? 7500 : 0;
  return i;
}

// The encoder's input format nearest to 24-bit RGB (lossless where the
// encoder takes RGB). H.264 is 4:2:0: the full-colour 4:4:4 profile that
// would be nearest is one that hardware decoders and most players cannot
// show.
AVPixelFormat InputFormat(const AVCodec* c) {
  if (c->id == AV_CODEC_ID_H264) return AV_PIX_FMT_YUV420P;
  if (!c->pix_fmts) return AV_PIX_FMT_BGR24;
  return QX_FF(avcodec_find_best_pix_fmt_of_list)(c->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

std::string AvError(int r) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  QX_FF(av_strerror)(r, buf, sizeof buf);
  return buf;
}

// The size the encoder codes: 4:2:0 H.264 has no odd sides, so an odd
// side grows by one pixel that repeats the last column or row.
void CodedSize(const CompressorInfo& info, int32_t* w, int32_t* h) {
  if (info.encoder != "libx264") return;
  *w += *w & 1;
  *h += *h & 1;
}

// Sets up and opens an encoder context.
AVCodecContext* OpenEncoder(const CompressorInfo& info, int32_t w, int32_t h, int32_t fps,
                            int32_t quality, int32_t keyEvery, Error* err) {
  const AVCodec* codec = QX_FF(avcodec_find_encoder_by_name)(info.encoder.c_str());
  if (!codec || w <= 0 || h <= 0) return nullptr;
  CodedSize(info, &w, &h);
  AVCodecContext* c = QX_FF(avcodec_alloc_context3)(codec);
  if (!c) return nullptr;
  c->width = w;
  c->height = h;
  c->time_base = AVRational{1, std::max(fps, 1)};
  c->framerate = AVRational{std::max(fps, 1), 1};
  c->pix_fmt = InputFormat(codec);
  c->max_b_frames = 0;  // AVI has no reordering
  c->codec_tag = info.fccHandler;
  c->thread_count = 1;
  if (codec->id == AV_CODEC_ID_MJPEG) c->color_range = AVCOL_RANGE_JPEG;
  if (keyEvery > 0) c->gop_size = keyEvery;
  if (info.quality && quality > 0) {
    const int q = std::clamp(quality, 1, 10000);
    if (info.encoder == "libx264") {
      // Constant rate factor 1 (quality 100) to 50. Factor 0 is another
      // mode, lossless, whose files are smaller than those of 1 to 16.
      QX_FF(av_opt_set_int)(c->priv_data, "crf", 1 + (10000 - q) * 50 / 10000, 0);
    } else {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * (2 + (10000 - q) * 29 / 10000);
    }
  }
  if (codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_MSMPEG4V2) {
    // Macroblocks chosen by squared error: by absolute error, a block that
    // did not change is coded again at every coarse quantiser (10 KB a
    // frame at 9 against 0.4 KB at 2), so that quality 75 gave a larger
    // file than 100.
    c->mb_cmp = FF_CMP_SSE;
  }
  if (info.encoder == "libx264") {
    QX_FF(av_opt_set)(c->priv_data, "preset", "veryfast", 0);
    QX_FF(av_opt_set)(c->priv_data, "tune", "zerolatency", 0);
    QX_FF(av_opt_set)(c->priv_data, "profile", "high", 0);
  }
  const int r = QX_FF(avcodec_open2)(c, codec, nullptr);
  if (r < 0) {
    SetError(err, AvError(r));
    QX_FF(avcodec_free_context)(&c);
    return nullptr;
  }
  return c;
}

}  // namespace

std::array<uint8_t, 40> BitmapInfoHeader::Bytes() const {
  std::array<uint8_t, 40> b{};
  Put32(&b[0], biSize);
  Put32(&b[4], uint32_t(biWidth));
  Put32(&b[8], uint32_t(biHeight));
  Put16(&b[12], biPlanes);
  Put16(&b[14], biBitCount);
  Put32(&b[16], biCompression);
  Put32(&b[20], biSizeImage);
  Put32(&b[24], uint32_t(biXPelsPerMeter));
  Put32(&b[28], uint32_t(biYPelsPerMeter));
  Put32(&b[32], biClrUsed);
  Put32(&b[36], biClrImportant);
  return b;
}

std::vector<CompressorInfo> InstalledCompressors() {
  if (!ffmpeg::Load()) return {};
  // Encoders report their settings on stderr; only errors matter here.
  QX_FF(av_log_set_level)(AV_LOG_ERROR);
  std::vector<CompressorInfo> out;
  for (const Known& k : kKnown)
    if (QX_FF(avcodec_find_encoder_by_name)(k.encoder)) out.push_back(InfoOf(k));
  return out;
}

// ------------------------------------------------------------ compressor

struct Compressor::State {
  AVCodecContext* ctx = nullptr;
  SwsContext* sws = nullptr;    // from 24-bit frames
  SwsContext* sws32 = nullptr;  // from 32-bit frames, made on first use
  AVFrame* frame = nullptr;     // a converted frame; its buffer is made on first use
  AVFrame* wrap = nullptr;      // the caller's 32-bit pixels, when the encoder takes them as they are
  AVPacket* pkt = nullptr;
  int32_t width = 0, height = 0;
  int64_t next = 0;
  bool direct = false;  // 32-bit frames go to the encoder unconverted
  bool held = false;    // the encoder holds a reference to the caller's pixels
  int64_t packets = 0;  // packets received
  std::vector<uint8_t> padded;  // a frame grown to the coded size
  ~State() {
    QX_FF(sws_freeContext)(sws);
    QX_FF(sws_freeContext)(sws32);
    QX_FF(av_frame_free)(&frame);
    QX_FF(av_frame_free)(&wrap);
    QX_FF(av_packet_free)(&pkt);
    QX_FF(avcodec_free_context)(&ctx);
  }
};

Compressor::~Compressor() = default;

std::unique_ptr<Compressor> Compressor::Open(uint32_t fccHandler) {
  if (!ffmpeg::Load()) return nullptr;
  for (const Known& k : kKnown) {
    if (k.fcc != fccHandler || !QX_FF(avcodec_find_encoder_by_name)(k.encoder)) continue;
    std::unique_ptr<Compressor> c(new Compressor());
    c->info_ = InfoOf(k);
    return c;
  }
  return nullptr;
}

bool Compressor::Query(const BitmapInfoHeader& in) const {
  if (in.biBitCount != 24 || in.biWidth <= 0 || in.biHeight <= 0) return false;
  AVCodecContext* c = OpenEncoder(info_, in.biWidth, in.biHeight, 25, -1, 0, nullptr);
  if (!c) return false;
  QX_FF(avcodec_free_context)(&c);
  return true;
}

bool Compressor::GetFormat(const BitmapInfoHeader& in, std::vector<uint8_t>* out) const {
  if (!out || !Query(in)) return false;
  BitmapInfoHeader h;
  h.biWidth = in.biWidth;
  h.biHeight = in.biHeight;
  CodedSize(info_, &h.biWidth, &h.biHeight);
  h.biBitCount = 24;
  h.biCompression = info_.fccHandler;
  h.biSizeImage = uint32_t(Dib24RowSize(h.biWidth)) * uint32_t(h.biHeight);
  const auto b = h.Bytes();
  out->assign(b.begin(), b.end());
  return true;
}

namespace {
// H.264's colour planes are its only halved ones that a viewer looks at
// closely (coloured text): they are filtered from every pixel, as ffmpeg
// converts, rather than taken from one pixel of each block.
int ChromaFlags(const AVCodecContext* ctx, int flags) {
  return ctx->codec_id == AV_CODEC_ID_H264 ? SWS_AREA | SWS_FULL_CHR_H_INP : flags;
}
}  // namespace

bool Compressor::SeqStart(const BitmapInfoHeader& in, int32_t quality, int32_t keyFrameEvery,
                          int32_t fps, Error* err) {
  SeqEnd();
  auto st = std::make_unique<State>();
  st->width = in.biWidth;
  st->height = in.biHeight;
  if (st->width <= 0 || st->height <= 0) return false;
  st->ctx = OpenEncoder(info_, st->width, st->height, fps, quality, keyFrameEvery, err);
  if (!st->ctx) return false;
  st->frame = QX_FF(av_frame_alloc)();
  st->wrap = QX_FF(av_frame_alloc)();
  st->pkt = QX_FF(av_packet_alloc)();
  if (!st->frame || !st->wrap || !st->pkt) return false;
  // No scaling, only the pixel format: without "accurate rounding" the
  // converter takes the fast path ffmpeg itself takes (RGB to 4:2:0 among
  // them); RGB to RGB stays exact.
  st->sws = QX_FF(sws_getContext)(st->ctx->width, st->ctx->height, AV_PIX_FMT_BGR24, st->ctx->width, st->ctx->height,
                           st->ctx->pix_fmt, ChromaFlags(st->ctx, SWS_POINT), nullptr, nullptr, nullptr);
  if (!st->sws) return false;
  // FFV1 takes 32-bit pixels and reads only the frame in hand (a later
  // frame carries over the coder's state, not pixels): it reads the
  // caller's frame in place, with no copy of a whole frame per frame.
  st->direct = st->ctx->pix_fmt == AV_PIX_FMT_BGR0 && st->ctx->codec_id == AV_CODEC_ID_FFV1;
  st_ = std::move(st);
  return true;
}

namespace {
bool Drain(AVCodecContext* ctx, AVPacket* pkt, std::vector<Packet>* out) {
  for (;;) {
    const int r = QX_FF(avcodec_receive_packet)(ctx, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    Packet p;
    p.data.assign(pkt->data, pkt->data + pkt->size);
    p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    p.frame = pkt->pts;
    out->push_back(std::move(p));
    QX_FF(av_packet_unref)(pkt);
  }
}
}  // namespace

namespace {
// The converted frame, writable. A frame the encoder still holds gets a new
// buffer; its old contents are not copied over (av_frame_make_writable
// would), every row is rewritten.
[[nodiscard]] bool WritableFrame(AVFrame* f, const AVCodecContext* ctx) {
  if (f->buf[0] && QX_FF(av_frame_is_writable)(f)) return true;
  QX_FF(av_frame_unref)(f);
  f->format = ctx->pix_fmt;
  f->width = ctx->width;
  f->height = ctx->height;
  return QX_FF(av_frame_get_buffer)(f, 0) >= 0;
}

// FFV1 takes its packet buffer once, at the first frame, for the worst
// case: 148 bytes a pixel and 16 KB (libavcodec 59), 300 MB at 1080p. The
// library's reusable buffer adds a sixteenth on top for growth that never
// comes, 19 MB more at 1080p. A cap on any one allocation at exactly the
// request, while the first frame is encoded, keeps the extra away; only
// for the version whose request is known, and only for requests of 64 MB
// and more, so that no other allocation of the moment meets the cap.
size_t Ffv1FirstFrameCap(const AVCodecContext* ctx, int64_t pts) {
  if (pts != 0 || ctx->codec_id != AV_CODEC_ID_FFV1 || (QX_FF(avcodec_version)() >> 16) != 59) return 0;
  const size_t request = 16384 + size_t(ctx->width) * size_t(ctx->height) * 148 + AV_INPUT_BUFFER_PADDING_SIZE;
  return request >= (size_t(64) << 20) ? request : 0;
}

// A top-down copy of rows of `bpp`-byte pixels grown to the coded size
// (see CodedSize): each row's last pixel and the last row repeated. The
// picture then goes through the converter whole, so that every block of
// the halved colour planes covers the same pixels as in an even picture.
const uint8_t* PadToCodedSize(const uint8_t* first, int stride, int32_t w, int32_t h, int bpp, int32_t cw,
                              int32_t ch, std::vector<uint8_t>* buf) {
  const size_t row = size_t(cw) * bpp;
  buf->resize(row * size_t(ch));
  for (int32_t y = 0; y < ch; ++y) {
    const uint8_t* src = first + ptrdiff_t(std::min(y, h - 1)) * stride;
    uint8_t* dst = buf->data() + row * size_t(y);
    std::memcpy(dst, src, size_t(w) * bpp);
    for (int32_t x = w; x < cw; ++x) std::memcpy(dst + size_t(x) * bpp, src + size_t(w - 1) * bpp, size_t(bpp));
  }
  return buf->data();
}

bool Send(AVCodecContext* ctx, AVFrame* f, int64_t pts, AVPacket* pkt, std::vector<Packet>* out) {
  f->pts = pts;
  // With a fixed quantiser the encoders take each frame's own quality and
  // ignore the context's.
  f->quality = ctx->global_quality;
  const size_t cap = Ffv1FirstFrameCap(ctx, pts);
  if (cap) QX_FF(av_max_alloc)(cap);
  const int sent = QX_FF(avcodec_send_frame)(ctx, f);
  if (cap) QX_FF(av_max_alloc)(INT_MAX);  // the library's own limit
  if (sent < 0) return false;
  return Drain(ctx, pkt, out);
}
}  // namespace

bool Compressor::Compress(const uint8_t* dib, std::vector<Packet>* out) {
  if (!st_ || !st_->ctx || !dib || !out) return false;
  const int row = Dib24RowSize(st_->width);
  if (!WritableFrame(st_->frame, st_->ctx)) return false;
  // Bottom-up rows: start at the last row and step backwards.
  const uint8_t* src[1] = {dib + size_t(row) * size_t(st_->height - 1)};
  int stride[1] = {-row};
  const int32_t cw = st_->ctx->width, ch = st_->ctx->height;
  if (cw != st_->width || ch != st_->height) {
    src[0] = PadToCodedSize(src[0], stride[0], st_->width, st_->height, 3, cw, ch, &st_->padded);
    stride[0] = 3 * cw;
  }
  QX_FF(sws_scale)(st_->sws, src, stride, 0, ch, st_->frame->data, st_->frame->linesize);
  return Send(st_->ctx, st_->frame, st_->next++, st_->pkt, out);
}

bool Compressor::Compress32(const uint8_t* pixels, int32_t stride, std::vector<Packet>* out) {
  if (!st_ || !st_->ctx || !pixels || !out || stride < 4 * st_->width) return false;
  if (st_->direct) {
    // A reference the encoder may take; it says when the last one goes.
    // The rows may lie inside a wider picture: the buffer ends with the last row's pixels.
    AVBufferRef* buf = QX_FF(av_buffer_create)(
        const_cast<uint8_t*>(pixels), size_t(stride) * size_t(st_->height - 1) + 4 * size_t(st_->width),
        [](void* held, uint8_t*) { *static_cast<bool*>(held) = false; }, &st_->held, AV_BUFFER_FLAG_READONLY);
    if (!buf) return false;
    st_->held = true;
    AVFrame* f = st_->wrap;
    f->format = st_->ctx->pix_fmt;
    f->width = st_->width;
    f->height = st_->height;
    f->buf[0] = buf;
    f->data[0] = const_cast<uint8_t*>(pixels);
    f->linesize[0] = stride;
    const size_t before = out->size();
    const bool ok = Send(st_->ctx, f, st_->next++, st_->pkt, out);
    QX_FF(av_frame_unref)(f);
    st_->packets += int64_t(out->size() - before);
    // The encoder may keep its reference until the next frame comes; one
    // packet out for every frame in means it has read them all. Anything
    // else would read the pixels after the caller has drawn over them.
    return ok && (!st_->held || st_->packets == st_->next);
  }
  if (!st_->sws32) {
    // Chroma from every pixel of the row, then one of each two taken: the
    // converter's quick path from 32-bit RGB, as cheap as ffmpeg's from
    // 24-bit and sampling chroma as that does.
    st_->sws32 = QX_FF(sws_getContext)(st_->ctx->width, st_->ctx->height, AV_PIX_FMT_BGR0, st_->ctx->width,
                                st_->ctx->height,
                                st_->ctx->pix_fmt, ChromaFlags(st_->ctx, SWS_POINT | SWS_FULL_CHR_H_INP), nullptr,
                                nullptr, nullptr);
    if (!st_->sws32) return false;
  }
  if (!WritableFrame(st_->frame, st_->ctx)) return false;
  const uint8_t* src[1] = {pixels};
  int strides[1] = {stride};
  const int32_t cw = st_->ctx->width, ch = st_->ctx->height;
  if (cw != st_->width || ch != st_->height) {
    src[0] = PadToCodedSize(pixels, stride, st_->width, st_->height, 4, cw, ch, &st_->padded);
    strides[0] = 4 * cw;
  }
  QX_FF(sws_scale)(st_->sws32, src, strides, 0, ch, st_->frame->data, st_->frame->linesize);
  return Send(st_->ctx, st_->frame, st_->next++, st_->pkt, out);
}

bool Compressor::Flush(std::vector<Packet>* out) {
  if (!st_ || !st_->ctx || !out) return false;
  if (QX_FF(avcodec_send_frame)(st_->ctx, nullptr) < 0) return false;
  return Drain(st_->ctx, st_->pkt, out);
}

void Compressor::SeqEnd() { st_.reset(); }

std::vector<uint8_t> Dib24TopDown(const uint8_t* dib, int32_t width, int32_t height) {
  const size_t row = size_t(Dib24RowSize(width));
  std::vector<uint8_t> out(row * size_t(std::max(height, 0)));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t(y) * row, dib + size_t(height - 1 - y) * row, row);
  return out;
}

void ICCompressorFree(COMPVARS* cv) {
  if (!cv) return;
  if (cv->hic) cv->hic->SeqEnd();
  cv->hic.reset();
}

// ------------------------------------------------------------ AVI writer

namespace {

// FFmpeg's AVI writer times MP3 per MP3 frame and writes the frame's sample
// count as the block alignment; our MP3 stream is a constant-rate byte
// stream (chunks of many frames at byte positions). Its header is set to
// count bytes after the writer is done: scale 1, rate = bytes per second,
// sample size 1, and block alignment 1 in the wave format. The length it
// wrote already counts bytes.
bool SetByteStreamHeader(const std::string& file, uint32_t bytesPerSec) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> h(65536);
  const ssize_t got = ::pread(fd, h.data(), h.size(), 0);
  bool ok = false;
  if (got > 12) {
    h.resize(size_t(got));
    // The audio stream's strh and the strf after it, inside hdrl.
    size_t strh = std::string::npos;
    for (size_t o = 12; o + 8 <= h.size();) {
      const uint32_t size = Get32(&h[o + 4]);
      if (std::memcmp(&h[o], "LIST", 4) == 0) {
        if (o + 12 <= h.size() && std::memcmp(&h[o + 8], "movi", 4) == 0) break;
        o += 12;  // into the list
        continue;
      }
      if (std::memcmp(&h[o], "strh", 4) == 0 && size >= 48 && o + 8 + 48 <= h.size() &&
          std::memcmp(&h[o + 8], "auds", 4) == 0)
        strh = o;
      if (std::memcmp(&h[o], "strf", 4) == 0 && strh != std::string::npos && size >= 16 &&
          o + 8 + 16 <= h.size()) {
        uint8_t* sh = &h[strh + 8];
        Put32(sh + 20, 1);            // scale
        Put32(sh + 24, bytesPerSec);  // rate
        Put32(sh + 44, 1);            // sample size
        Put16(&h[o + 8 + 12], 1);     // block alignment
        ok = PWriteAll(fd, sh, 48, int64_t(strh + 8)) && PWriteAll(fd, &h[o + 8], 16, int64_t(o + 8));
        break;
      }
      o += 8 + size + (size & 1);
    }
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

struct AviWriter::State {
  std::string fileName;
  std::unique_ptr<AtomicFile> file;  // the temporary name written to
  uint32_t byteStreamRate = 0;  // MP3: bytes per second
  AVFormatContext* fmt = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVPacket* pkt = nullptr;
  bool headerWritten = false;
  bool opened = false;
  ~State() {
    if (fmt && opened) QX_FF(avio_closep)(&fmt->pb);
    QX_FF(avformat_free_context)(fmt);
    QX_FF(av_packet_free)(&pkt);
  }
};

AviWriter::AviWriter() = default;
AviWriter::~AviWriter() { Discard(); }

bool AviWriter::Open(const std::string& fileName) {
  if (!ffmpeg::Load()) {
    st_.reset();
    failed_ = true;
    error_ = "FFmpeg's libraries cannot be opened: " + ffmpeg::LoadError();
    return false;
  }
  st_ = std::make_unique<State>();
  failed_ = false;
  if (QX_FF(avformat_alloc_output_context2)(&st_->fmt, nullptr, "avi", fileName.c_str()) < 0 || !st_->fmt) {
    failed_ = true;
    error_ = "unable to set up the AVI writer";
    return false;
  }
  st_->fileName = fileName;
  st_->pkt = QX_FF(av_packet_alloc)();
  qx::Error err;
  st_->file = std::make_unique<AtomicFile>(fileName, FileMode::kKeepOrUmask, &err);
  if (!st_->file->IsOpen()) {
    failed_ = true;
    error_ = "unable to create " + fileName + ": " + qx::Error{"", err.sysErrno ? err.sysErrno : EIO}.Message();
    return false;
  }
  if (const int r = QX_FF(avio_open)(&st_->fmt->pb, st_->file->Path().c_str(), AVIO_FLAG_WRITE); r < 0) {
    failed_ = true;
    error_ = "unable to create " + fileName + ": " + AvError(r);
    return false;
  }
  st_->opened = true;
  return true;
}

bool AviWriter::AddVideoStream(const Compressor* compressor, int32_t width, int32_t height,
                               int32_t fps) {
  if (!st_ || !st_->fmt || st_->headerWritten) return false;
  AVStream* s = QX_FF(avformat_new_stream)(st_->fmt, nullptr);
  if (!s) return false;
  s->time_base = AVRational{1, std::max(fps, 1)};
  s->avg_frame_rate = AVRational{std::max(fps, 1), 1};
  s->r_frame_rate = s->avg_frame_rate;
  const bool coded = compressor && compressor->st_ && compressor->st_->ctx;
  if (coded) {
    if (QX_FF(avcodec_parameters_from_context)(s->codecpar, compressor->st_->ctx) < 0) return false;
    s->codecpar->codec_tag = compressor->Info().fccHandler;
  } else {
    s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    s->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    s->codecpar->codec_tag = 0;
    s->codecpar->format = AV_PIX_FMT_BGR24;
    s->codecpar->bits_per_coded_sample = 24;
    s->codecpar->width = width;
    s->codecpar->height = height;
  }
  st_->video = s;
  return true;
}

bool AviWriter::AddAudioStream(const AudioFormat& f) {
  if (!st_ || !st_->fmt || st_->headerWritten || f.samplesPerSec == 0 || f.channels == 0) return false;
  AVStream* s = QX_FF(avformat_new_stream)(st_->fmt, nullptr);
  if (!s) return false;
  AVCodecParameters* p = s->codecpar;
  p->codec_type = AVMEDIA_TYPE_AUDIO;
  p->sample_rate = int(f.samplesPerSec);
  QX_FF(av_channel_layout_default)(&p->ch_layout, f.channels);
  p->block_align = f.blockAlign;
  if (f.formatTag == 0x55) {
    p->codec_id = AV_CODEC_ID_MP3;
    p->frame_size = 0;
    p->bit_rate = int64_t(f.avgBytesPerSec) * 8;
    p->block_align = 1;  // the writer then counts the stream's length in bytes
    st_->byteStreamRate = f.avgBytesPerSec;
  } else {
    p->codec_id = f.bitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
    p->bits_per_coded_sample = f.bitsPerSample;
    p->bit_rate = int64_t(f.avgBytesPerSec) * 8;
  }
  s->time_base = AVRational{1, int(f.samplesPerSec)};
  st_->audio = s;
  return true;
}

bool AviWriter::Begin() {
  if (!st_ || !st_->fmt || failed_) return false;
  if (QX_FF(avformat_write_header)(st_->fmt, nullptr) < 0) {
    failed_ = true;
    error_ = "unable to write the AVI header";
    return false;
  }
  st_->headerWritten = true;
  return true;
}

bool AviWriter::WriteVideo(const Packet& p) {
  if (!st_ || !st_->headerWritten || !st_->video || failed_) return false;
  AVPacket* pkt = st_->pkt;
  QX_FF(av_packet_unref)(pkt);
  if (QX_FF(av_new_packet)(pkt, int(p.data.size())) < 0) return failed_ = true, false;
  if (!p.data.empty()) std::memcpy(pkt->data, p.data.data(), p.data.size());
  pkt->stream_index = st_->video->index;
  pkt->pts = pkt->dts = QX_FF(av_rescale_q)(p.frame, st_->video->time_base, st_->video->time_base);
  pkt->duration = 1;
  if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
  if (QX_FF(av_write_frame)(st_->fmt, pkt) < 0 || st_->fmt->pb->error < 0) {
    failed_ = true;
    error_ = "unable to write a video frame: " + AvError(st_->fmt->pb->error ? st_->fmt->pb->error : AVERROR(EIO));
    return false;
  }
  return true;
}

bool AviWriter::WriteAudio(const uint8_t* data, size_t n, int64_t pos, int64_t count) {
  if (!st_ || !st_->headerWritten || !st_->audio || failed_ || !data || n == 0) return false;
  AVPacket* pkt = st_->pkt;
  QX_FF(av_packet_unref)(pkt);
  if (QX_FF(av_new_packet)(pkt, int(n)) < 0) return failed_ = true, false;
  std::memcpy(pkt->data, data, n);
  pkt->stream_index = st_->audio->index;
  pkt->pts = pkt->dts = pos;
  pkt->duration = count;
  pkt->flags |= AV_PKT_FLAG_KEY;
  // The caller interleaves; FFmpeg's interleaving would read MP3 byte
  // positions as frames.
  if (QX_FF(av_write_frame)(st_->fmt, pkt) < 0 || st_->fmt->pb->error < 0) {
    failed_ = true;
    error_ = "unable to write the sound: " + AvError(st_->fmt->pb->error ? st_->fmt->pb->error : AVERROR(EIO));
    return false;
  }
  return true;
}

bool AviWriter::Close() {
  if (!st_) return !failed_;
  if (st_->headerWritten) {
    if (QX_FF(av_write_trailer)(st_->fmt) < 0) failed_ = true;
    st_->headerWritten = false;
  }
  if (st_->opened) {
    QX_FF(avio_flush)(st_->fmt->pb);
    if (st_->fmt->pb->error < 0 && !failed_) {
      failed_ = true;
      error_ = "unable to finish the AVI file: " + AvError(st_->fmt->pb->error);
    }
    if (QX_FF(avio_closep)(&st_->fmt->pb) < 0) failed_ = true;
    st_->opened = false;
    if (!failed_ && st_->byteStreamRate && !SetByteStreamHeader(st_->file->Path(), st_->byteStreamRate)) {
      failed_ = true;
      error_ = "unable to finish the sound stream's header";
    }
    qx::Error err;
    if (!failed_ && !st_->file->Commit(&err)) {
      failed_ = true;
      error_ = "unable to finish the AVI file: " + qx::Error{"", err.sysErrno ? err.sysErrno : EIO}.Message();
    }
  }
  if (failed_ && error_.empty()) error_ = "unable to finish the AVI file";
  st_.reset();  // an uncommitted file goes with it
  return !failed_;
}

void AviWriter::Discard() {
  if (!st_) return;
  if (st_->opened) QX_FF(avio_closep)(&st_->fmt->pb);
  st_->opened = false;
  st_->headerWritten = false;
  st_.reset();
}

}  // namespace qx::vfw
