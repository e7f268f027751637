#include "tools/stereoconv/media_writer.h"

#include <algorithm>
#include <cstring>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace stereoconv {
namespace {

bool offers(const AVPixelFormat* formats, AVPixelFormat wanted) {
  for (; formats && *formats != AV_PIX_FMT_NONE; ++formats)
    if (*formats == wanted) return true;
  return false;
}

// Video: 4:2:0, which every player takes, where the size allows it, else
// 4:4:4; images: the format that loses least of the BGR24 picture.
AVPixelFormat choosePixelFormat(const AVCodec& codec, FrameSize size, bool stillImage) {
  if (!codec.pix_fmts) return AV_PIX_FMT_BGR24;
  if (!stillImage) {
    const bool evenSize = size.width % 2 == 0 && size.height % 2 == 0;
    if (evenSize && offers(codec.pix_fmts, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
    if (offers(codec.pix_fmts, AV_PIX_FMT_YUV444P)) return AV_PIX_FMT_YUV444P;
  }
  return avcodec_find_best_pix_fmt_of_list(codec.pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

bool isFullRangeYuv(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool isYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) && descriptor->nb_components >= 3;
}

// Codecs whose encoders take any time base; the others get one tick per frame.
bool takesAnyTimeBase(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_VP8 ||
         codec == AV_CODEC_ID_VP9 || codec == AV_CODEC_ID_AV1;
}

// The MPEG transport stream muxer (.ts, .m2ts) lists no codecs, so FFmpeg can
// only answer "unknown" for it, though it carries H.264, AAC, AC-3 and MPEG audio.
bool isTransportStream(const AVOutputFormat& format) { return std::strcmp(format.name, "mpegts") == 0; }

bool takesCodec(const AVOutputFormat& format, AVCodecID codec) {
  const int answer = avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL);
  if (answer == 1) return true;
  if (answer == 0 || !isTransportStream(format)) return false;
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_AC3 ||
         codec == AV_CODEC_ID_EAC3 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3;
}

const AVCodec* chooseVideoEncoder(const AVOutputFormat& format, const std::string& target, bool stillImage) {
  if (!stillImage && takesCodec(format, AV_CODEC_ID_H264))
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
  const AVCodecID codec = av_guess_codec(&format, nullptr, target.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  return codec == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(codec);
}

int chooseSampleRate(const AVCodec& codec, int wanted) {
  if (!codec.supported_samplerates) return wanted;
  int best = codec.supported_samplerates[0];
  for (const int* rate = codec.supported_samplerates; *rate; ++rate)
    if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
  return best;
}

void chooseChannelLayout(const AVCodec& codec, const AVChannelLayout& source, AVChannelLayout& chosen) {
  AVChannelLayout wanted{};
  if (source.order == AV_CHANNEL_ORDER_UNSPEC || source.order == AV_CHANNEL_ORDER_CUSTOM)
    av_channel_layout_default(&wanted, std::max(source.nb_channels, 1));
  else
    av_channel_layout_copy(&wanted, &source);
  bool supported = !codec.ch_layouts;
  for (const AVChannelLayout* layout = codec.ch_layouts; layout && layout->nb_channels; ++layout)
    if (av_channel_layout_compare(layout, &wanted) == 0) supported = true;
  if (supported) {
    av_channel_layout_copy(&chosen, &wanted);
  } else {
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&chosen, &stereo);
  }
  av_channel_layout_uninit(&wanted);
}

constexpr const char* kX264Presets = "ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo";

bool isX264Preset(const std::string& name) {
  const std::string list = std::string(", ") + kX264Presets + ",";
  return !name.empty() && list.find(" " + name + ",") != std::string::npos;
}

} // namespace

OutputPlan planOutput(const std::string& target, const AVStream* audio) {
  OutputPlan plan;
  // Still-image names go to the image writer even where an animation muxer
  // also claims the extension.
  const AVOutputFormat* images = av_guess_format("image2", nullptr, nullptr);
  if (images && images->extensions && av_match_ext(target.c_str(), images->extensions)) {
    plan.format = images;
    plan.stillImage = true;
  } else {
    plan.format = av_guess_format(nullptr, target.c_str(), nullptr);
  }
  if (!plan.format) throw ToolError(target, "unsupported output format (no container or image type has this extension)");
  if (av_guess_codec(plan.format, nullptr, target.c_str(), nullptr, AVMEDIA_TYPE_VIDEO) == AV_CODEC_ID_NONE)
    throw ToolError(target, std::string("unsupported output format (") + plan.format->name + " holds no video)");
  // Audio files without timestamps (MP3, FLAC) take one cover picture, not video.
  if (!plan.stillImage && (plan.format->flags & AVFMT_NOTIMESTAMPS) && plan.format->audio_codec != AV_CODEC_ID_NONE)
    throw ToolError(target, std::string("unsupported output format (") + plan.format->name +
                                " holds audio and a cover picture, no video)");
  if (!plan.stillImage && audio && plan.format->audio_codec != AV_CODEC_ID_NONE)
    plan.audio = takesCodec(*plan.format, audio->codecpar->codec_id) ? AudioHandling::Copy : AudioHandling::Reencode;
  return plan;
}

MediaWriter::MediaWriter(const std::string& path, const std::string& displayName, const OutputPlan& plan,
                         const VideoSettings& video, const AVStream* audio)
    : name_(displayName) {
  try {
    open(path, plan, video, audio);
  } catch (...) {
    release();
    throw;
  }
}

MediaWriter::~MediaWriter() { release(); }

void MediaWriter::release() {
  if (format_ && format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) avio_closep(&format_->pb);
  avformat_free_context(format_);
  format_ = nullptr;
  avcodec_free_context(&videoEncoder_);
  avcodec_free_context(&audioEncoder_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  swr_free(&resampler_);
  if (audioFifo_) av_audio_fifo_free(audioFifo_);
  audioFifo_ = nullptr;
  av_frame_free(&videoFrame_);
  av_frame_free(&audioFrame_);
  av_packet_free(&packet_);
}

void MediaWriter::open(const std::string& path, const OutputPlan& plan, const VideoSettings& video, const AVStream* audio) {
  packet_ = av_packet_alloc();
  if (!packet_) throw std::bad_alloc();
  stillImage_ = plan.stillImage;
  // The name is a local file whatever it looks like: no URL protocols.
  const std::string url = "file:" + path;
  int result = avformat_alloc_output_context2(&format_, plan.format, nullptr, url.c_str());
  if (result < 0) throw ToolError(name_, "cannot set up the output: " + avErrorText(result));
  format_->protocol_whitelist = av_strdup("file");
  if (!format_->protocol_whitelist) throw std::bad_alloc();

  openVideo(plan, video);
  if (audio && plan.audio == AudioHandling::Copy) openAudioCopy(*audio);
  if (audio && plan.audio == AudioHandling::Reencode) openAudioEncoder(plan, *audio);

  if (!(format_->oformat->flags & AVFMT_NOFILE)) {
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    result = avio_open2(&format_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
  }
  AVDictionary* muxerOptions = nullptr;
  // One picture under exactly this name, with no frame-number pattern.
  if (stillImage_) av_dict_set(&muxerOptions, "update", "1", 0);
  result = avformat_write_header(format_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (result < 0) throw ToolError(name_, "cannot write the header: " + avErrorText(result));
}

void MediaWriter::openVideo(const OutputPlan& plan, const VideoSettings& video) {
  const AVCodec* codec = chooseVideoEncoder(*plan.format, name_, plan.stillImage);
  if (!codec) throw ToolError(name_, std::string("unsupported output format (no video encoder for ") + plan.format->name + ")");
  videoEncoder_ = avcodec_alloc_context3(codec);
  if (!videoEncoder_) throw std::bad_alloc();
  videoEncoder_->width = video.size.width;
  videoEncoder_->height = video.size.height;
  videoEncoder_->pix_fmt = choosePixelFormat(*codec, video.size, plan.stillImage);
  // Codecs with a fixed list of frame rates (MPEG-1/2) get the nearest one.
  AVRational frameRate = video.frameRate;
  if (codec->supported_framerates)
    frameRate = codec->supported_framerates[av_find_nearest_q_idx(frameRate, codec->supported_framerates)];
  videoEncoder_->framerate = frameRate;
  sourceTimeBase_ = video.timeBase;
  // AVI has no timestamps, only one index entry per tick of its time base:
  // one tick per frame keeps its frame rate constant.
  const bool constantRate = std::strcmp(plan.format->name, "avi") == 0;
  videoEncoder_->time_base = takesAnyTimeBase(codec->id) && !constantRate ? video.timeBase : av_inv_q(frameRate);
  videoEncoder_->sample_aspect_ratio = video.sampleAspectRatio;
  videoEncoder_->thread_count = video.threads;
  const bool yuv = isYuv(videoEncoder_->pix_fmt);
  if (yuv) {
    videoEncoder_->colorspace = AVCOL_SPC_SMPTE170M;
    videoEncoder_->color_range = isFullRangeYuv(videoEncoder_->pix_fmt) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) videoEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (av_opt_find(videoEncoder_->priv_data, "crf", nullptr, 0, 0)) {
    av_opt_set_int(videoEncoder_->priv_data, "crf", video.crf, 0);
    videoEncoder_->bit_rate = 0; // constant quality, not a bit rate
  } else {
    // A fixed quantiser of about the same quality: crf 20 gives 4.
    videoEncoder_->flags |= AV_CODEC_FLAG_QSCALE;
    videoEncoder_->global_quality = FF_QP2LAMBDA * std::clamp(video.crf / 6 + 1, 1, 31);
  }
  if (!video.preset.empty()) {
    if (!av_opt_find(videoEncoder_->priv_data, "preset", nullptr, 0, 0))
      throw ToolError("--preset", std::string("the ") + codec->name + " encoder has no presets");
    // libx264 would print its own complaint about an unknown name.
    if (std::strcmp(codec->name, "libx264") == 0 && !isX264Preset(video.preset))
      throw ToolError("--preset", "expected one of " + std::string(kX264Presets) + ", got '" + video.preset + "'");
    av_opt_set(videoEncoder_->priv_data, "preset", video.preset.c_str(), 0);
  }

  int result = avcodec_open2(videoEncoder_, codec, nullptr);
  if (result < 0) {
    throw ToolError(name_, std::string("cannot open the ") + codec->name + " encoder for " +
                               std::to_string(video.size.width) + "x" + std::to_string(video.size.height) + ": " +
                               avErrorText(result));
  }
  videoStream_ = avformat_new_stream(format_, nullptr);
  if (!videoStream_) throw std::bad_alloc();
  avcodec_parameters_from_context(videoStream_->codecpar, videoEncoder_);
  videoStream_->time_base = videoEncoder_->time_base;
  videoStream_->avg_frame_rate = frameRate;
  videoStream_->r_frame_rate = frameRate;
  videoStream_->sample_aspect_ratio = video.sampleAspectRatio;
  if (!plan.stillImage) {
    stereo_ = video.stereo;
    signalStream(stereo_, *format_, *videoStream_);
  }

  scaler_ = sws_getContext(video.size.width, video.size.height, AV_PIX_FMT_BGR24, video.size.width, video.size.height,
                           videoEncoder_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) throw ToolError(name_, std::string("cannot convert pictures to ") + av_get_pix_fmt_name(videoEncoder_->pix_fmt));
  if (yuv)
    sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_SMPTE170M),
                             videoEncoder_->color_range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
  videoFrame_ = av_frame_alloc();
  if (!videoFrame_) throw std::bad_alloc();
  videoFrame_->format = videoEncoder_->pix_fmt;
  videoFrame_->width = video.size.width;
  videoFrame_->height = video.size.height;
  result = av_frame_get_buffer(videoFrame_, 0);
  if (result < 0) throw ToolError(name_, "cannot allocate a picture: " + avErrorText(result));
}

void MediaWriter::openAudioCopy(const AVStream& source) {
  audioStream_ = avformat_new_stream(format_, nullptr);
  if (!audioStream_) throw std::bad_alloc();
  const int result = avcodec_parameters_copy(audioStream_->codecpar, source.codecpar);
  if (result < 0) throw ToolError(name_, "cannot copy the audio: " + avErrorText(result));
  audioStream_->codecpar->codec_tag = 0; // let the muxer choose its own tag
  audioStream_->time_base = source.time_base;
  audioSourceTimeBase_ = source.time_base;
}

void MediaWriter::openAudioEncoder(const OutputPlan& plan, const AVStream& source) {
  const AVCodec* codec = avcodec_find_encoder(plan.format->audio_codec);
  // AAC where the container's own default is unsure or old (MP2 in transport streams).
  if (!codec || isTransportStream(*plan.format) || !takesCodec(*plan.format, codec->id)) codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) throw ToolError(name_, "no audio encoder for this container");
  audioEncoder_ = avcodec_alloc_context3(codec);
  if (!audioEncoder_) throw std::bad_alloc();
  audioEncoder_->sample_rate = chooseSampleRate(*codec, source.codecpar->sample_rate > 0 ? source.codecpar->sample_rate : 48000);
  chooseChannelLayout(*codec, source.codecpar->ch_layout, audioEncoder_->ch_layout);
  audioEncoder_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  audioEncoder_->bit_rate = 64000L * audioEncoder_->ch_layout.nb_channels;
  audioEncoder_->time_base = {1, audioEncoder_->sample_rate};
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) audioEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(audioEncoder_, codec, nullptr);
  if (result < 0) throw ToolError(name_, std::string("cannot open the ") + codec->name + " audio encoder: " + avErrorText(result));
  audioStream_ = avformat_new_stream(format_, nullptr);
  if (!audioStream_) throw std::bad_alloc();
  avcodec_parameters_from_context(audioStream_->codecpar, audioEncoder_);
  audioStream_->time_base = audioEncoder_->time_base;
  audioSourceTimeBase_ = source.time_base;
  audioFifo_ = av_audio_fifo_alloc(audioEncoder_->sample_fmt, audioEncoder_->ch_layout.nb_channels, 1);
  if (!audioFifo_) throw std::bad_alloc();
}

std::string MediaWriter::videoEncoderName() const { return videoEncoder_->codec->name; }

void MediaWriter::write(MediaItem& item) {
  switch (item.kind) {
    case MediaItem::Kind::Video: writeVideo(item); break;
    case MediaItem::Kind::AudioPacket: if (audioStream_ && item.packet) writeAudioPacket(*item.packet); break;
    case MediaItem::Kind::AudioFrame: if (audioEncoder_ && item.audio) writeAudioFrame(*item.audio); break;
  }
}

void MediaWriter::writeVideo(const MediaItem& item) {
  // A still image keeps its first picture only.
  if (stillImage_ && lastVideoPts_ != INT64_MIN) return;
  int result = av_frame_make_writable(videoFrame_);
  if (result < 0) throw ToolError(name_, "cannot allocate a picture: " + avErrorText(result));
  const FrameSize size{videoEncoder_->width, videoEncoder_->height};
  if (bitmapSize(item.picture) != size) throw ToolError(name_, "a converted frame has the wrong size");
  staging_.prepare(size, name_);
  staging_.copyFromBitmap(item.picture);
  sws_scale(scaler_, staging_.frame().data, staging_.frame().linesize, 0, size.height, videoFrame_->data,
            videoFrame_->linesize);

  std::int64_t pts = stillImage_ ? 0 : av_rescale_q(item.pts, sourceTimeBase_, videoEncoder_->time_base);
  // Encoders need strictly rising timestamps, which a coarser time base can merge.
  if (lastVideoPts_ != INT64_MIN && pts <= lastVideoPts_) pts = lastVideoPts_ + 1;
  lastVideoPts_ = pts;
  videoFrame_->pts = pts;
  signalFrame(stereo_, *videoFrame_);
  encode(videoEncoder_, videoStream_, videoFrame_);
}

void MediaWriter::writeAudioPacket(AVPacket& packet) {
  av_packet_rescale_ts(&packet, audioSourceTimeBase_, audioStream_->time_base);
  packet.stream_index = audioStream_->index;
  packet.pos = -1;
  writePacket(packet);
}

void MediaWriter::writeAudioFrame(AVFrame& frame) {
  if (!resampler_) {
    // Set up from the decoded frames themselves, which may differ from the
    // stream's declared parameters.
    int result = swr_alloc_set_opts2(&resampler_, &audioEncoder_->ch_layout, audioEncoder_->sample_fmt,
                                     audioEncoder_->sample_rate, &frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                                     frame.sample_rate, 0, nullptr);
    if (result >= 0) result = swr_init(resampler_);
    if (result < 0) throw ToolError(name_, "cannot convert the audio: " + avErrorText(result));
    nextAudioPts_ = frame.pts != AV_NOPTS_VALUE ? av_rescale_q(frame.pts, audioSourceTimeBase_, audioEncoder_->time_base) : 0;
  }
  const int capacity = swr_get_out_samples(resampler_, frame.nb_samples);
  uint8_t** converted = nullptr;
  int result = av_samples_alloc_array_and_samples(&converted, nullptr, audioEncoder_->ch_layout.nb_channels, capacity,
                                                  audioEncoder_->sample_fmt, 0);
  if (result < 0) throw std::bad_alloc();
  const int samples = swr_convert(resampler_, converted, capacity, const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
  if (samples > 0) av_audio_fifo_write(audioFifo_, reinterpret_cast<void**>(converted), samples);
  av_freep(&converted[0]);
  av_freep(&converted);
  if (samples < 0) throw ToolError(name_, "cannot convert the audio: " + avErrorText(samples));
  encodeAudioFromFifo(false);
}

void MediaWriter::encodeAudioFromFifo(bool flushAll) {
  const bool anySize = audioEncoder_->frame_size == 0 || (audioEncoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int frameSize = audioEncoder_->frame_size > 0 ? audioEncoder_->frame_size : 1024;
  const bool shortLastFrame = anySize || (audioEncoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  while (av_audio_fifo_size(audioFifo_) >= frameSize || (flushAll && av_audio_fifo_size(audioFifo_) > 0)) {
    const int available = std::min(av_audio_fifo_size(audioFifo_), frameSize);
    AvFramePtr chunk(av_frame_alloc());
    if (!chunk) throw std::bad_alloc();
    chunk->nb_samples = available < frameSize && !shortLastFrame ? frameSize : available;
    chunk->format = audioEncoder_->sample_fmt;
    chunk->sample_rate = audioEncoder_->sample_rate;
    av_channel_layout_copy(&chunk->ch_layout, &audioEncoder_->ch_layout);
    if (av_frame_get_buffer(chunk.get(), 0) < 0) throw std::bad_alloc();
    av_samples_set_silence(chunk->extended_data, 0, chunk->nb_samples, chunk->ch_layout.nb_channels, audioEncoder_->sample_fmt);
    av_audio_fifo_read(audioFifo_, reinterpret_cast<void**>(chunk->extended_data), available);
    chunk->pts = nextAudioPts_;
    nextAudioPts_ += chunk->nb_samples;
    encode(audioEncoder_, audioStream_, chunk.get());
  }
}

void MediaWriter::encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0 && result != AVERROR_EOF) throw ToolError(name_, "cannot encode: " + avErrorText(result));
  for (;;) {
    result = avcodec_receive_packet(encoder, packet_);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) throw ToolError(name_, "cannot encode: " + avErrorText(result));
    av_packet_rescale_ts(packet_, encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    writePacket(*packet_);
  }
}

void MediaWriter::writePacket(AVPacket& packet) {
  const int result = av_interleaved_write_frame(format_, &packet);
  if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
}

void MediaWriter::finish() {
  encode(videoEncoder_, videoStream_, nullptr);
  if (audioEncoder_) {
    if (resampler_) {
      // What the resampler still holds back.
      const int capacity = swr_get_out_samples(resampler_, 0);
      if (capacity > 0) {
        uint8_t** converted = nullptr;
        if (av_samples_alloc_array_and_samples(&converted, nullptr, audioEncoder_->ch_layout.nb_channels, capacity,
                                               audioEncoder_->sample_fmt, 0) < 0)
          throw std::bad_alloc();
        const int samples = swr_convert(resampler_, converted, capacity, nullptr, 0);
        if (samples > 0) av_audio_fifo_write(audioFifo_, reinterpret_cast<void**>(converted), samples);
        av_freep(&converted[0]);
        av_freep(&converted);
      }
      encodeAudioFromFifo(true);
    }
    encode(audioEncoder_, audioStream_, nullptr);
  }
  int result = av_write_trailer(format_);
  if (result < 0) throw ToolError(name_, "cannot write the trailer: " + avErrorText(result));
  if (format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) {
    result = avio_closep(&format_->pb);
    if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
  }
}

} // namespace stereoconv
