// The output is written to a hidden file beside the target, with the same
// extension so the muxer is chosen alike, and renamed onto the target only
// when complete; otherwise the file is removed. Only outputs of one file fit
// this: muxers that write files of their own (HLS and DASH segments) are
// refused.
#pragma once

#include <string>

struct AVOutputFormat;

namespace stereoconv {

// "dir/.name.tmp-XXXXXX.ext" for "dir/name.ext": the template mkstemps fills.
// A name too long for that in its folder keeps as much of its start as fits
// (whole UTF-8 characters), and its extension where that fits too.
std::string temporaryNameTemplate(const std::string& target);

// Throws ToolError for a muxer that writes other files than the one named
// (segments and playlists under names of its own), which the temporary file
// cannot stand for. The image writer writes the one file of a still image.
void requireSingleFileOutput(const std::string& target, const AVOutputFormat& format, bool stillImage);

class TemporaryOutput {
 public:
  // Refuses a target that exists (unless `overwrite`; a symbolic link to a
  // missing file exists too) or is not a regular file, then creates the
  // temporary file. Throws ToolError.
  TemporaryOutput(std::string target, bool overwrite);
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

  // Moves the finished file onto the target. Without `overwrite` a target
  // that appeared meanwhile is not replaced. Throws ToolError.
  void commit();

 private:
  std::string target_;
  bool overwrite_;
  std::string path_;
  bool committed_ = false;
};

} // namespace stereoconv
