/*
 * Demuxes one local file or standard input and turns it into a queue of items that next() hands
 * out one at a time. When the queue is empty, next() calls readPacket(), which mends a packet and
 * routes it by its stream: video goes through the decoder and a filter graph to a bitmap, other
 * streams are copied, decoded or dropped as keepStreams() has set. The constructor leaves all
 * streams but the video discarded, so keepStreams() and limitVideoFrames() belong before the first
 * next(). At the end of the input the decoders are drained and freed, while the container stays
 * open.
 */
#include "tools/stereoconv/media_reader.h"

#include <cmath>
#include <utility>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/ffmpeg_log.h"
#include "tools/stereoconv/interrupt.h"
#include "tools/stereoconv/staging_picture.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace stereoconv {
namespace {

bool isHdr(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

} // namespace

// The converter works on 8 bits per channel; say what that costs.
void MediaReader::warnAboutDepth(const AVStream& video) const {
  // The descriptor is null for a format FFmpeg does not know, such as the -1 of an unset one; the
  // input then counts as 8 bits and no depth warning is given.
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(video.codecpar->format));
  const int bits = descriptor ? descriptor->comp[0].depth : 8;
  if (isHdr(video.codecpar->color_trc))
    toolWarning(name_, std::string("HDR input (") + av_color_transfer_name(video.codecpar->color_trc) +
                           "): tone-mapped to SDR BT.709 (hable) and converted to 8 bits per channel");
  else if (bits > 8)
    toolWarning(name_, std::to_string(bits) + "-bit input: converted to 8 bits per channel");
}

// FFmpeg polls this during blocking input, and a non-zero answer makes the pending call fail. That
// is how cancel(), through the atomic flag, and a non-zero interruptSignal() end a read that is
// waiting for data.
int MediaReader::interruptCallback(void* reader) {
  return static_cast<MediaReader*>(reader)->cancelled_ || interruptSignal() != 0;
}

MediaReader::MediaReader(const std::string& path, int decoderThreads)
    : name_(path == kStandardStream ? "standard input" : path), frame_(av_frame_alloc()), filtered_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  try {
    open(path, decoderThreads);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the raw contexts made so far are freed
    // here.
    release();
    throw;
  }
}

