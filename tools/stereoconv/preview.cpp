/*
 * Decodes the input from its first frame, feeds the video frames through the converter up to the
 * requested time, and sets that frame beside its converted picture on a dark canvas under a
 * caption. writePreview drives the steps in order: checks, conversion, layout, canvas, caption,
 * encoding. Pictures travel as plain byte vectors with their FrameSize beside them, so the two
 * must be kept in step. The caption also says which frame the right eye saw, found by comparing
 * bytes with the output of freshly made converters.
 */
#include "tools/stereoconv/preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/conversion.h"
#include "tools/stereoconv/converter.h"
#include "tools/stereoconv/layout_filter.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/media_writer.h"
#include "tools/stereoconv/size_limits.h"
#include "tools/stereoconv/temporary_output.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace stereoconv {
namespace {

using Bitmap = std::vector<std::uint8_t>;

constexpr const char* kSubject = "--preview";
constexpr const char* kCaptionFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Pixels around and between the pictures; the caption's x and y use it too, so the caption band
// must hold it twice plus the text.
constexpr int kMargin = 16;
// One value for blue, green and red alike, which gives a dark grey.
constexpr std::uint8_t kBackground = 24;

// Copies the half without header or the other eye's pixels, so two results can be compared with a
// plain ==.
Bitmap rightEyeHalf(const Bitmap& picture, const EyePair& eyes) {
  // The width is halved before it becomes bytes, so a half is whole pixels: a width of 5 gives 2
  // pixels, 6 bytes.
  const std::size_t halfBytes = static_cast<std::size_t>(eyes.size.width / 2) * 3;
  // Counted back from the row's end, so an odd middle column belongs to neither half: at width 5
  // the right half starts at byte 15 - 6 = 9, which is pixel 3.
  const std::size_t offset = eyes.mode == ROVI3D_OUTPUT_SIDE_BY_SIDE ? bitmapRowBytes(eyes.size) - halfBytes : 0;
  Bitmap half;
  half.reserve(halfBytes * static_cast<std::size_t>(eyes.size.height));
  for (int row = 0; row < eyes.size.height; ++row) {
    const std::uint8_t* begin = bitmapRow(picture, eyes.size, row) + offset;
    half.insert(half.end(), begin, begin + halfBytes);
  }
  return half;
}

// The output is sized before each conversion, and a refusal by the converter becomes an exception,
// so callers need not check a result.
void convertInto(LibraryConverter& converter, const Bitmap& input, Bitmap& output, FrameSize size) {
  prepareBitmap(output, size);
  if (!converter.convert(input, output)) throw ToolError(kSubject, "the converter failed (roVI3D_Apply returned 0)");
}

// The right-eye view a converter shows for `frame` when it is both the
// previous and the current frame: a fresh converter fed it twice.
Bitmap rightEyeOfStill(const Bitmap& frame, const EyePair& eyes, int fieldMode, unsigned int depthPercent) {
  // A new converter for each call keeps frames of the main run, or of another comparison, from
  // influencing this view.
  LibraryConverter still(eyes.mode, fieldMode, depthPercent);
  Bitmap picture;
  convertInto(still, frame, picture, eyes.size);
  // The second result overwrites the first, which was made before the converter had this frame as
  // its previous one.
  convertInto(still, frame, picture, eyes.size);
  return rightEyeHalf(picture, eyes);
}

// The shown frame, its picture in the layout and its eyes as a pair.
struct ChosenFrame {
  // The decoded frame at the input's own size, before any --size scaling.
  Bitmap source;
  Bitmap picture;
  // Filled only for red/cyan output; for the other formats the picture itself is the pair and this
  // stays empty.
  Bitmap eyes;
  // Counts video frames from 0; the caption adds 1.
  long index = 0;
  // Measured from the first video frame, not from the container's zero.
  double seconds = 0;
  RightEyeSource rightEye = RightEyeSource::Unknown;
};

// Returns the first frame at or after previewAt. Earlier frames are converted as well, since the
// converter may show the right eye the frame before. With frames at 0, 0.04 and 0.08 s, a
// previewAt of 0.05 picks the third.
ChosenFrame convertUpTo(const Options& settings, MediaReader& reader, FrameSize pictureSize) {
  const int mode = settings.format->libraryMode;
  const FrameSize frame = settings.size.value_or(reader.size());
  // The red/cyan picture does not keep the eyes apart: a side-by-side
  // converter beside it sees the same frames and makes the same choices.
  const bool pictureIsPair = mode != ROVI3D_OUTPUT_RED_CYAN;
  // The helper pair is twice the frame's width, so each eye keeps the full picture: a 1920x1080
  // frame gives a 3840x1080 pair with 1920-pixel halves.
  const EyePair eyes = pictureIsPair ? EyePair{mode, pictureSize}
                                     : EyePair{ROVI3D_OUTPUT_SIDE_BY_SIDE, {2 * frame.width, frame.height}};
  LibraryConverter converter(mode, settings.fieldMode, settings.depthPercent);
  std::optional<LibraryConverter> eyeConverter;
  if (!pictureIsPair) eyeConverter.emplace(eyes.mode, settings.fieldMode, settings.depthPercent);

  const double timeBase = av_q2d(reader.videoStream().time_base);
  ChosenFrame chosen;
  Bitmap previous;
  MediaItem item;
  std::int64_t firstPts = 0;
  double lastSeconds = 0;
  for (long index = 0; reader.next(item);) {
    if (item.kind != MediaItem::Kind::Video) continue;
    // Streams may start at a nonzero timestamp; subtracting the first one makes a previewAt of 0
    // match the first frame.
    if (index == 0) firstPts = item.pts;
    // The two swaps rotate three buffers without copying pixels: previous takes the last frame,
    // chosen.source the new one, and item gets an older buffer back for the next read. Their order
    // matters, as the reverse would put the new frame into previous.
    previous.swap(chosen.source);
    chosen.source.swap(item.picture);
    convertInto(converter, chosen.source, chosen.picture, pictureSize);
    if (eyeConverter) convertInto(*eyeConverter, chosen.source, chosen.eyes, eyes.size);
    lastSeconds = static_cast<double>(item.pts - firstPts) * timeBase;
    if (lastSeconds >= settings.previewAt) {
      chosen.index = index;
      chosen.seconds = lastSeconds;
      // On the first frame previous is still empty, so null is passed instead.
      chosen.rightEye = findRightEyeSource(pictureIsPair ? chosen.picture : chosen.eyes, chosen.source,
                                           index > 0 ? &previous : nullptr, eyes, settings.fieldMode,
                                           settings.depthPercent);
      return chosen;
    }
    ++index;
  }
  // Reaching this point means that the input ended before previewAt. An empty source shows that no
  // video frame arrived at all; otherwise the time asked for was too late, and the message gives
  // the latest one available.
  if (chosen.source.empty()) throw ToolError(settings.input, "no video frame could be decoded");
  char last[32];
  std::snprintf(last, sizeof last, "%.3f", lastSeconds);
  throw UsageError("--at", std::string("the last frame of the video is at ") + last + " s");
}

// The frame in the layout as a still: the first picture the layout gives
// for it (frame-sequential: the left eye).
Bitmap layoutPicture(const StereoLayout* layout, const Bitmap& picture, FrameSize pictureSize, FrameSize& size) {
  if (!layout) {
    size = pictureSize;
    return picture;
  }
  // The time base and rate are nominal, because a single picture goes through at pts 0.
  LayoutFilter filter(*layout, pictureSize, {1, 25}, {25, 1});
  filter.push(picture, 0);
  filter.close();
  Bitmap shown;
  std::int64_t pts = 0;
  if (!filter.pull(shown, pts)) throw ToolError(kSubject, "the layout filter gave no picture");
  // Taken from the filter, since a layout may change the picture's dimensions.
  size = filter.outputSize();
  return shown;
}

// Nothing is clipped: the caller must make the canvas large enough for the picture at this
// position. Left and top are in pixels, counted from the top left corner.
void paste(Bitmap& canvas, FrameSize canvasSize, const Bitmap& picture, FrameSize size, int left, int top) {
  for (int row = 0; row < size.height; ++row)
    std::memcpy(bitmapRow(canvas, canvasSize, top + row) + static_cast<std::size_t>(left) * 3,
                bitmapRow(picture, size, row), bitmapRowBytes(size));
}

// The caption drawn by libavfilter's drawtext in the band above the pictures.
Bitmap drawCaption(const Bitmap& canvas, FrameSize size, const std::string& caption, int fontSize) {
  struct stat font{};
  // Checked ahead of the graph, so a missing font gives a message that names the package to
  // install.
  if (stat(kCaptionFont, &font) != 0)
    throw ToolError(kSubject, std::string("the caption font ") + kCaptionFont + " is missing (package fonts-dejavu-core)");
  PictureFilter filter(kSubject, size, {1, 25}, {25, 1}, [&](AVFilterGraph& graph, AVFilterContext& input, AVFilterContext& output) {
    const AVFilter* drawtext = avfilter_get_by_name("drawtext");
    if (!drawtext) throw ToolError(kSubject, "this FFmpeg build has no drawtext filter for the caption");
    AVFilterContext* text = avfilter_graph_alloc_filter(&graph, drawtext, "caption");
    if (!text) throw std::bad_alloc();
    // Options set one by one, so the caption needs no filter-text escaping.
    const std::string fontSizeText = std::to_string(fontSize);
    const std::string position = std::to_string(kMargin);
    // Expansion is switched off because the caption contains a percent sign, which drawtext would
    // otherwise read as the start of an expansion. AV_OPT_SEARCH_CHILDREN lets the call reach
    // drawtext's own options below the generic filter context.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"fontfile", kCaptionFont},
                                      {"text", caption.c_str()},
                                      {"expansion", "none"},
                                      {"fontcolor", "white"},
                                      {"fontsize", fontSizeText.c_str()},
                                      {"x", position.c_str()},
                                      {"y", position.c_str()}})
      if (av_opt_set(text, name, value, AV_OPT_SEARCH_CHILDREN) < 0)
        throw ToolError(kSubject, std::string("drawtext does not take ") + name + "=" + value);
    // Initialisation has to follow the options, which drawtext reads at this point. Each later
    // step runs only if the one before succeeded, so result keeps the first error.
    int result = avfilter_init_str(text, nullptr);
    if (result >= 0) result = avfilter_link(&input, 0, text, 0);
    if (result >= 0) result = avfilter_link(text, 0, &output, 0);
    if (result < 0) throw ToolError(kSubject, "cannot set up the caption: " + avErrorText(result));
  });
  filter.push(canvas, 0);
  filter.close();
  Bitmap captioned;
  std::int64_t pts = 0;
  if (!filter.pull(captioned, pts)) throw ToolError(kSubject, "the caption filter gave no picture");
  return captioned;
}

