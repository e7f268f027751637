// The tool's picture buffers under valgrind: FFmpeg's vector paths read and
// write past the end of a row, so every size and pixel format they meet must
// stay inside the buffers the tool hands them. The FFmpeg libraries are not
// built with the sanitizers, so only valgrind sees these accesses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/tool/tool_test_support.h"

namespace {

using tooltest::ScratchDir;

struct BoundsCase {
  int width;
  int height;
  const char* pixelFormat;
  const char* codec; // for the generated input, in Matroska
};

void PrintTo(const BoundsCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << " " << c.pixelFormat << " (" << c.codec << ")";
}

std::string caseName(const testing::TestParamInfo<BoundsCase>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" + info.param.pixelFormat;
}

class ToolBufferBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(ToolBufferBounds, NoInvalidReadOrWriteAtAnySizeOrPixelFormat) {
#if defined(STEREO_SANITIZED_BUILD) || !defined(VALGRIND_PROGRAM)
  GTEST_SKIP() << "needs valgrind and a build without sanitizers";
#else
  const BoundsCase& c = GetParam();
  ScratchDir dir;
  const std::string input = dir.path("in.mkv");
  // testsrc2 makes no picture narrower than its chroma; scale to any size.
  tooltest::runFfmpeg({"-f", "lavfi", "-i",
                       "testsrc2=size=64x64:rate=25,scale=" + std::to_string(c.width) + ":" + std::to_string(c.height),
                       "-frames:v", "2", "-c:v", c.codec, "-pix_fmt", c.pixelFormat, input});
  // Uninitialised reads inside libx264's assembly are its own business; the
  // test is about reads and writes outside a block.
  const tooltest::ProgramResult result =
      tooltest::runProgram({VALGRIND_PROGRAM, "-q", "--error-exitcode=99", "--undef-value-errors=no", STEREOCONV_PROGRAM,
                            "-y", "-q", input, dir.path("out.mp4")});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
#endif
}

std::vector<BoundsCase> boundsCases() {
  std::vector<BoundsCase> cases;
  // Widths around whole vectors (the remainders 8 to 15 of 16 among them)
  // and odd sizes, which are encoded one column or row larger.
  for (int width : {1, 2, 3, 7, 8, 10, 14, 15, 16, 17, 24, 30, 33})
    cases.push_back({width, width % 2 ? 9 : 6, "yuv420p", "ffv1"});
  cases.push_back({426, 240, "yuv420p", "ffv1"});
  cases.push_back({1080, 1080, "yuv420p", "libx264"});
  for (const char* format : {"yuv444p", "yuv420p10le", "gray"}) {
    cases.push_back({30, 17, format, "ffv1"});
    cases.push_back({427, 33, format, "ffv1"});
  }
  for (const char* format : {"rgb24", "pal8", "rgba"}) {
    cases.push_back({30, 17, format, "png"});
    cases.push_back({427, 33, format, "png"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SizesAndFormats, ToolBufferBounds, testing::ValuesIn(boundsCases()), caseName);

} // namespace