void MediaReader::open(const std::string& path, int decoderThreads) {
  if (!frame_ || !filtered_ || !packet_) throw std::bad_alloc();
  format_ = avformat_alloc_context();
  if (!format_) throw std::bad_alloc();
  // Set before the input is opened, so that the opening and the probing can be interrupted too.
  format_->interrupt_callback = {&MediaReader::interruptCallback, this};
  // The name is a local file whatever it looks like: no URL protocols.
  AVDictionary* openOptions = nullptr;
  const bool standardInput = path == kStandardStream;
  av_dict_set(&openOptions, "protocol_whitelist", standardInput ? "pipe" : "file", 0);
  // An image name with "%d" or "*" in it is one file, not a sequence.
  av_dict_set(&openOptions, "pattern_type", "none", 0);
  const std::string url = standardInput ? "pipe:0" : "file:" + path;
  int result = avformat_open_input(&format_, url.c_str(), nullptr, &openOptions);
  av_dict_free(&openOptions);
  if (result < 0) {
    // An interrupted open also ends as an error, so the interrupt is looked at first and the I/O
    // message is left for real failures.
    throwIfInterrupted();
    throw ToolError(name_, avErrorText(result));
  }
  result = avformat_find_stream_info(format_, nullptr);
  throwIfInterrupted();
  if (result < 0) throw ToolError(name_, "cannot read the stream parameters: " + avErrorText(result));

  videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0) throw ToolError(name_, "no video stream");
  AVStream* video = format_->streams[videoIndex_];
  const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
  if (!decoder) throw ToolError(name_, std::string("no decoder for the video codec ") + avcodec_get_name(video->codecpar->codec_id));
  videoDecoder_ = avcodec_alloc_context3(decoder);
  if (!videoDecoder_) throw std::bad_alloc();
  avcodec_parameters_to_context(videoDecoder_, video->codecpar);
  videoDecoder_->thread_count = decoderThreads;
  videoDecoder_->pkt_timebase = video->time_base;
  result = avcodec_open2(videoDecoder_, decoder, nullptr);
  if (result < 0) throw ToolError(name_, std::string("cannot open the ") + decoder->name + " decoder: " + avErrorText(result));
  storedSize_ = {video->codecpar->width, video->codecpar->height};
  if (storedSize_.width <= 0 || storedSize_.height <= 0) throw ToolError(name_, "the video stream has no picture size");
  // Phone clips are stored sideways with a display matrix saying how to turn
  // them; the shear must run along the upright picture's rows.
  if (const std::uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    // The angle is counterclockwise and quarterTurns_ clockwise, hence the minus. An angle of 90
    // gives -1, which the added 4 turns into 3 clockwise quarters; -90 gives 1. A matrix without a
    // valid rotation gives NaN and leaves 0 turns.
    const double counterclockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isnan(counterclockwise)) quarterTurns_ = ((static_cast<int>(std::lround(-counterclockwise / 90)) % 4) + 4) % 4;
  }
  size_ = quarterTurns_ % 2 ? FrameSize{storedSize_.height, storedSize_.width} : storedSize_;
  colour_ = {video->codecpar->color_primaries, video->codecpar->color_trc, video->codecpar->color_space,
             video->codecpar->color_range};
  // HDR pictures are tone-mapped into SDR BT.709, and tagged so.
  toneMap_ = isHdr(colour_.transfer);
  // toneMap_ has been taken from the input's own transfer by now; after this line colour_ no
  // longer tells that the input was HDR. warnAboutDepth() reads the stream's parameters instead
  // and so still sees it.
  if (toneMap_) colour_ = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  warnAboutDepth(*video);

  const AVRational guessed = av_guess_frame_rate(format_, video, nullptr);
  if (guessed.num > 0 && guessed.den > 0) frameRate_ = guessed;

  mender_.emplace(*format_);
  handling_.assign(format_->nb_streams, StreamHandling::Drop);
  decoders_.assign(format_->nb_streams, nullptr);
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != videoIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
}

MediaReader::~MediaReader() { release(); }

void MediaReader::release() {
  releaseDecoders();
  avformat_close_input(&format_);
}

// Runs at the end of the input and again from release(). The FFmpeg free calls accept null and set
// their pointers to null, so the second run does nothing.
void MediaReader::releaseDecoders() {
  filter_.reset();
  avcodec_free_context(&videoDecoder_);
  for (AVCodecContext*& decoder : decoders_) avcodec_free_context(&decoder);
  spareBuffers_.clear();
}

// Takes the first source that has an answer: the frame limit, the container's own count, then a
// duration times the frame rate. A stream duration of 900000 ticks of 1/90000 s is 10 s, which at
// 25 frames per second gives 250. An unknown duration is negative or zero and gives no count.
std::optional<long> MediaReader::frameCount() const {
  if (frameLimit_ >= 0) return frameLimit_;
  const AVStream& video = videoStream();
  if (video.nb_frames > 0) return static_cast<long>(video.nb_frames);
  double seconds = 0;
  if (video.duration > 0)
    seconds = video.duration * av_q2d(video.time_base);
  else if (format_->duration > 0)
    seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
  if (seconds <= 0) return std::nullopt;
  return std::lround(seconds * av_q2d(frameRate_));
}

// The plans must refer to streams of this reader's own container, because the source's index is
// used directly on handling_, decoders_ and the stream list. Streams that no plan names stay
// discarded.
void MediaReader::keepStreams(const std::vector<StreamPlan>& streams) {
  for (const StreamPlan& plan : streams) {
    const int index = plan.source->index;
    handling_[index] = plan.handling;
    format_->streams[index]->discard = plan.handling == StreamHandling::Drop ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    if (plan.handling != StreamHandling::Reencode) continue;
    const AVStream* stream = format_->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) throw ToolError(name_, std::string("no decoder for the codec ") + avcodec_get_name(stream->codecpar->codec_id));
    // A reference into decoders_, so the context has an owner from the moment it is allocated; if
    // a later step throws, releaseDecoders() still frees it.
    AVCodecContext*& context = decoders_[index];
    context = avcodec_alloc_context3(decoder);
    if (!context) throw std::bad_alloc();
    avcodec_parameters_to_context(context, stream->codecpar);
    context->pkt_timebase = stream->time_base;
    const int result = avcodec_open2(context, decoder, nullptr);
    if (result < 0) throw ToolError(name_, std::string("cannot open the ") + decoder->name + " decoder: " + avErrorText(result));
  }
}

