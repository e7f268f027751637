// The tool's media path under libFuzzer: the bytes are a container file that
// the tool's reader opens, its converter converts and its writer muxes, the
// same conversion as for a file on disk. The input is a memfd, read through
// its /proc path; the output goes through the tool's temporary file into a
// folder in memory (tmpfs) where there is one.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <ze2Zez3OZarozo.h>

#include "tools/stereoconv/conversion.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/output_format.h"
#include "tools/stereoconv/stereo_layout.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace stereoconv;

// Pictures up to this many pixels: every iteration stays small, and larger
// ones go through the same code with more memory.
constexpr long kMaxFuzzPixels = 256 * 256;

// The output and the settings follow from the input's length, so one corpus
// reaches the video encoder, the MP4 muxer, the still-image writer and every
// output format, field and depth of the converter.
struct Output {
  const char* name;
  const char* preset; // the fastest, where the encoder has presets
};
constexpr Output kOutputs[] = {{"out.mkv", "ultrafast"}, {"out.mp4", "ultrafast"}, {"out.png", ""}};
constexpr int kFields[] = {ROVI3D_FIELD_NONE, ROVI3D_FIELD_1, ROVI3D_FIELD_2};

std::string outputFolder;

std::string makeOutputFolder() {
  const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "fuzz-tool-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void removeOutputFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(outputFolder, ignored);
}

// The input as a file only this process sees, in memory.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    for (std::size_t written = 0; written < size;) {
      const ssize_t count = write(fd_, data + written, size - written);
      if (count <= 0) std::abort();
      written += static_cast<std::size_t>(count);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

bool smallEnough(const std::string& input) {
  try {
    const MediaReader probe(input);
    return static_cast<long>(probe.size().width) * probe.size().height <= kMaxFuzzPixels;
  } catch (const ToolError&) {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  outputFolder = makeOutputFolder();
  std::atexit(removeOutputFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile input(data, size);
  if (!smallEnough(input.path())) return 0;
  const Output& output = kOutputs[size % 3];
  Options options;
  options.input = input.path();
  options.output = outputFolder + "/" + output.name;
  options.preset = output.preset;
  // Every format of the library and every layout made from its pair.
  const auto formats = outputFormats();
  const auto layouts = stereoLayouts();
  const std::size_t pick = size / 3 % (formats.size() + layouts.size());
  if (pick < formats.size()) {
    options.format = &formats[pick];
  } else {
    options.format = &layoutPairFormat();
    options.layout = &layouts[pick - formats.size()];
  }
  options.fieldMode = kFields[size / 9 % 3];
  options.depthPercent = static_cast<unsigned>(size / 27 % 101);
  options.overwrite = true;
  options.quiet = true;
  try {
    convertMediaFile(options, false);
  } catch (const ToolError&) {
    // Refusing a damaged file with a message is the tool's answer to it.
  }
  unlink(options.output.c_str());
  return 0;
}