// Gives, for example, "sbs", "depth 100 %", "frame 3 at 0.08 s" and the right eye's source, parted
// by middle dots. The dots are written as UTF-8 bytes; the space after each ends the hex escape,
// which would otherwise swallow the d of depth or the f of frame.
std::string captionText(const Options& settings, const ChosenFrame& chosen) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f", chosen.seconds);
  return std::string(settings.layout ? settings.layout->name : settings.format->name) + "  \xC2\xB7  depth " + std::to_string(settings.depthPercent) +
         " %  \xC2\xB7  frame " + std::to_string(chosen.index + 1) + " at " + time + " s  \xC2\xB7  right eye: " +
         rightEyeText(chosen.rightEye);
}

} // namespace

// The match is byte for byte, so a single differing pixel rules a frame out. Both match in a still
// scene, for instance, which gives Either; with no previous frame only the current one can match.
RightEyeSource findRightEyeSource(const Bitmap& shownEyes, const Bitmap& current, const Bitmap* previous,
                                  const EyePair& eyes, int fieldMode, unsigned int depthPercent) {
  const Bitmap rightEye = rightEyeHalf(shownEyes, eyes);
  const bool fromCurrent = rightEye == rightEyeOfStill(current, eyes, fieldMode, depthPercent);
  const bool fromPrevious = previous && rightEye == rightEyeOfStill(*previous, eyes, fieldMode, depthPercent);
  if (fromCurrent && fromPrevious) return RightEyeSource::Either;
  if (fromCurrent) return RightEyeSource::CurrentFrame;
  if (fromPrevious) return RightEyeSource::PreviousFrame;
  return RightEyeSource::Unknown;
}