// Storage comes back through the item the caller passes in: its old picture buffer goes to
// spareBuffers_ for queuePicture() to fill again.
bool MediaReader::next(MediaItem& item) {
  if (item.picture.capacity() > 0) spareBuffers_.push_back(std::move(item.picture));
  // One packet can give no item, as decoders hold frames back, or several. The queue is tested
  // before the flags, so what was decoded before the end is still handed out.
  while (pending_.empty()) {
    if (finished_ || cancelled_) return false;
    readPacket();
  }
  item = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

void MediaReader::readPacket() {
  const int result = av_read_frame(format_, packet_.get());
  if (result == AVERROR_EOF) {
    decodeVideo(nullptr);
    for (std::size_t i = 0; i < decoders_.size(); ++i)
      if (decoders_[i] && decoders_[i]->codec_type == AVMEDIA_TYPE_AUDIO) decodeAudio(decoders_[i], static_cast<int>(i), nullptr);
    finished_ = true;
    // Their threads and pictures go now rather than after the encoder's flush.
    releaseDecoders();
    return;
  }
  if (result < 0) {
    throwIfInterrupted();
    if (cancelled_) return;
    throw ToolError(name_, "cannot read: " + avErrorText(result));
  }
  mender_->mend(*packet_);
  const int stream = packet_->stream_index;
  const StreamHandling handling =
      stream >= 0 && stream < static_cast<int>(handling_.size()) ? handling_[stream] : StreamHandling::Drop;
  if (stream == videoIndex_) {
    decodeVideo(packet_.get());
  } else if (handling == StreamHandling::Copy) {
    MediaItem item;
    item.kind = MediaItem::Kind::CopiedPacket;
    item.stream = stream;
    item.packet.reset(av_packet_alloc());
    if (!item.packet) throw std::bad_alloc();
    av_packet_move_ref(item.packet.get(), packet_.get());
    pending_.push_back(std::move(item));
  } else if (handling == StreamHandling::Reencode && decoders_[stream]->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    decodeSubtitle(decoders_[stream], stream, packet_.get());
  } else if (handling == StreamHandling::Reencode) {
    decodeAudio(decoders_[stream], stream, packet_.get());
  }
  av_packet_unref(packet_.get());
}

// Sends one packet, or null to drain, then receives until the decoder asks for more. Emptying it
// each time means the next send finds room and does not return EAGAIN, which would be thrown as an
// error.
void MediaReader::decodeVideo(const AVPacket* packet) {
  int result = avcodec_send_packet(videoDecoder_, packet);
  // A damaged packet costs its frame, not the run.
  if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR_EOF)
    throw ToolError(name_, "cannot decode the video: " + avErrorText(result));
  for (;;) {
    result = avcodec_receive_frame(videoDecoder_, frame_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result == AVERROR_INVALIDDATA) continue;
    if (result < 0) throw ToolError(name_, "cannot decode the video: " + avErrorText(result));
    // framesQueued_ grows in queuePicture(), after the filter, so the limit counts delivered
    // pictures. With a limit of 1, the first one sets finished_ and further frames from the same
    // packet are discarded.
    if (frameLimit_ < 0 || framesQueued_ < frameLimit_) queueVideoFrame(*frame_);
    av_frame_unref(frame_.get());
    if (frameLimit_ >= 0 && framesQueued_ >= frameLimit_) finished_ = true;
  }
}

