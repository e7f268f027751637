#include "tools/stereoconv/temporary_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace stereoconv {
namespace {

std::string systemError(int error) { return std::strerror(error); }

constexpr const char* kAlreadyExists = "already exists (use -y to overwrite)";

// Renames without replacing an existing target; falls back to link and
// unlink on file systems without RENAME_NOREPLACE.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  unlink(from.c_str());
  return 0;
}

// The longest file name the folder takes.
std::size_t longestName(const std::string& directory) {
  const long longest = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// The first `bytes` or fewer of `text`, not cutting a UTF-8 character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

} // namespace

std::string temporaryNameTemplate(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A leading dot marks a hidden name, not an extension.
  const std::size_t dot = base.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  std::string stem = hasExtension ? base.substr(0, dot) : base;
  std::string extension = hasExtension ? base.substr(dot) : "";

  const std::size_t added = std::strlen("." ".tmp-XXXXXX");
  const std::size_t longest = longestName(directory);
  if (added + stem.size() + extension.size() > longest) {
    // Without room for one byte of the stem the extension goes: the muxer
    // is chosen from the target's name, not the temporary one's.
    if (added + 1 + extension.size() > longest) {
      stem += extension;
      extension.clear();
    }
    stem = utf8Prefix(stem, longest - added - extension.size());
  }
  return directory + "." + stem + ".tmp-XXXXXX" + extension;
}

void requireSingleFileOutput(const std::string& target, const AVOutputFormat& format, bool stillImage) {
  if (stillImage || !(format.flags & AVFMT_NOFILE)) return;
  throw ToolError(target, std::string("unsupported output format (") + format.name +
                              " writes several files; write one file such as .mp4 or .ts and package that)");
}

TemporaryOutput::TemporaryOutput(std::string target, bool overwrite)
    : target_(std::move(target)), overwrite_(overwrite) {
  struct stat existing {};
  if (stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) throw ToolError(target_, "is a directory");
    // Renaming onto a device or a pipe would replace it, not write to it.
    if (!S_ISREG(existing.st_mode)) throw ToolError(target_, "is not a regular file");
    if (!overwrite_) throw ToolError(target_, kAlreadyExists);
  } else if (errno != ENOENT) {
    throw ToolError(target_, systemError(errno));
  } else if (!overwrite_ && lstat(target_.c_str(), &existing) == 0) {
    // The name is taken all the same: the rename at the end would meet it.
    throw ToolError(target_, "already exists as a symbolic link to a missing file (use -y to overwrite)");
  }

  const std::string name = temporaryNameTemplate(target_);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const std::size_t dot = name.rfind(".tmp-XXXXXX") + 11;
  const int fd = mkstemps(buffer.data(), static_cast<int>(name.size() - dot));
  if (fd < 0) throw ToolError(target_, "cannot create a temporary file beside it: " + systemError(errno));
  path_ = buffer.data();
  // mkstemps makes the file private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
}

TemporaryOutput::~TemporaryOutput() {
  if (!committed_) unlink(path_.c_str());
}

void TemporaryOutput::commit() {
  const int result = overwrite_ ? std::rename(path_.c_str(), target_.c_str()) : renameWithoutReplacing(path_, target_);
  if (result != 0) throw ToolError(target_, errno == EEXIST ? kAlreadyExists : systemError(errno));
  committed_ = true;
}

} // namespace stereoconv