std::string rightEyeText(RightEyeSource source) {
  // Without a default case, compilers can warn when a new enumerator is not handled here.
  switch (source) {
    case RightEyeSource::CurrentFrame: return "the same frame";
    case RightEyeSource::PreviousFrame: return "the previous frame";
    case RightEyeSource::Either: return "the same frame (the previous one looks alike)";
    case RightEyeSource::Unknown: break;
  }
  return "not determined";
}

void writePreview(const Options& settings) {
  // The output name is checked before the input is opened, so a wrong one fails before any
  // decoding.
  const OutputPlan plan = planOutput(settings.output, nullptr);
  if (!plan.stillImage) throw UsageError(kSubject, "the preview is a still image: name a .png, .jpg, ... file");
  refuseSameFile(settings.input, settings.output);
  MediaReader reader(settings.input);
  checkInputSize(settings.input, reader.size(), settings);
  const FrameSize frame = settings.size.value_or(reader.size());
  const FrameSize pictureSize = convertedFrameSize(*settings.format, settings.layout, frame);
  const ChosenFrame chosen = convertUpTo(settings, reader, pictureSize);

  FrameSize shownSize;
  const Bitmap shown = layoutPicture(settings.layout, chosen.picture, pictureSize, shownSize);
  const FrameSize sourceSize = reader.size();
  // For two 640x480 pictures the width is 3 * 16 + 1280 = 1328, the font size 1328 / 56 = 23, the
  // caption band 23 + 32 = 55 and the canvas 1328x551. The clamp keeps the text from 12 to 32
  // pixels at other widths.
  const int picturesWidth = kMargin + sourceSize.width + kMargin + shownSize.width + kMargin;
  const int fontSize = std::clamp(picturesWidth / 56, 12, 32);
  const int captionBand = fontSize + 2 * kMargin;
  const FrameSize canvasSize{picturesWidth, captionBand + std::max(sourceSize.height, shownSize.height) + kMargin};
  Bitmap canvas;
  prepareBitmap(canvas, canvasSize);
  // Filling starts after the header, which must survive for the canvas to remain a valid bitmap.
  std::fill(canvas.begin() + kBitmapHeaderBytes, canvas.end(), kBackground);
  paste(canvas, canvasSize, chosen.source, sourceSize, kMargin, captionBand);
  paste(canvas, canvasSize, shown, shownSize, 2 * kMargin + sourceSize.width, captionBand);

  MediaItem item;
  item.picture = drawCaption(canvas, canvasSize, captionText(settings, chosen), fontSize);
  TemporaryOutput output(settings.output, settings.overwrite);
  {
    // The block destroys the writer before commit() runs, and an exception in here skips the
    // commit.
    VideoSettings video;
    video.size = canvasSize;
    video.timeBase = {1, 25};
    video.frameRate = {25, 1};
    video.sampleAspectRatio = {1, 1};
    MediaWriter writer(output.path(), settings.output, plan, video, nullptr);
    writer.write(item);
    writer.finish();
  }
  output.commit();
}

} // namespace stereoconv
