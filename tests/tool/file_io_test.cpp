/*
 * Exercises the bitmap layout, the raw-frame and media readers and writers, the temporary output
 * and the choice of an output format, mostly on tiny files in a ScratchDir. A reader fills a
 * MediaItem whose picture is a bottom-up blue-green-red bitmap, and a writer takes the same item,
 * so the tests can compare the stored bytes or a whole trip back to a file. A written file is read
 * only after finish(), and a TemporaryOutput reaches its target only through commit(). Failures
 * arrive as ToolError, with the cause in reason().
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tool/tool_test_support.h"
#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/media_writer.h"
#include "tools/stereoconv/raw_video.h"
#include "tools/stereoconv/temporary_output.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

using tooltest::fileExists;
using tooltest::readFile;
using tooltest::ScratchDir;
using tooltest::writeFile;

// Skips the header so that a test can spell out the pixels alone. The bitmap must hold at least
// kBitmapHeaderBytes bytes, or the first iterator would pass the end.
std::vector<std::uint8_t> pixelBytes(const std::vector<std::uint8_t>& bitmap) {
  return {bitmap.begin() + kBitmapHeaderBytes, bitmap.end()};
}

// Consecutive byte values make a misplaced row or byte show up in a comparison. The cast wraps
// past 255, so from + count should stay at 256 or below where values must be distinct.
std::vector<std::uint8_t> counting(int from, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(from + i));
  return bytes;
}

TEST(Bitmap, HeaderDescribesABottomUpTwentyFourBitPicture) {
  std::vector<std::uint8_t> bitmap;
  prepareBitmap(bitmap, {5, 3});
  // 5 pixels of 3 bytes make a 15-byte row, not padded to 16.
  ASSERT_EQ(bitmap.size(), 40u + 15 * 3);
  // The fields are little-endian: header size 40, width 5, height 3, one plane, 24 bits a pixel,
  // no compression, then 45 bytes of pixels (3 rows of 15). A positive height is what marks the
  // rows as bottom-up. The array's remaining bytes are zero because the initialiser stops early.
  const std::uint8_t expected[40] = {40, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 45};
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap.begin(), bitmap.begin() + 40), std::vector<std::uint8_t>(expected, expected + 40));
  EXPECT_EQ(bitmapSize(bitmap), (FrameSize{5, 3}));
  // The top picture row is the last stored row.
  EXPECT_EQ(bitmapRow(bitmap, {5, 3}, 0) - bitmap.data(), 40 + 2 * 15);
}

TEST(RawFrames, ReaderFlipsTopDownFramesIntoBitmapsAndWriterFlipsBack) {
  ScratchDir dir;
  // Two 3x2 frames: frame 1 is bytes 1..18 (top row 1..9, bottom row 10..18), frame 2 is 101..118.
  std::vector<std::uint8_t> raw = counting(1, 18);
  const std::vector<std::uint8_t> second = counting(101, 18);
  raw.insert(raw.end(), second.begin(), second.end());
  writeFile(dir.path("in.bgr"), raw);

  RawFrameReader reader(dir.path("in.bgr"), {3, 2});
  EXPECT_EQ(reader.frameCount(), 2);
  writeFile(dir.path("out.bgr"), {});
  RawFrameWriter writer(dir.path("out.bgr"), "out.bgr");
  MediaItem item;
  ASSERT_TRUE(reader.next(item));
  // Stored bottom-up: the bottom row (10..18) comes first.
  std::vector<std::uint8_t> expected = counting(10, 9);
  const std::vector<std::uint8_t> top = counting(1, 9);
  expected.insert(expected.end(), top.begin(), top.end());
  EXPECT_EQ(pixelBytes(item.picture), expected);
  EXPECT_EQ(bitmapSize(item.picture), (FrameSize{3, 2}));
  // One item carries both frames in turn, so the first must be written before next() fills the
  // item again.
  writer.write(item);
  ASSERT_TRUE(reader.next(item));
  writer.write(item);
  EXPECT_FALSE(reader.next(item));
  writer.finish();
  // The reader's flip and the writer's flip cancel out, so the output must equal the input byte
  // for byte, across both frames.
  EXPECT_EQ(readFile(dir.path("out.bgr")), raw);
}

TEST(RawFrames, AnInputEndingInsideAFrameEndsAfterTheLastCompleteOne) {
  ScratchDir dir;
  // A 3x2 frame takes 3 * 2 * 3 = 18 bytes, so these 25 bytes hold one frame and 7 bytes of a
  // second. The leftover counts as the end of the stream, not as an error.
  writeFile(dir.path("in.bgr"), counting(0, 18 + 7));
  RawFrameReader reader(dir.path("in.bgr"), {3, 2});
  MediaItem item;
  ASSERT_TRUE(reader.next(item));
  EXPECT_FALSE(reader.next(item));
}

TEST(RawFrames, AMissingInputFileIsNamed) {
  try {
    // The constructor itself must throw; reaching the line after it is the failure.
    RawFrameReader reader("/nonexistent/frames.bgr", {3, 2});
    ADD_FAILURE();
  } catch (const ToolError& error) {
    EXPECT_EQ(error.subject(), "/nonexistent/frames.bgr");
    EXPECT_EQ(error.reason(), "No such file or directory");
  }
}

// Fixes the umask at 022 so that the permissions a test expects do not depend on the shell that
// started it. The umask belongs to the whole process, so the old one is put back after each test.
class TemporaryOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { savedMask_ = umask(022); }
  void TearDown() override { umask(savedMask_); }
  ScratchDir dir;

 private:
  mode_t savedMask_ = 0;
};

TEST_F(TemporaryOutputTest, CommitMovesTheFileOnTheTargetWithTheUsualPermissions) {
  const std::string target = dir.path("out.mp4");
  {
    // The inner block makes the destructor run before the directory is listed, so leftovers from
    // either commit() or the destructor would be seen.
    TemporaryOutput output(target, false);
    // rfind(prefix, 0) can match only at the start, which makes it a starts-with test. The
    // temporary file must sit in the target's own directory, under a hidden name that keeps the
    // target's extension.
    EXPECT_EQ(output.path().rfind(dir.path(".out.tmp-"), 0), 0u) << output.path();
    EXPECT_EQ(output.path().substr(output.path().size() - 4), ".mp4");
    writeFile(output.path(), {1, 2, 3});
    output.commit();
  }
  // A single entry proves two things: the target is there and the temporary name is gone.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
  EXPECT_EQ(readFile(target), (std::vector<std::uint8_t>{1, 2, 3}));
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u); // 0666 under umask 022
}

TEST_F(TemporaryOutputTest, AnUncommittedFileIsRemoved) {
  {
    TemporaryOutput output(dir.path("out.mkv"), false);
    writeFile(output.path(), {1});
    // The one entry is the temporary file; the target must not appear before commit().
    EXPECT_EQ(dir.entries().size(), 1u);
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(TemporaryOutputTest, AnExistingTargetNeedsOverwrite) {
  const std::string target = dir.path("out.mp4");
  writeFile(target, {9});
  try {
    TemporaryOutput output(target, false);
    ADD_FAILURE();
  } catch (const ToolError& error) {
    EXPECT_EQ(error.reason(), "already exists (use -y to overwrite)");
  }
  // The refusal must leave no temporary file behind either.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
  {
    TemporaryOutput output(target, true);
    writeFile(output.path(), {7});
    output.commit();
  }
  EXPECT_EQ(readFile(target), std::vector<std::uint8_t>{7});
}

TEST_F(TemporaryOutputTest, ATargetThatAppearsMeanwhileIsNotReplaced) {
  const std::string target = dir.path("out.mp4");
  {
    TemporaryOutput output(target, false);
    writeFile(output.path(), {1});
    // Creates the target after the constructor found the name free. The commit has to notice this
    // by itself, since overwriting was not allowed, and must leave the newcomer's byte 2 in place.
    writeFile(target, {2});
    EXPECT_THROW(output.commit(), ToolError);
  }
  EXPECT_EQ(readFile(target), std::vector<std::uint8_t>{2});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

TEST_F(TemporaryOutputTest, TargetsThatAreNotRegularFilesAreRefused) {
  // dir.path("") names the scratch directory itself, and the last case has a parent directory that
  // does not exist.
  const std::pair<std::string, const char*> cases[] = {
      {dir.path(""), "is a directory"},
      {"/dev/null", "is not a regular file"},
      {dir.path("missing/out.mp4"), "cannot create a temporary file beside it"},
  };
  for (const auto& [target, reason] : cases) {
    try {
      // Overwriting is allowed here, so none of these refusals can come from the already-exists
      // check.
      TemporaryOutput output(target, true);
      ADD_FAILURE() << target;
    } catch (const ToolError& error) {
      // Only the start of the reason is compared, which lets it go on with further detail.
      EXPECT_EQ(error.reason().find(reason), 0u) << error.reason();
    }
  }
}

// A binary PPM: exact pixels the reader must decode without loss.
void writePpm(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  // For a 2x2 picture this gives "P6", "2 2" and "255" on lines of their own, 11 bytes, followed
  // by 12 bytes of pixels. A maximum of 255 means one byte a sample.
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  writeFile(path, bytes);
}

TEST(MediaReaderTest, DecodesAPictureIntoABottomUpBgrBitmap) {
  ScratchDir dir;
  // 2x2, top row red (255,0,0) and (1,2,3), bottom row green (0,255,0) and (4,5,6).
  writePpm(dir.path("in.ppm"), 2, 2, {255, 0, 0, 1, 2, 3, 0, 255, 0, 4, 5, 6});
  MediaReader reader(dir.path("in.ppm"));
  EXPECT_EQ(reader.size(), (FrameSize{2, 2}));
  EXPECT_EQ(reader.container().nb_streams, 1u);
  MediaItem item;
  ASSERT_TRUE(reader.next(item));
  ASSERT_EQ(item.kind, MediaItem::Kind::Video);
  // Stored bottom row first, blue-green-red byte order.
  EXPECT_EQ(pixelBytes(item.picture), (std::vector<std::uint8_t>{0, 255, 0, 6, 5, 4, 0, 0, 255, 3, 2, 1}));
  EXPECT_FALSE(reader.next(item));
}

TEST(MediaReaderTest, NamesLookingLikeUrlsAreLocalFiles) {
  ScratchDir dir;
  writePpm(dir.path("in.ppm"), 1, 1, {1, 2, 3});
  ASSERT_EQ(symlink(dir.path("in.ppm").c_str(), dir.path("pipe:0").c_str()), 0);
  // The names below must be relative, because a directory in front would hide the part that looks
  // like a URL scheme. The working directory is shared by the whole process, so it is saved here
  // and restored at the end.
  const std::string savedDirectory = std::filesystem::current_path();
  std::filesystem::current_path(dir.path(""));
  // As a URL, "pipe:0" would read standard input and "data:..." would decode
  // its own text; as file names one exists and the other does not.
  EXPECT_NO_THROW(MediaReader("pipe:0"));
  // An image name with a frame-number pattern in it is one file.
  ASSERT_EQ(symlink(dir.path("in.ppm").c_str(), dir.path("in%d.ppm").c_str()), 0);
  EXPECT_NO_THROW(MediaReader("in%d.ppm"));
  EXPECT_THROW(MediaReader("data:image/x-portable-pixmap;base64,UDYKMSAxCjI1NQoBAgM="), ToolError);
  std::filesystem::current_path(savedDirectory);
}

TEST(MediaWriterTest, StillImagesKeepEveryPixelAndTheOrientation) {
  ScratchDir dir;
  const FrameSize size{3, 2};
  MediaItem item;
  prepareBitmap(item.picture, size);
  // Top row (10,20,30) (40,50,60) (70,80,90) as RGB, bottom row (1,2,3) (4,5,6) (7,8,9).
  const std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // bitmapRow counts rows from the top of the picture, so no flip is needed here; only the colour
  // order is reversed. Row 0, x 1, c 0 takes rgb[(0 * 3 + 1) * 3 + 2] = rgb[5] = 60, the blue of
  // the second pixel.
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) bitmapRow(item.picture, size, row)[x * 3 + c] = rgb[(row * 3 + x) * 3 + (2 - c)];

  for (const char* name : {"out.png", "out.bmp", "out%d.png"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name);
    const OutputPlan plan = planOutput(path, nullptr);
    ASSERT_TRUE(plan.stillImage);
    {
      MediaWriter writer(path, name, plan, {size, {1, 25}, {25, 1}, {0, 1}, 20, "", {}}, nullptr);
      writer.write(item);
      writer.write(item); // a second frame does not make a second picture
      writer.finish();
    }
    int width = 0, height = 0;
    // PNG and BMP are lossless, so exact equality is fair; a JPEG could not be tested this way.
    EXPECT_EQ(tooltest::firstPictureRgb(path, width, height), rgb);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
  }
  // The pattern-looking name was written literally, not as out1.png.
  EXPECT_FALSE(fileExists(dir.path("out1.png")));
}

TEST(OutputPlanTest, ChoosesTheContainerByExtension) {
  // A null error means that the plan must succeed with the given stillImage. Otherwise error is
  // the start of the expected reason and stillImage is not looked at.
  struct Case {
    const char* name;
    bool stillImage;
    const char* error;
  };
  const Case cases[] = {
      {"a.mp4", false, nullptr}, {"a.MKV", false, nullptr}, {"a.png", true, nullptr}, {"a.jpg", true, nullptr},
      {"a.bmp", true, nullptr},  {"a.webm", false, nullptr}, {"a.xyz", false, "unsupported output format"},
      {"noextension", false, "unsupported output format"}, {"a.wav", false, "unsupported output format (wav holds no video)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.error) {
      try {
        planOutput(test.name, nullptr);
        ADD_FAILURE();
      } catch (const ToolError& error) {
        EXPECT_EQ(error.subject(), test.name);
        EXPECT_EQ(error.reason().find(test.error), 0u) << error.reason();
      }
    } else {
      EXPECT_EQ(planOutput(test.name, nullptr).stillImage, test.stillImage);
    }
  }
}

} // namespace
} // namespace stereoconv