void MediaReader::queueVideoFrame(AVFrame& frame) {
  // The full-range "J" formats are the plain ones with a range flag; named
  // as such, the scaler says nothing of them.
  const std::pair<AVPixelFormat, AVPixelFormat> fullRangeFormats[] = {
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
      {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
  for (const auto& [full, plain] : fullRangeFormats)
    if (frame.format == full) frame.format = plain, frame.color_range = AVCOL_RANGE_JPEG;
  // The graph is built for the first frame's properties and rebuilt when takes() refuses a later
  // one. Either way it scales to size_, so the pictures keep one size if the stream changes
  // midway.
  if (!filter_ || !filter_->takes(frame)) {
    // Turned upright, then scaled to the picture size with the stream's own
    // matrix and range into full-range RGB.
    const char* turns[] = {"", "transpose=clock,", "hflip,vflip,", "transpose=cclock,"};
    const std::string toneMap = toneMap_ ? "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
                                           "zscale=t=bt709:m=bt709:r=tv,"
                                         : "";
    // The turn comes before the scaling because size_ is the upright size. For one turn to
    // 1080x1920 the chain reads
    // transpose=clock,scale=1080:1920:flags=bicubic:out_range=full,format=bgr24.
    const std::string chain = toneMap + turns[quarterTurns_] + "scale=" + std::to_string(size_.width) + ":" +
                              std::to_string(size_.height) + ":flags=bicubic:out_range=full,format=bgr24";
    filter_ = std::make_unique<FrameFilter>(chain, frame, videoStream().time_base, name_);
  }
  frame.pts = frame.best_effort_timestamp;
  filter_->push(frame);
  while (filter_->pull(*filtered_)) {
    queuePicture(*filtered_);
    av_frame_unref(filtered_.get());
  }
}

void MediaReader::queuePicture(const AVFrame& frame) {
  MediaItem item;
  item.kind = MediaItem::Kind::Video;
  if (!spareBuffers_.empty()) {
    item.picture = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
  }
  prepareBitmap(item.picture, size_);
  copyFrameToBitmap(frame, item.picture);

  // One frame's length in stream ticks: 25 frames per second at 1/90000 s gives 3600. In a time
  // base coarser than a frame it can round to 0, hence the minimum of 1 below, which keeps made-up
  // timestamps rising.
  const std::int64_t frameStep = av_rescale_q(1, av_inv_q(frameRate_), videoStream().time_base);
  item.pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : nextPts_;
  nextPts_ = item.pts + std::max<std::int64_t>(frameStep, 1);
  pending_.push_back(std::move(item));
  ++framesQueued_;
}

void MediaReader::decodeAudio(AVCodecContext* decoder, int stream, const AVPacket* packet) {
  int result = avcodec_send_packet(decoder, packet);
  if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR_EOF)
    throw ToolError(name_, "cannot decode the audio: " + avErrorText(result));
  for (;;) {
    AvFramePtr decoded(av_frame_alloc());
    if (!decoded) throw std::bad_alloc();
    result = avcodec_receive_frame(decoder, decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result == AVERROR_INVALIDDATA) continue;
    if (result < 0) throw ToolError(name_, "cannot decode the audio: " + avErrorText(result));
    decoded->pts = decoded->best_effort_timestamp;
    MediaItem item;
    item.kind = MediaItem::Kind::AudioFrame;
    item.stream = stream;
    item.audio = std::move(decoded);
    pending_.push_back(std::move(item));
  }
}

void MediaReader::decodeSubtitle(AVCodecContext* decoder, int stream, AVPacket* packet) {
  // AVSubtitle owns its rectangles through raw pointers, so the deleter has to call
  // avsubtitle_free before deleting the struct.
  auto subtitle = std::shared_ptr<AVSubtitle>(new AVSubtitle{}, [](AVSubtitle* text) {
    avsubtitle_free(text);
    delete text;
  });
  int got = 0;
  // A damaged subtitle costs that subtitle only.
  if (avcodec_decode_subtitle2(decoder, subtitle.get(), &got, packet) < 0 || !got) return;
  MediaItem item;
  item.kind = MediaItem::Kind::Subtitle;
  item.stream = stream;
  item.subtitle = std::move(subtitle);
  pending_.push_back(std::move(item));
}

} // namespace stereoconv
