/*
 * Prints libav's log on stderr as whole lines, each with the tool's prefix, by gathering message
 * pieces in a buffer that logMutex guards together with the prefix.
 */
#include "tools/stereoconv/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace stereoconv {
namespace {

std::mutex logMutex;
std::string logPrefix;
// A message may arrive in pieces; a line is printed once it is complete.
std::string pendingLine;

void printLines() {
  std::size_t end;
  // Text after the last newline stays for the next message: "a" prints nothing until "b\n"
  // completes it as "ab".
  while ((end = pendingLine.find('\n')) != std::string::npos) {
    const std::string line = pendingLine.substr(0, end);
    pendingLine.erase(0, end + 1);
    if (!line.empty()) std::fprintf(stderr, "%s%s\n", logPrefix.c_str(), line.c_str());
  }
}

void logLine(void* object, int level, const char* format, va_list arguments) {
  // A custom callback receives messages of every level, so it must filter them itself.
  if (level > av_log_get_level()) return;
  char text[2048];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::lock_guard lock(logMutex);
  if (pendingLine.empty() && object) {
    const AVClass* objectClass = *static_cast<const AVClass* const*>(object);
    if (objectClass && objectClass->item_name) pendingLine = std::string(objectClass->item_name(object)) + ": ";
  }
  pendingLine += text;
  printLines();
}

} // namespace

void routeFfmpegLog(int level, const std::string& inputName) {
  {
    // Set before the callback is installed, so that its first line already has the prefix.
    std::lock_guard lock(logMutex);
    logPrefix = "stereoconv: " + inputName + ": ";
  }
  av_log_set_level(level);
  av_log_set_callback(&logLine);
}

} // namespace stereoconv
