/*
 * Formats FFmpeg error codes; av_strerror writes a generic text even for unknown codes.
 */
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace stereoconv {

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

} // namespace stereoconv
