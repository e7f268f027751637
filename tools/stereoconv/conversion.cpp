/*
 * Runs a whole conversion from the options to the finished output, for media files or for raw
 * frames. Both forms refuse an output that is the input, share out the CPUs, open the reader and
 * let runFrameLoop carry frames through the converter to the writer, with a layout sink in between
 * when a layout is asked for. The media form also plans the container and derives the encoder's
 * settings from the source. The writer is destroyed before the temporary output is committed, and
 * an exception on the way skips the commit.
 */
#include "tools/stereoconv/conversion.h"

#include <sys/stat.h>

#include <optional>

#include "tools/stereoconv/converter.h"
#include "tools/stereoconv/cpu_share.h"
#include "tools/stereoconv/ffmpeg_log.h"
#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/layout_filter.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/media_writer.h"
#include "tools/stereoconv/progress.h"
#include "tools/stereoconv/raw_video.h"
#include "tools/stereoconv/size_limits.h"
#include "tools/stereoconv/temporary_output.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {

void refuseSameFile(const std::string& input, const std::string& output) {
  struct stat in {}, out {};
  if (input == kStandardStream || output == kStandardStream) return;
  // An output that does not exist yet fails here, which is the usual case and means there is
  // nothing to protect. A missing input also passes, and is left to the reader to deal with. stat
  // follows symlinks, so a link is compared by its target.
  if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return;
  // Inode numbers are unique only within one device, so both values must match.
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    throw ToolError(output, "is the input file " + input + ": the output must be another file");
}

void convertMediaFile(const Options& options, bool showProgress) {
  refuseSameFile(options.input, options.output);
  // Taken before onCodecCpus narrows this thread: the loan and the encoder's opening below both
  // need the full set the run started with.
  const CpuSet available = CpuSet::ofThisThread();
  const CpuShare share = shareCpus(available, options.threads);
  CpuLoan loan(share, available);
  // The codecs start their threads on the CPUs of the thread that opens them.
  const ScopedAffinity onCodecCpus(share.codecs);
  MediaReader reader(options.input, share.decoderThreads);
  const OutputPlan plan = planOutput(options.output, &reader.container(), options.container);
  requireSingleFileOutput(options.output, *plan.format, plan.stillImage);
  checkInputSize(options.input, reader.size(), options);
  reader.keepStreams(plan.streams);
  for (const std::string& warning : plan.warnings) toolWarning(options.output, warning);
  if (plan.stillImage) reader.limitVideoFrames(1);

  const FrameSize pictureSize = options.size.value_or(reader.size());
  const FrameSize outputSize = convertedFrameSize(*options.format, options.layout, pictureSize);
  std::optional<LayoutFilter> layout;
  if (options.layout) layout.emplace(*options.layout, outputSize, reader.videoStream().time_base, reader.frameRate());
  VideoSettings video;
  // With a layout the encoder receives the filter's frames, so size, time base and rate come from
  // the filter, while the converter still produces outputSize.
  video.size = layout ? layout->outputSize() : outputSize;
  video.timeBase = layout ? layout->timeBase() : reader.videoStream().time_base;
  video.frameRate = layout ? layout->frameRate() : reader.frameRate();
  // The pixel shape holds only while the picture keeps its size.
  const AVRational pictureAspect =
      pictureSize == reader.size() ? reader.videoStream().codecpar->sample_aspect_ratio : AVRational{0, 1};
  const StereoSignal& signal = options.layout ? options.layout->signal : options.format->signal;
  video.sampleAspectRatio = signalledSampleAspectRatio(signal, pictureAspect);
  video.stereo = signal;
  video.crf = options.crf;
  video.preset = options.preset;
  video.threads = share.encoderThreads;
  video.sourceStream = reader.videoStream().index;
  video.colour = reader.colour();

  std::optional<TemporaryOutput> output;
  // Standard output has no file to replace, so `output` stays empty and the writer gets the given
  // name directly.
  if (options.output != kStandardStream) output.emplace(options.output, options.overwrite);
  long frames = 0;
  {
    // Opened on every CPU, as ffmpeg opens it, the encoder starts the threads
    // it would on the whole machine; they run on the codecs' CPUs.
    std::optional<ThreadsStartedOn> encoderThreads;
    // This thread is on the codecs' CPUs by now, so it must be widened for the opening. Without a
    // split the codecs already have every available CPU.
    if (share.apart) encoderThreads.emplace(available, share.codecs);
    MediaWriter writer(output ? output->path() : options.output,
                       output ? options.output : std::string("standard output"), plan, video, &reader.container());
    // Ended as soon as the encoder is open: its threads move to the codecs' CPUs and this thread
    // returns there. Any thread started before this point would be moved too, so the converter is
    // created only afterwards.
    encoderThreads.reset();
    // Held in an optional so that the loop's last callback can destroy it before this block ends.
    std::optional<LibraryConverter> converter;
    converter.emplace(options.format->libraryMode, options.fieldMode, options.depthPercent, share.converter);
    ProgressLine progress(showProgress, reader.frameCount());
    std::optional<LayoutSink> layoutSink;
    if (layout) layoutSink.emplace(*layout, writer);
    // The converter's device is ended while the encoder flushes.
    frames = runFrameLoop(reader, *converter, layoutSink ? static_cast<FrameSink&>(*layoutSink) : writer,
                          {outputSize, [&](long done) { progress.update(done); }, share.convertingCpus(), &loan,
                           [&] { converter.reset(); }});
    if (frames > 0) progress.finish();
  }
  // Tested before the commit, so a run without a single frame does not replace an existing output.
  if (frames == 0) throw ToolError(options.input, "no video frame could be decoded");
  if (output) output->commit();
}

void convertRawFrames(const Options& options, bool showProgress) {
  refuseSameFile(options.input, options.output);
  const FrameSize inputSize = *options.raw;
  const FrameSize outputSize = convertedFrameSize(*options.format, options.layout, options.size.value_or(inputSize));
  // Raw frames have no timing of their own.
  std::optional<LayoutFilter> layout;
  // With a time base of 1/25 second and 25 frames a second, one frame lasts exactly one tick.
  if (options.layout) layout.emplace(*options.layout, outputSize, AVRational{1, 25}, AVRational{25, 1});
  const CpuSet available = CpuSet::ofThisThread();
  const CpuShare share = shareCpus(available, options.threads);
  CpuLoan loan(share, available);
  const ScopedAffinity onCodecCpus(share.codecs);
  RawFrameReader reader(options.input, inputSize);
  std::optional<TemporaryOutput> output;
  if (options.output != kStandardStream) output.emplace(options.output, options.overwrite);
  {
    // Errors name the stream the user asked for, not the temporary path the frames are written to.
    RawFrameWriter writer(output ? output->path() : options.output, rawStreamName(options.output, true));
    LibraryConverter converter(options.format->libraryMode, options.fieldMode, options.depthPercent, share.converter);
    ProgressLine progress(showProgress, reader.frameCount());
    std::optional<LayoutSink> layoutSink;
    if (layout) layoutSink.emplace(*layout, writer);
    runFrameLoop(reader, converter, layoutSink ? static_cast<FrameSink&>(*layoutSink) : writer,
                 {outputSize, [&](long done) { progress.update(done); }, share.convertingCpus(), &loan});
    progress.finish();
  }
  reader.warnAboutIncompleteFrame();
  if (output) output->commit();
}

} // namespace stereoconv
