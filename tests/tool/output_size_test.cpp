// The converted picture at other sizes: --size scales the whole picture, and
// the sbs-full formats put two full-width views side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/tool/tool_test_support.h"

namespace {

using namespace tooltest;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb; // top-down RGB24

  int at(int x, int y, int channel) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel]; }
};

Picture loadPicture(const std::string& path) {
  Picture picture;
  picture.rgb = firstPictureRgb(path, picture.width, picture.height);
  return picture;
}

// Box average over `fx` x `fy` pixels: a picture scaled down by whole factors.
Picture shrink(const Picture& source, int fx, int fy) {
  Picture result{source.width / fx, source.height / fy, {}};
  for (int y = 0; y < result.height; ++y)
    for (int x = 0; x < result.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < fy; ++dy)
          for (int dx = 0; dx < fx; ++dx) sum += source.at(x * fx + dx, y * fy + dy, c);
        result.rgb.push_back(static_cast<std::uint8_t>((sum + fx * fy / 2) / (fx * fy)));
      }
  return result;
}

Picture columns(const Picture& source, int first, int count) {
  Picture result{count, source.height, {}};
  for (int y = 0; y < source.height; ++y)
    for (int x = first; x < first + count; ++x)
      for (int c = 0; c < 3; ++c) result.rgb.push_back(static_cast<std::uint8_t>(source.at(x, y, c)));
  return result;
}

// Mean absolute difference per channel value over the columns [first, first + count).
double meanDifference(const Picture& a, const Picture& b, int first, int count) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return 1e9;
  long sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = first; x < first + count; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(a.at(x, y, c) - b.at(x, y, c));
  return static_cast<double>(sum) / (static_cast<double>(a.height) * count * 3);
}

class OutputSize : public ClipSuite<OutputSize> {
 public:
  static void makeClips() {
    // A detailed moving picture; the first frame is what a picture output keeps.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "3", "-c:v", "libx264", "-preset",
               "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p", clip("clip.mkv")});
  }

 protected:
  Picture convert(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"-y", clip("clip.mkv"), out.path(name)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramResult result = runTool(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    return loadPicture(out.path(name));
  }
};

TEST_F(OutputSize, SizeScalesTheWholeConvertedPicture) {
  struct Case {
    const char* format;
    const char* size;
    int width, height;
  };
  const Case cases[] = {
      {"red-cyan", "1280x360", 1280, 360},
      {"red-cyan", "320x180", 320, 180},
      {"red-cyan", "1280x720", 1280, 720},
      {"sbs", "1280x720", 1280, 720},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.format) + " " + test.size);
    const Picture same = convert("same.png", {"--format", test.format, "--depth", "0"});
    const Picture sized = convert("sized.png", {"--format", test.format, "--depth", "0", "--size", test.size});
    ASSERT_EQ(sized.width, test.width);
    ASSERT_EQ(sized.height, test.height);
    // Both at the smaller of the two sizes.
    const bool larger = sized.width > same.width;
    const Picture a = larger ? same : shrink(same, same.width / sized.width, same.height / sized.height);
    const Picture b = larger ? shrink(sized, sized.width / same.width, sized.height / same.height) : sized;
    EXPECT_LT(meanDifference(a, b, 0, a.width), 4.0);
    // The right edge is there too, not cut off or left empty.
    EXPECT_LT(meanDifference(a, b, a.width - 8, 8), 6.0);
  }
}

TEST_F(OutputSize, FullWidthSideBySideHoldsBothWholeViews) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "left eye left");
    const std::string half = swapped ? "sbs-swapped" : "sbs";
    const std::string full = swapped ? "sbs-full-swapped" : "sbs-full";
    const Picture halves = convert("half.png", {"--format", half});
    const Picture wide = convert("full.png", {"--format", full});
    ASSERT_EQ(halves.width, 640);
    ASSERT_EQ(wide.width, 1280);
    ASSERT_EQ(wide.height, 360);
    for (const int side : {0, 1}) {
      SCOPED_TRACE(side == 0 ? "left half" : "right half");
      const Picture view = shrink(columns(wide, side * 640, 640), 2, 1);
      const Picture halfView = columns(halves, side * 320, 320);
      EXPECT_LT(meanDifference(view, halfView, 0, 320), 6.0);
      EXPECT_LT(meanDifference(view, halfView, 312, 8), 8.0);
    }
  }
  // At depth 0 the views are the plain picture: each half of the full-width
  // frame shows the input picture up to its right edge.
  const Picture source = loadPicture(clip("clip.mkv"));
  const Picture flat = convert("flat-full.png", {"--format", "sbs-full", "--depth", "0"});
  ASSERT_EQ(flat.width, 1280);
  for (const int side : {0, 1}) {
    const Picture view = columns(flat, side * 640, 640);
    EXPECT_LT(meanDifference(view, source, 0, 640), 4.0);
    EXPECT_LT(meanDifference(view, source, 632, 8), 5.0);
  }
}

} // namespace
