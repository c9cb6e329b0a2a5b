/*
 * Reads the uncompressed data of a file descriptor through a small state machine: kLook peeks at
 * the next two bytes and picks between inflating a gzip member and copying bytes as they are,
 * kInflate feeds zlib from the one input buffer until the member ends, kDirect copies, and kEnd or
 * kError stop the read. Fill keeps that buffer topped up within the input limit. SeekTo only
 * records a forward skip that the next Read discards, starting over from offset 0 for backward
 * seeks, except for a file that is not gzip, where it seeks the descriptor itself.
 */
#include "engine/format/gzreader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qx::engine {

namespace {
constexpr size_t kInBuffer = 256 * 1024;
}

GzReader::GzReader(int fd, int64_t inputLimit) : fd_(fd), inputLimit_(inputLimit), in_(kInBuffer) {}

GzReader::~GzReader() {
  if (zInit_) inflateEnd(&zs_);
}

// Moves the unread bytes to the buffer's front, then reads once into the free space. With a limit
// the request is clipped to what remains: limit 1000 with 900 read and 262144 free asks for 100
// bytes. A clipped request of 0 counts as end of file, so the limit ends input the way EOF does.
bool GzReader::Fill() {
  if (inEof_) return false;
  if (inPos_ > 0) {
    std::memmove(in_.data(), in_.data() + inPos_, inLen_ - inPos_);
    inLen_ -= inPos_;
    inPos_ = 0;
  }
  // A full buffer still holds unread bytes, so this is success without a read.
  if (inLen_ == in_.size()) return true;
  size_t want = in_.size() - inLen_;
  if (inputLimit_ >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), inputLimit_ - inputRead_));
  for (;;) {
    ssize_t n = want ? ::read(fd_, in_.data() + inLen_, want) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      inEof_ = true;
      return false;
    }
    inLen_ += static_cast<size_t>(n);
    inputRead_ += n;
    return true;
  }
}

bool GzReader::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    mode_ = kError;
    return false;
  }
  inPos_ = inLen_ = 0;
  inputRead_ = 0;
  inEof_ = false;
  anyMember_ = false;
  wholeDirect_ = false;
  mode_ = kLook;
  pos_ = 0;
  pendingSkip_ = 0;
  return true;
}

int64_t GzReader::SeekTo(int64_t target) {
  if (target < 0 || mode_ == kError) return -1;
  if (wholeDirect_) {
    // Not gzip: the file itself is the data.
    if (::lseek(fd_, target, SEEK_SET) < 0) return -1;
    inputRead_ = target;
    inPos_ = inLen_ = 0;
    inEof_ = false;
    mode_ = kDirect;
    pos_ = target;
    pendingSkip_ = 0;
    return target;
  }
  // Backward targets start over from the file's start; either way only the distance is recorded,
  // and the next Read pays for it.
  if (target < pos_ && !Rewind()) return -1;
  pendingSkip_ = target - pos_;
  return target;
}

int64_t GzReader::Read(uint8_t* out, int64_t count) {
  if (count < 0) return -1;
  // The recorded skip is read into a scratch buffer and dropped, 64 KiB at a time, before any of
  // the caller's bytes.
  while (pendingSkip_ > 0) {
    uint8_t scratch[64 * 1024];
    int64_t want = std::min<int64_t>(pendingSkip_, sizeof scratch);
    int64_t got = ReadNow(scratch, want);
    if (got < 0) return -1;
    pendingSkip_ -= got;
    if (got < want) {
      // Past the end: nothing more to read.
      pendingSkip_ = 0;
      return 0;
    }
  }
  return ReadNow(out, count);
}

int64_t GzReader::ReadNow(uint8_t* out, int64_t count) {
  int64_t produced = 0;
  while (produced < count) {
    switch (mode_) {
      case kLook: {
        // Two bytes are needed to recognise the gzip magic; the loop stops early when input runs
        // out.
        while (inLen_ - inPos_ < 2 && Fill()) {
        }
        size_t avail = inLen_ - inPos_;
        if (avail == 0) {
          mode_ = kEnd;
          break;
        }
        if (avail >= 2 && in_[inPos_] == 0x1F && in_[inPos_ + 1] == 0x8B) {
          // 15 + 16 makes zlib expect a gzip header and trailer; the reset reuses the state of an
          // earlier member.
          int r = zInit_ ? inflateReset2(&zs_, 15 + 16) : inflateInit2(&zs_, 15 + 16);
          if (r != Z_OK) {
            mode_ = kError;
            break;
          }
          zInit_ = true;
          anyMember_ = true;
          mode_ = kInflate;
        } else {
          // Not gzip: a whole plain file, or bytes after the last member.
          if (!anyMember_) wholeDirect_ = true;
          mode_ = kDirect;
        }
        break;
      }
      case kInflate: {
        if (inPos_ == inLen_ && !Fill()) {
          mode_ = kEnd;  // truncated member: keep what was inflated
          break;
        }
        zs_.next_in = in_.data() + inPos_;
        zs_.avail_in = static_cast<uInt>(inLen_ - inPos_);
        zs_.next_out = out + produced;
        zs_.avail_out = static_cast<uInt>(std::min<int64_t>(count - produced, UINT_MAX));
        uInt outBefore = zs_.avail_out;
        int r = inflate(&zs_, Z_NO_FLUSH);
        // Derived from what zlib left unconsumed, so after Z_STREAM_END the next member's bytes
        // stay in the buffer for kLook.
        inPos_ = inLen_ - zs_.avail_in;
        produced += outBefore - zs_.avail_out;
        if (r == Z_STREAM_END) {
          mode_ = kLook;
        } else if (r == Z_BUF_ERROR) {
          // No progress: needs input (loop fills) or the output is full.
          if (zs_.avail_in != 0 && zs_.avail_out != 0) mode_ = kError;
        } else if (r != Z_OK) {
          mode_ = kError;
        }
        break;
      }
      case kDirect: {
        if (inPos_ == inLen_ && !Fill()) {
          mode_ = kEnd;
          break;
        }
        size_t n = std::min<size_t>(inLen_ - inPos_, static_cast<size_t>(count - produced));
        std::memcpy(out + produced, in_.data() + inPos_, n);
        inPos_ += n;
        produced += static_cast<int64_t>(n);
        break;
      }
      // produced is added to pos_ once per call; on kError the bytes inflated before the damage
      // are returned first, and -1 comes only from a call that produced nothing.
      case kEnd:
        pos_ += produced;
        return produced;
      case kError:
        pos_ += produced;
        return produced ? produced : -1;
    }
  }
  pos_ += produced;
  return produced;
}

}  // namespace qx::engine
