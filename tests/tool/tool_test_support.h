// Helpers for the stereoconv tests: scratch folders, running programs with
// fixed arguments, generating clips with the ffmpeg tool and probing results
// with the FFmpeg libraries directly (not through the tool's own reader).
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tooltest {

// A fresh folder under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Every entry's name, hidden ones included, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

// A suite whose clips, made once by Suite::makeClips(), sit in one scratch
// folder for all its tests; each test writes into its own folder `out`.
template <class Suite>
class ClipSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new ScratchDir;
    Suite::makeClips();
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  static std::string clip(const std::string& name) { return clips_->path(name); }

  ScratchDir out;

 private:
  static inline ScratchDir* clips_ = nullptr;
};

struct ProgramResult {
  int exitStatus = -1; // -1 when ended by a signal
  std::string errorOutput;
};

struct Redirection {
  std::string standardInput;  // a file, or empty for /dev/null
  std::string standardOutput; // a file, or empty for /dev/null
};

// Starts the tool with these descriptors as its standard streams.
pid_t spawnTool(const std::vector<std::string>& arguments, int inputFd, int outputFd, int errorFd);
// Waits for a child: its exit status, or -1 when a signal ended it.
int waitForExit(pid_t child);

ProgramResult runProgram(const std::vector<std::string>& arguments, const Redirection& redirection = {});
ProgramResult runTool(const std::vector<std::string>& arguments, const Redirection& redirection = {});

// Runs the ffmpeg tool with these arguments after "-v error -y"; fails the
// test if it fails.
void runFfmpeg(const std::vector<std::string>& arguments);

// The standard output of the ffprobe tool run with "-v error" and these
// arguments; fails the test if it fails.
std::string runFfprobe(const std::vector<std::string>& arguments);

// Copies the streams of `input` into the MP4 file `output`, the video with the
// display matrix av_display_rotation_set makes of `degrees`, as phones store
// portrait clips.
void remuxWithRotation(const std::string& input, const std::string& output, double degrees);

// Expects ffprobe to show the stereo signalling of `path`'s video: the sample
// aspect ratio `aspect` ("2:1"), the stream side data `streamSideData` as it
// follows "side_data_type=Stereo 3D|" ("type=side by side|inverted=0"; empty:
// none), and the frame-packing side data on its frames or not.
void expectStereoSignalling(const std::string& path, const std::string& streamSideData, bool onFrames,
                            const std::string& aspect);

// A conversion to `format` written to `output`, and the signalling
// expectStereoSignalling should find in it.
struct StereoSignallingCase {
  const char* format;
  const char* output;
  const char* stream; // the stream's side data as ffprobe shows it; empty: none
  bool frames;        // the frame-packing SEI seen on the decoded frames
  const char* aspect; // the sample aspect ratio
};

struct MediaInfo {
  int width = 0;
  int height = 0;
  long videoFrames = 0; // packets of the video stream
  int frameRateNum = 0;
  int frameRateDen = 0;
  std::string videoCodec;
  std::string audioCodec; // empty without audio
  double audioSeconds = 0; // from the first audio packet to the end of the last
};
MediaInfo probeMedia(const std::string& path);

// The first picture of a file as top-down RGB24.
std::vector<std::uint8_t> firstPictureRgb(const std::string& path, int& width, int& height);

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFile(const std::string& path);
bool fileExists(const std::string& path);

} // namespace tooltest
