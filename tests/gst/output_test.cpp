// The element's output bytes against the library's own output for the same
// frames through the same sequence of converters.
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <ze2Zez3OZarozo.h>

#include "tests/gst/element_fixture.h"

namespace gsttest {
namespace {

// The name goes to the element's format property, the mode and the factor to the library. Both sbs
// and sbs-full use the same library mode and differ only in the output width asked for: a 64-pixel
// frame gives 64 pixels with factor 1 and 128 with factor 2.
struct Format {
  const char* name;
  int outputMode;
  int widthFactor;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages in
// place of the struct's raw bytes.
void PrintTo(const Format& c, std::ostream* out) { *out << c.name; }


const Format kFormats[] = {
    {"red-cyan", ROVI3D_OUTPUT_RED_CYAN, 1},
    {"sbs", ROVI3D_OUTPUT_SIDE_BY_SIDE, 1},
    {"sbs-swapped", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, 1},
    {"sbs-full", ROVI3D_OUTPUT_SIDE_BY_SIDE, 2},
    {"sbs-full-swapped", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, 2},
};

// One step of a stream: a frame of this size, a flushing seek, or a new depth.
struct Frame {
  int width, height;
};
struct Seek {};
struct Depth {
  unsigned int percent;
};
using Step = std::variant<Frame, Seek, Depth>;

// The stream every format is tested with: a size change (a width whose rows
// GStreamer pads to a multiple of 4 bytes), a seek, then a depth change.
const std::vector<Step> kStream = {
    Frame{64, 48}, Frame{64, 48}, Frame{64, 48}, Frame{64, 48}, Frame{50, 36}, Frame{50, 36}, Frame{50, 36},
    Seek{},        Frame{50, 36}, Frame{50, 36}, Depth{40},     Frame{50, 36}, Frame{50, 36},
};

// What the library gives for the stream; `forgetsAtSeek` false pairs the
// first frame after the seek with the last one before it.
std::vector<Picture> libraryOutput(const Format& format, bool forgetsAtSeek) {
  std::vector<Picture> outputs;
  unsigned int depth = 100;
  // Held in an optional because the converter can be neither copied nor assigned: emplace destroys
  // the old one and builds a new one that has seen no frames.
  std::optional<LibraryConverter> converter;
  converter.emplace(format.outputMode, ROVI3D_FIELD_NONE, depth);
  // Counts frames only, and runs on across seeks and depth changes, so the picture keeps panning.
  // The test's own loop must number its frames the same way, or the two sides would convert
  // different pictures.
  int frame = 0;
  for (const Step& step : kStream) {
    if (const auto* size = std::get_if<Frame>(&step)) {
      outputs.push_back(converter->convert(panningPicture(size->width, size->height, frame++),
                                           size->width * format.widthFactor, size->height));
    } else if (std::holds_alternative<Seek>(step)) {
      if (forgetsAtSeek) converter.emplace(format.outputMode, ROVI3D_FIELD_NONE, depth);
    } else {
      depth = std::get<Depth>(step).percent;
      // A new depth starts a fresh converter whatever forgetsAtSeek says, so the element is
      // expected to drop its earlier frame here too. A size change, by contrast, stays with the
      // same converter.
      converter.emplace(format.outputMode, ROVI3D_FIELD_NONE, depth);
    }
  }
  return outputs;
}

class ElementOutput : public ::testing::TestWithParam<Format> {};

// Both sides walk kStream and yield one picture per Frame step, eleven in all. The second library
// run, which remembers across the seek, must differ from the first; otherwise an element that kept
// its old frame after a seek would pass unnoticed.
TEST_P(ElementOutput, EqualsTheLibrarysOutputThroughSizeChangeSeekAndDepthChange) {
  const Format& format = GetParam();
  const std::vector<Picture> expected = libraryOutput(format, true);
  // The frames are such that pairing across the seek would show.
  ASSERT_NE(expected, libraryOutput(format, false));

  ElementPipeline pipeline(std::string("format=") + format.name);
  std::vector<Picture> outputs;
  int frame = 0;
  Frame current{0, 0};
  for (const Step& step : kStream) {
    if (const auto* size = std::get_if<Frame>(&step)) {
      // The 0x0 start makes the first frame set the caps. After that they are set only where the
      // size changes, at frame 4, so the frames after the seek rely on the caps already in place.
      if (size->width != current.width || size->height != current.height)
        pipeline.setInputCaps(size->width, size->height);
      current = *size;
      // The call waits for the output, so a seek or depth change in the next step falls cleanly
      // between two frames.
      outputs.push_back(pipeline.convert(panningPicture(size->width, size->height, frame++)));
    } else if (std::holds_alternative<Seek>(step)) {
      pipeline.seek();
    } else {
      g_object_set(pipeline.element(), "depth", std::get<Depth>(step).percent, nullptr);
    }
  }
  // Fatal, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(outputs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outputs[i].width, expected[i].width) << "frame " << i;
    EXPECT_EQ(outputs[i].height, expected[i].height) << "frame " << i;
    // Compared inside EXPECT_TRUE so that a mismatch reports the frame number and not the contents
    // of two pixel vectors.
    EXPECT_TRUE(outputs[i].bgr == expected[i].bgr) << "frame " << i << " differs from the library's";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ElementOutput, ::testing::ValuesIn(kFormats),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so sbs-full becomes sbs_full. The names must stay
                           // distinct after the replacement.
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(ElementOutput, AFormatChangeWhilePlayingTakesEffectAtTheNextFrame) {
  ElementPipeline pipeline;
  pipeline.setInputCaps(48, 32);
  // The pipeline was given no properties, so this converter spells out the element's defaults:
  // red-cyan at depth 100.
  LibraryConverter anaglyph(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_NONE, 100);
  EXPECT_EQ(pipeline.convert(panningPicture(48, 32, 0)), anaglyph.convert(panningPicture(48, 32, 0), 48, 32));
  EXPECT_EQ(pipeline.convert(panningPicture(48, 32, 1)), anaglyph.convert(panningPicture(48, 32, 1), 48, 32));

  gst_util_set_object_arg(G_OBJECT(pipeline.element()), "format", "sbs-full-swapped");
  // A new converter, so frame 2 is expected to come out as the first of a stream, not paired with
  // frame 1. Frame 3 then checks that pairing resumes. The full-width pair makes the output 2 * 48
  // = 96 pixels wide.
  LibraryConverter pair(ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, ROVI3D_FIELD_NONE, 100);
  EXPECT_EQ(pipeline.convert(panningPicture(48, 32, 2)), pair.convert(panningPicture(48, 32, 2), 96, 32));
  EXPECT_EQ(pipeline.convert(panningPicture(48, 32, 3)), pair.convert(panningPicture(48, 32, 3), 96, 32));
}

struct FieldCase {
  const char* caps;      // interlacing fields of the input caps
  const char* property;  // the field property
  // ROVI3D_FIELD_2 stands for the top field and ROVI3D_FIELD_1 for the bottom one, as the cases
  // with an explicit property show.
  int fieldMode;         // what the library must be given
};
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.caps << ", field=" << c.property; }


class FieldChoice : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldChoice, ConvertsTheFieldTheCapsOrThePropertyName) {
  const FieldCase& c = GetParam();
  ElementPipeline pipeline(std::string("field=") + c.property);
  pipeline.setInputCaps(40, 30, c.caps);
  LibraryConverter library(ROVI3D_OUTPUT_RED_CYAN, c.fieldMode, 100);
  // Three frames, so that later ones, which can draw on the frame before, are compared as well as
  // the first.
  for (int frame = 0; frame < 3; ++frame) {
    const Picture input = interlacedPicture(40, 30, frame);
    EXPECT_EQ(pipeline.convert(input), library.convert(input, 40, 30)) << "frame " << frame;
  }
}

// With auto the caps decide: interleaved video gives the field that comes first, and mixed without
// a field order gives the top one. The last three cases set the property against the caps, and the
// property wins.
INSTANTIATE_TEST_SUITE_P(
    CapsAndProperty, FieldChoice,
    ::testing::Values(FieldCase{"interlace-mode=progressive", "auto", ROVI3D_FIELD_NONE},
                      FieldCase{"interlace-mode=interleaved, field-order=top-field-first", "auto", ROVI3D_FIELD_2},
                      FieldCase{"interlace-mode=interleaved, field-order=bottom-field-first", "auto", ROVI3D_FIELD_1},
                      FieldCase{"interlace-mode=mixed", "auto", ROVI3D_FIELD_2},
                      FieldCase{"interlace-mode=interleaved, field-order=top-field-first", "none", ROVI3D_FIELD_NONE},
                      FieldCase{"interlace-mode=progressive", "bottom", ROVI3D_FIELD_1},
                      FieldCase{"interlace-mode=progressive", "top", ROVI3D_FIELD_2}));

// Guards the cases above: if two field modes gave the same picture, an element that chose the
// wrong one would still match the library.
TEST(FieldChoice, TheTwoFieldsOfTheTestPicturesConvertDifferently) {
  const Picture input = interlacedPicture(40, 30, 0);
  LibraryConverter top(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_2, 100);
  LibraryConverter bottom(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_1, 100);
  LibraryConverter every(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_NONE, 100);
  const Picture a = top.convert(input, 40, 30), b = bottom.convert(input, 40, 30), c = every.convert(input, 40, 30);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
}

} // namespace
} // namespace gsttest
