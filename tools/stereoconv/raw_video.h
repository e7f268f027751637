// Raw mode: packed BGR24 frames, top row first, no header, on a pipe or in a
// file. The converter's bitmaps are bottom-up, so rows are flipped both ways
// (by the order of the row buffers handed to readv and writev, not by copies).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "tools/stereoconv/frame_loop.h"

namespace stereoconv {

// The name of a raw stream in messages.
std::string rawStreamName(const std::string& path, bool output);

class RawFrameReader : public FrameSource {
 public:
  // `path` is a file or "-" for standard input. Throws ToolError.
  RawFrameReader(const std::string& path, FrameSize size);
  ~RawFrameReader() override;
  RawFrameReader(const RawFrameReader&) = delete;
  RawFrameReader& operator=(const RawFrameReader&) = delete;

  // The number of frames when the input is a regular file.
  std::optional<long> frameCount() const { return frameCount_; }

  // Ends at the last complete frame; bytes after it are counted, not an error.
  bool next(MediaItem& item) override;
  void cancel() override { cancelled_ = true; }

  // After the run: a warning on stderr when the input ended inside a frame.
  void warnAboutIncompleteFrame() const;

 private:
  std::string name_;
  FrameSize size_;
  std::size_t incompleteBytes_ = 0;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::optional<long> frameCount_;
  std::atomic<bool> cancelled_{false};
};

class RawFrameWriter : public FrameSink {
 public:
  // `path` is a file (already created) or "-" for standard output. Throws ToolError.
  RawFrameWriter(const std::string& path, const std::string& displayName);
  ~RawFrameWriter() override;
  RawFrameWriter(const RawFrameWriter&) = delete;
  RawFrameWriter& operator=(const RawFrameWriter&) = delete;

  void write(MediaItem& item) override;
  void finish() override;
  void cancel() override { cancelled_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::atomic<bool> cancelled_{false};
};

} // namespace stereoconv
