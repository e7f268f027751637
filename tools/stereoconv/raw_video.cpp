/*
 * Moves headerless frames between file descriptors and the converter's bitmaps with scatter/gather
 * calls. Reader and writer share one loop: list the rows still to transfer, wait for the
 * descriptor, transfer what it takes, then advance the list by that count. The wait is cut into
 * short polls, so a stalled pipe cannot keep the program from stopping.
 */
#include "tools/stereoconv/raw_video.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/interrupt.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

// How often a blocked read or write looks at the stop requests.
constexpr int kPollMilliseconds = 100;

// The picture rows of a bottom-up bitmap, top row first.
std::vector<iovec> topDownRows(std::vector<std::uint8_t>& bitmap, FrameSize size) {
  // The entries point into the bitmap, which must not be resized or freed while they are in use.
  std::vector<iovec> rows(static_cast<std::size_t>(size.height));
  for (int row = 0; row < size.height; ++row) rows[row] = {bitmapRow(bitmap, size, row), bitmapRowBytes(size)};
  return rows;
}

// Drops the first `bytes` of an iovec list.
void advance(std::vector<iovec>& rows, std::size_t& first, std::size_t bytes) {
  // A transfer may end inside a row. With rows of 12 bytes and 30 bytes done, two rows are
  // finished and the third keeps 6 bytes, its base moved on by 6. The count must not exceed what
  // the list still holds.
  while (bytes > 0) {
    const std::size_t step = std::min(bytes, rows[first].iov_len);
    rows[first].iov_base = static_cast<std::uint8_t*>(rows[first].iov_base) + step;
    rows[first].iov_len -= step;
    bytes -= step;
    if (rows[first].iov_len == 0) ++first;
  }
  while (first < rows.size() && rows[first].iov_len == 0) ++first;
}

// Waits until `fd` is ready for `events`; false when the loop was cancelled.
bool waitReady(int fd, short events, const std::atomic<bool>& cancelled) {
  for (;;) {
    // An interrupt leaves by exception, a cancel by the false result; both are looked at before
    // each poll, thus also after a timeout.
    throwIfInterrupted();
    if (cancelled) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, kPollMilliseconds);
    // A hang-up or error on the descriptor counts as ready too; the read or write that follows
    // then meets it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true; // let the read or write report it
  }
}

// readv and writev refuse lists longer than IOV_MAX, so a tall frame takes several calls.
int iovecBatch(std::size_t remaining) { return static_cast<int>(std::min<std::size_t>(remaining, IOV_MAX)); }

} // namespace

std::string rawStreamName(const std::string& path, bool output) {
  if (path == kStandardStream) return output ? "standard output" : "standard input";
  return path;
}

RawFrameReader::RawFrameReader(const std::string& path, FrameSize size) : name_(rawStreamName(path, false)), size_(size) {
  if (path == kStandardStream) {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ToolError(name_, std::strerror(errno));
    ownsFd_ = true;
  }
  // Pipes have no length and leave the count unset. The division drops a partial frame: 30 bytes
  // of 2x2 frames, 12 bytes each, count as 2.
  struct stat status {};
  if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
    frameCount_ = static_cast<long>(status.st_size / static_cast<off_t>(bitmapPixelBytes(size_)));
}

RawFrameReader::~RawFrameReader() {
  if (ownsFd_) close(fd_);
}

// Returns true only for a completely filled picture; on false the item may hold part of a frame.
bool RawFrameReader::next(MediaItem& item) {
  item.kind = MediaItem::Kind::Video;
  prepareBitmap(item.picture, size_);
  std::vector<iovec> rows = topDownRows(item.picture, size_);
  std::size_t got = 0;
  std::size_t first = 0;
  while (first < rows.size()) {
    if (!waitReady(fd_, POLLIN, cancelled_)) return false;
    const ssize_t count = readv(fd_, rows.data() + first, iovecBatch(rows.size() - first));
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw ToolError(name_, std::strerror(errno));
    }
    // End of input. At a frame boundary got is 0, so no warning follows.
    if (count == 0) {
      // The frames before are complete and go through as any others.
      incompleteBytes_ = got;
      return false;
    }
    got += static_cast<std::size_t>(count);
    advance(rows, first, static_cast<std::size_t>(count));
  }
  // Raw frames carry no timestamps.
  item.pts = 0;
  return true;
}

void RawFrameReader::warnAboutIncompleteFrame() const {
  // A cancelled read leaves the count at 0 as well, so it prints nothing.
  if (incompleteBytes_ == 0) return;
  std::fprintf(stderr, "stereoconv: %s: warning: ends inside a frame (%zu of %zu bytes of a %dx%d BGR24 frame); the incomplete frame is dropped\n",
               name_.c_str(), incompleteBytes_, bitmapPixelBytes(size_), size_.width, size_.height);
}

RawFrameWriter::RawFrameWriter(const std::string& path, const std::string& displayName) : name_(displayName) {
  if (path == kStandardStream) {
    fd_ = STDOUT_FILENO;
  } else {
    // Without O_CREAT a missing file is an error; existing content is cut off.
    fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw ToolError(name_, std::strerror(errno));
    ownsFd_ = true;
  }
}

RawFrameWriter::~RawFrameWriter() {
  if (ownsFd_) close(fd_);
}

void RawFrameWriter::write(MediaItem& item) {
  // Raw output has no place for other streams, so their items are dropped.
  if (item.kind != MediaItem::Kind::Video) return;
  const FrameSize size = bitmapSize(item.picture);
  std::vector<iovec> rows = topDownRows(item.picture, size);
  std::size_t first = 0;
  while (first < rows.size()) {
    if (!waitReady(fd_, POLLOUT, cancelled_)) return;
    const ssize_t count = writev(fd_, rows.data() + first, iovecBatch(rows.size() - first));
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw ToolError(name_, std::strerror(errno));
    }
    advance(rows, first, static_cast<std::size_t>(count));
  }
}

void RawFrameWriter::finish() {
  // Standard output is not this object's to close.
  if (!ownsFd_) return;
  const int result = close(fd_);
  // Cleared before the throw, or the destructor would close the descriptor a second time. Closing
  // here rather than there lets a late write error be reported.
  ownsFd_ = false;
  if (result != 0) throw ToolError(name_, std::strerror(errno));
}

} // namespace stereoconv
