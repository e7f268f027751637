// The output is written to a hidden file beside the target, with the same
// extension so the muxer is chosen alike, and renamed onto the target only
// when complete; otherwise the file is removed.
#pragma once

#include <string>

namespace stereoconv {

// "dir/.name.tmp-XXXXXX.ext" for "dir/name.ext": the template mkstemps fills.
std::string temporaryNameTemplate(const std::string& target);

class TemporaryOutput {
 public:
  // Refuses a target that exists (unless `overwrite`) or is not a regular
  // file, then creates the temporary file. Throws ToolError.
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
