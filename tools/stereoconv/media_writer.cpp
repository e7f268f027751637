/*
 * Plans an output, then encodes and muxes items into it. planOutput() picks the container and what
 * becomes of the input's streams; the constructor opens the encoders, adds the streams and writes
 * the header; write() takes the items, and finish() flushes and closes. Video goes from bitmap
 * through a staging picture and a filter graph to the encoder, audio through its own filter, and
 * all packets end in writePacket(). Tracks are found by input stream index. Without finish() the
 * output gets no trailer, since the destructor just frees.
 */
#include "tools/stereoconv/media_writer.h"

#include <algorithm>
#include <cstring>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/ffmpeg_log.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/avstring.h>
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

// Video: 4:2:0, which every player takes, else 4:4:4; images: the format
// that loses least of the BGR24 picture.
AVPixelFormat choosePixelFormat(const AVCodec& codec, bool stillImage) {
  if (!codec.pix_fmts) return AV_PIX_FMT_BGR24;
  if (!stillImage) {
    if (offers(codec.pix_fmts, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
    if (offers(codec.pix_fmts, AV_PIX_FMT_YUV444P)) return AV_PIX_FMT_YUV444P;
  }
  return avcodec_find_best_pix_fmt_of_list(codec.pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

bool isFullRangeYuv(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Grey and palette formats have fewer than three components and do not count, so they get no
// matrix or range. An unknown format has no descriptor and does not count either.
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

// The query answers 1 for yes, 0 for no and a negative value for unknown. The list below settles
// the unknown of a transport stream; for other containers unknown counts as no.
bool takesCodec(const AVOutputFormat& format, AVCodecID codec) {
  const int answer = avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL);
  if (answer == 1) return true;
  if (answer == 0 || !isTransportStream(format)) return false;
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_AC3 ||
         codec == AV_CODEC_ID_EAC3 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3;
}

const AVCodec* chooseVideoEncoder(const AVOutputFormat& format, const std::string& target, bool stillImage) {
  // libx264 can be absent from an FFmpeg build; the container's default codec is used then, as it
  // is for containers without H.264 such as WebM.
  if (!stillImage && takesCodec(format, AV_CODEC_ID_H264))
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
  const AVCodecID codec = av_guess_codec(&format, nullptr, stillImage ? target.c_str() : nullptr, nullptr, AVMEDIA_TYPE_VIDEO);
  return codec == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(codec);
}

// The encoder's rate nearest to the wanted one, or the wanted rate itself where the encoder lists
// none. The list ends with 0. With 48000, 24000 and 16000 on offer, 44100 becomes 48000, being
// 3900 away against 20100. On a tie the rate listed first stays.
int chooseSampleRate(const AVCodec& codec, int wanted) {
  if (!codec.supported_samplerates) return wanted;
  int best = codec.supported_samplerates[0];
  for (const int* rate = codec.supported_samplerates; *rate; ++rate)
    if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
  return best;
}

// Keeps the source's layout if the encoder takes it and falls back to stereo if not, so 5.1 for an
// encoder limited to mono and stereo comes out as stereo. An unspecified or custom order has no
// standard layout to compare, so the default for its channel count stands in, with at least one
// channel.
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
  // Both ends are given separators so that the first and last names are found like the rest. The
  // space before the name keeps the end of a longer word from matching: fast is found as itself,
  // not inside veryfast.
  const std::string list = std::string(", ") + kX264Presets + ",";
  return !name.empty() && list.find(" " + name + ",") != std::string::npos;
}

// The scale filter's name for the matrix of the encoder's YUV.
const char* scaleMatrixName(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return "bt2020";
    default: return "bt601";
  }
}

// A text subtitle codec the container takes, for text subtitles it does not
// take as they are; none for picture subtitles, which do not convert to text.
AVCodecID textSubtitleCodec(const AVOutputFormat& format, AVCodecID source) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(source);
  if (!descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB)) return AV_CODEC_ID_NONE;
  // In order of preference; both a clear yes from the container and an encoder in this FFmpeg
  // build are needed. SubRip going to MP4 becomes mov_text, going to WebM it becomes WebVTT.
  for (const AVCodecID text : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS})
    if (avformat_query_codec(&format, text, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(text)) return text;
  return AV_CODEC_ID_NONE;
}

} // namespace

// Decides without opening anything, so a target that cannot work is refused before any output
// exists. A null input gives a plan for video alone. The plan's stream entries point into the
// input, which must outlive their use.
OutputPlan planOutput(const std::string& target, const AVFormatContext* input, const std::string& container) {
  OutputPlan plan;
  // Still-image names go to the image writer even where an animation muxer
  // also claims the extension.
  const AVOutputFormat* images = av_guess_format("image2", nullptr, nullptr);
  if (!container.empty()) {
    plan.format = av_guess_format(container.c_str(), nullptr, nullptr);
    if (!plan.format) throw ToolError("-f", "no container is named '" + container + "'");
    plan.stillImage = plan.format == images;
  } else if (images && images->extensions && av_match_ext(target.c_str(), images->extensions)) {
    plan.format = images;
    plan.stillImage = true;
  } else {
    plan.format = av_guess_format(nullptr, target.c_str(), nullptr);
  }
  if (!plan.format) throw ToolError(target, "unsupported output format (no container or image type has this extension)");
  if (av_guess_codec(plan.format, nullptr, container.empty() ? target.c_str() : nullptr, nullptr, AVMEDIA_TYPE_VIDEO) ==
      AV_CODEC_ID_NONE)
    throw ToolError(target, std::string("unsupported output format (") + plan.format->name + " holds no video)");
  // Audio files without timestamps (MP3, FLAC) take one cover picture, not video.
  if (!plan.stillImage && (plan.format->flags & AVFMT_NOTIMESTAMPS) && plan.format->audio_codec != AV_CODEC_ID_NONE)
    throw ToolError(target, std::string("unsupported output format (") + plan.format->name +
                                " holds audio and a cover picture, no video)");
  if (plan.stillImage || !input) return plan;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodecID codec = stream->codecpar->codec_id;
    StreamPlan kept{stream, StreamHandling::Copy};
    // A fragmented MP4 on a pipe writes its header first, before the muxer
    // could take the AAC set-up from ADTS headers (transport streams carry no other).
    const bool streamedMp4 = target == kStandardStream &&
                             (std::strcmp(plan.format->name, "mp4") == 0 || std::strcmp(plan.format->name, "mov") == 0);
    // Missing extradata means the AAC set-up is not known yet. Re-encoding gets it from the
    // encoder, which is open before the header is written.
    if (streamedMp4 && codec == AV_CODEC_ID_AAC && stream->codecpar->extradata_size == 0) {
      kept.handling = StreamHandling::Reencode;
    } else if (!takesCodec(*plan.format, codec)) {
      if (type == AVMEDIA_TYPE_SUBTITLE) kept.subtitleCodec = textSubtitleCodec(*plan.format, codec);
      // Audio is re-encoded if the container has a default audio codec. Subtitles need a text
      // codec found above, so picture subtitles such as PGS going to MP4 are dropped with a
      // warning.
      const bool reencode = (type == AVMEDIA_TYPE_AUDIO && plan.format->audio_codec != AV_CODEC_ID_NONE) ||
                            kept.subtitleCodec != AV_CODEC_ID_NONE;
      kept.handling = reencode ? StreamHandling::Reencode : StreamHandling::Drop;
      if (!reencode)
        plan.warnings.push_back(std::string(type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle") + " stream " +
                                std::to_string(i) + " (" + avcodec_get_name(codec) + ") left out: " + plan.format->name +
                                " does not take it");
    }
    // Dropped streams are listed as well; MediaWriter::open() passes over them, and a reader given
    // the plan marks them as discarded.
    plan.streams.push_back(kept);
  }
  return plan;
}

MediaWriter::AudioEncoding::~AudioEncoding() {
  filter.reset();
  avcodec_free_context(&encoder);
}

MediaWriter::MediaWriter(const std::string& path, const std::string& displayName, const OutputPlan& plan,
                         const VideoSettings& video, const AVFormatContext* input)
    : name_(displayName) {
  try {
    open(path, plan, video, input);
  } catch (...) {
    release();
    throw;
  }
}

MediaWriter::~MediaWriter() { release(); }

// Copes with a writer that is open in part, and with a second run. The file handle is reached
// through format_, so it is closed before the context is freed; after finish() it is already null.
// Formats flagged AVFMT_NOFILE do their own I/O and have none to close. avformat_free_context
// takes the pointer by value, so format_ is cleared by hand.
void MediaWriter::release() {
  if (format_ && format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) avio_closep(&format_->pb);
  avformat_free_context(format_);
  format_ = nullptr;
  avcodec_free_context(&videoEncoder_);
  tracks_.clear();
  pictureFilter_.reset();
  av_packet_free(&packet_);
}

// The order is fixed: the streams need opened encoders for their codec parameters, the tags need
// the streams, and the header needs both.
void MediaWriter::open(const std::string& path, const OutputPlan& plan, const VideoSettings& video, const AVFormatContext* input) {
  packet_ = av_packet_alloc();
  if (!packet_) throw std::bad_alloc();
  stillImage_ = plan.stillImage;
  // The name is a local file whatever it looks like: no URL protocols.
  const bool standardOutput = path == kStandardStream;
  const char* protocol = standardOutput ? "pipe" : "file";
  const std::string url = standardOutput ? "pipe:1" : "file:" + path;
  int result = avformat_alloc_output_context2(&format_, plan.format, nullptr, url.c_str());
  if (result < 0) throw ToolError(name_, "cannot set up the output: " + avErrorText(result));
  // The context owns this string and frees it, hence av_strdup. Muxers that open files themselves,
  // such as image2, take the whitelist from here, while avio_open2 below gets it as an option.
  format_->protocol_whitelist = av_strdup(protocol);
  if (!format_->protocol_whitelist) throw std::bad_alloc();

  openVideo(plan, video);
  // One slot per input stream, so an item's stream number is the index. The slots of the video and
  // of dropped streams stay empty.
  if (input) tracks_.resize(input->nb_streams);
  for (const StreamPlan& stream : plan.streams) {
    if (stream.handling == StreamHandling::Copy) openCopy(*stream.source);
    if (stream.handling == StreamHandling::Reencode && stream.subtitleCodec != AV_CODEC_ID_NONE)
      openSubtitleEncoder(*stream.source, stream.subtitleCodec);
    else if (stream.handling == StreamHandling::Reencode)
      openAudioEncoder(plan, *stream.source);
  }
  if (input && !stillImage_) copyTagsAndChapters(*input);

  // Opening a file for writing truncates it. Coming after the encoders, this leaves an existing
  // file alone when their set-up fails.
  if (!(format_->oformat->flags & AVFMT_NOFILE)) {
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", protocol, 0);
    result = avio_open2(&format_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
  }
  AVDictionary* muxerOptions = nullptr;
  // One picture under exactly this name, with no frame-number pattern.
  if (stillImage_) av_dict_set(&muxerOptions, "update", "1", 0);
  // A pipe cannot seek back to write the index at the start: fragments instead.
  if (standardOutput && format_->priv_data && av_opt_find(format_->priv_data, "movflags", nullptr, 0, 0))
    av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov", 0);
  // The muxer may replace the streams' time bases here, so later code rescales to
  // stream->time_base as it stands when a packet is written.
  result = avformat_write_header(format_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (result < 0) throw ToolError(name_, "cannot write the header: " + avErrorText(result));
}

void MediaWriter::openVideo(const OutputPlan& plan, const VideoSettings& video) {
  const AVCodec* codec = chooseVideoEncoder(*plan.format, name_, plan.stillImage);
  if (!codec) throw ToolError(name_, std::string("unsupported output format (no video encoder for ") + plan.format->name + ")");
  videoEncoder_ = avcodec_alloc_context3(codec);
  if (!videoEncoder_) throw std::bad_alloc();
  videoEncoder_->pix_fmt = choosePixelFormat(*codec, plan.stillImage);
  // 4:2:0 halves the chroma both ways, so an odd picture is encoded one
  // column or row larger, repeating its last, rather than as 4:4:4, which
  // many devices cannot play.
  pictureSize_ = video.size;
  FrameSize encoded = video.size;
  // Rounds up to even: 853x480 becomes 854x480, and an even side stays as it is. pictureSize_
  // keeps the unpadded size, which the incoming bitmaps must have.
  if (videoEncoder_->pix_fmt == AV_PIX_FMT_YUV420P) encoded = {(encoded.width + 1) / 2 * 2, (encoded.height + 1) / 2 * 2};
  if (encoded != video.size)
    toolWarning(name_, "the picture of odd size " + std::to_string(video.size.width) + "x" + std::to_string(video.size.height) +
                           " is encoded as " + std::to_string(encoded.width) + "x" + std::to_string(encoded.height) +
                           " for 4:2:0, its last column or row repeated");
  videoEncoder_->width = encoded.width;
  videoEncoder_->height = encoded.height;
  // Codecs with a fixed list of frame rates (MPEG-1/2) get the nearest one.
  AVRational frameRate = video.frameRate;
  if (codec->supported_framerates)
    frameRate = codec->supported_framerates[av_find_nearest_q_idx(frameRate, codec->supported_framerates)];
  videoEncoder_->framerate = frameRate;
  sourceTimeBase_ = video.timeBase;
  videoSource_ = video.sourceStream;
  // AVI has no timestamps, only one index entry per tick of its time base:
  // one tick per frame keeps its frame rate constant.
  const bool constantRate = std::strcmp(plan.format->name, "avi") == 0;
  // With one tick per frame, at 25 frames per second the time base is 1/25 and timestamps count
  // frames. preparePicture() then rounds the input's times to whole frames.
  videoEncoder_->time_base = takesAnyTimeBase(codec->id) && !constantRate ? video.timeBase : av_inv_q(frameRate);
  videoEncoder_->sample_aspect_ratio = video.sampleAspectRatio;
  videoEncoder_->thread_count = video.threads;
  const bool yuv = isYuv(videoEncoder_->pix_fmt);
  if (yuv) {
    // The input's matrix and range where it names them; BT.601 otherwise,
    // as an input without them was read.
    const ColourTags& colour = video.colour;
    videoEncoder_->colorspace = colour.matrix != AVCOL_SPC_UNSPECIFIED && colour.matrix != AVCOL_SPC_RGB
                                    ? colour.matrix
                                    : AVCOL_SPC_SMPTE170M;
    const bool fullRange = isFullRangeYuv(videoEncoder_->pix_fmt) || colour.range == AVCOL_RANGE_JPEG;
    videoEncoder_->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  if (!plan.stillImage) {
    videoEncoder_->color_primaries = video.colour.primaries;
    videoEncoder_->color_trc = video.colour.transfer;
  }
  // Containers such as MP4 keep the codec set-up in the file header and not in the packets. The
  // flag has to be set before the encoder is opened.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) videoEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (av_opt_find(videoEncoder_->priv_data, "crf", nullptr, 0, 0)) {
    av_opt_set_int(videoEncoder_->priv_data, "crf", video.crf, 0);
    videoEncoder_->bit_rate = 0; // constant quality, not a bit rate
  } else {
    // A fixed quantiser of about the same quality: crf 20 gives 4.
    videoEncoder_->flags |= AV_CODEC_FLAG_QSCALE;
    // Six crf steps make one quantiser step: 0 gives 1 and 51 gives 9, and the clamp keeps to the
    // range 1 to 31 of MPEG-style encoders. FF_QP2LAMBDA converts to the lambda units
    // global_quality is in.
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
  // Made after avcodec_open2, so that the copied parameters include the set-up data the encoder
  // produces on opening.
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
}

// The chain from the staging picture to the encoder's format. BT.709 in limited range gives
// scale=flags=bicubic:out_color_matrix=bt709:out_range=limited,format=yuv420p. For YUV the matrix
// and range are spelled out so that the conversion agrees with the tags openVideo() has set; RGB
// formats need neither.
std::string MediaWriter::pictureChain() const {
  std::string chain = "scale";
  if (isYuv(videoEncoder_->pix_fmt))
    chain += std::string("=flags=bicubic:out_color_matrix=") + scaleMatrixName(videoEncoder_->colorspace) +
             ":out_range=" + (videoEncoder_->color_range == AVCOL_RANGE_JPEG ? "full" : "limited");
  return chain + ",format=" + av_get_pix_fmt_name(videoEncoder_->pix_fmt);
}

void MediaWriter::openCopy(const AVStream& source) {
  Track& track = tracks_.at(source.index);
  track.stream = avformat_new_stream(format_, nullptr);
  if (!track.stream) throw std::bad_alloc();
  const int result = avcodec_parameters_copy(track.stream->codecpar, source.codecpar);
  if (result < 0) throw ToolError(name_, "cannot copy stream " + std::to_string(source.index) + ": " + avErrorText(result));
  track.stream->codecpar->codec_tag = 0; // let the muxer choose its own tag
  track.stream->time_base = source.time_base;
  track.stream->disposition = source.disposition;
  track.sourceTimeBase = source.time_base;
}

// A decoder is opened for a moment, to obtain the subtitle header with the styles, and is freed
// again before the encoder opens. If it cannot be opened, the encoder goes on without that header.
void MediaWriter::openSubtitleEncoder(const AVStream& source, AVCodecID target) {
  const AVCodec* codec = avcodec_find_encoder(target);
  Track& track = tracks_.at(source.index);
  track.subtitles.reset(avcodec_alloc_context3(codec));
  AVCodecContext* encoder = track.subtitles.get();
  if (!encoder) throw std::bad_alloc();
  encoder->time_base = AV_TIME_BASE_Q;
  // Text encoders take their styles from the header the decoder makes.
  const AVCodec* decoderCodec = avcodec_find_decoder(source.codecpar->codec_id);
  AVCodecContext* decoder = decoderCodec ? avcodec_alloc_context3(decoderCodec) : nullptr;
  if (!decoder) throw std::bad_alloc();
  avcodec_parameters_to_context(decoder, source.codecpar);
  int result = avcodec_open2(decoder, decoderCodec, nullptr);
  if (result >= 0 && decoder->subtitle_header_size > 0) {
    encoder->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(decoder->subtitle_header_size + 1));
    if (encoder->subtitle_header) {
      std::memcpy(encoder->subtitle_header, decoder->subtitle_header, decoder->subtitle_header_size);
      encoder->subtitle_header_size = decoder->subtitle_header_size;
    }
  }
  avcodec_free_context(&decoder);
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(encoder, codec, nullptr);
  if (result < 0) throw ToolError(name_, std::string("cannot open the ") + codec->name + " subtitle encoder: " + avErrorText(result));
  track.stream = avformat_new_stream(format_, nullptr);
  if (!track.stream) throw std::bad_alloc();
  avcodec_parameters_from_context(track.stream->codecpar, encoder);
  track.stream->time_base = AV_TIME_BASE_Q;
  track.stream->disposition = source.disposition;
}

// Encodes into a scratch buffer and copies the result into packet_. A subtitle without a start
// time cannot be placed and is dropped, as is one whose encoding fails or comes out empty.
void MediaWriter::writeSubtitle(Track& track, const AVSubtitle& subtitle) {
  if (subtitle.pts == AV_NOPTS_VALUE) return;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const int size = avcodec_encode_subtitle(track.subtitles.get(), buffer.data(), static_cast<int>(buffer.size()), &subtitle);
  if (size <= 0) return;
  AVPacket* packet = packet_;
  av_packet_unref(packet);
  if (av_new_packet(packet, size) < 0) throw std::bad_alloc();
  std::memcpy(packet->data, buffer.data(), static_cast<std::size_t>(size));
  // The shown interval counts from the subtitle's start, in milliseconds.
  const std::int64_t start = subtitle.pts + av_rescale_q(subtitle.start_display_time, {1, 1000}, AV_TIME_BASE_Q);
  // A pts of 5000000 with a display start of 500 ms gives 5500000 microseconds, or 5500 in a
  // 1/1000 s time base. Ending at 2500 ms, it lasts 2000. Subtitles are not reordered, so both
  // timestamps are equal.
  packet->pts = packet->dts = av_rescale_q(start, AV_TIME_BASE_Q, track.stream->time_base);
  packet->duration = av_rescale_q(subtitle.end_display_time - subtitle.start_display_time, {1, 1000}, track.stream->time_base);
  packet->stream_index = track.stream->index;
  writePacket(*packet);
}

void MediaWriter::openAudioEncoder(const OutputPlan& plan, const AVStream& source) {
  const AVCodec* codec = avcodec_find_encoder(plan.format->audio_codec);
  // AAC where the container's own default is unsure or old (MP2 in transport streams).
  if (!codec || isTransportStream(*plan.format) || !takesCodec(*plan.format, codec->id)) codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) throw ToolError(name_, "no audio encoder for this container");
  Track& track = tracks_.at(source.index);
  track.audio = std::make_unique<AudioEncoding>();
  AVCodecContext*& encoder = track.audio->encoder;
  encoder = avcodec_alloc_context3(codec);
  if (!encoder) throw std::bad_alloc();
  // 48000 stands in for an input rate that is unknown. Rate, layout and sample format can all
  // differ from the input's; the difference is left to the filter that writeAudioFrame() builds
  // from the first frame and this encoder.
  encoder->sample_rate = chooseSampleRate(*codec, source.codecpar->sample_rate > 0 ? source.codecpar->sample_rate : 48000);
  chooseChannelLayout(*codec, source.codecpar->ch_layout, encoder->ch_layout);
  encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // 64 kbit/s per channel: stereo gets 128000, 5.1 gets 384000.
  encoder->bit_rate = 64000L * encoder->ch_layout.nb_channels;
  // One tick per sample, which encodeFilteredAudio() relies on when it adds a sample count to a
  // timestamp.
  encoder->time_base = {1, encoder->sample_rate};
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(encoder, codec, nullptr);
  if (result < 0) throw ToolError(name_, std::string("cannot open the ") + codec->name + " audio encoder: " + avErrorText(result));
  track.stream = avformat_new_stream(format_, nullptr);
  if (!track.stream) throw std::bad_alloc();
  avcodec_parameters_from_context(track.stream->codecpar, encoder);
  track.stream->time_base = encoder->time_base;
  track.stream->disposition = source.disposition;
  track.sourceTimeBase = source.time_base;
  track.audio->ready.reset(av_frame_alloc());
  if (!track.audio->ready) throw std::bad_alloc();
}

// Container and stream tags (title, language ...) and chapters as they are;
// the encoder tag names this writer's encoder, and the picture is upright.
void MediaWriter::copyTagsAndChapters(const AVFormatContext& input) {
  const auto copyTags = [](AVDictionary*& to, const AVDictionary* from) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
      if (av_strcasecmp(entry->key, "encoder") != 0 && av_strcasecmp(entry->key, "rotate") != 0)
        if (av_dict_set(&to, entry->key, entry->value, 0) < 0) throw std::bad_alloc();
  };
  copyTags(format_->metadata, input.metadata);
  if (videoSource_ >= 0 && videoSource_ < static_cast<int>(input.nb_streams))
    copyTags(videoStream_->metadata, input.streams[videoSource_]->metadata);
  for (std::size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i].stream) copyTags(tracks_[i].stream->metadata, input.streams[i]->metadata);
  if (input.nb_chapters == 0) return;
  format_->chapters = static_cast<AVChapter**>(av_calloc(input.nb_chapters, sizeof(AVChapter*)));
  if (!format_->chapters) throw std::bad_alloc();
  for (unsigned i = 0; i < input.nb_chapters; ++i) {
    const AVChapter& from = *input.chapters[i];
    AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw std::bad_alloc();
    // Attached and counted before its tags are copied, so a throw there leaves it with format_,
    // which release() frees.
    format_->chapters[format_->nb_chapters++] = chapter;
    chapter->id = from.id;
    chapter->time_base = from.time_base;
    chapter->start = from.start;
    chapter->end = from.end;
    copyTags(chapter->metadata, from.metadata);
  }
}

std::string MediaWriter::videoEncoderName() const { return videoEncoder_->codec->name; }

// Routes an item to the path set up for its track. An item whose stream has no track, or a track
// of another kind, is dropped without an error.
void MediaWriter::write(MediaItem& item) {
  switch (item.kind) {
    case MediaItem::Kind::Video: writeVideo(item); break;
    case MediaItem::Kind::CopiedPacket:
      if (Track* track = trackOf(item); track && track->stream && item.packet) writeCopiedPacket(*track, *item.packet);
      break;
    case MediaItem::Kind::Subtitle:
      if (Track* track = trackOf(item); track && track->subtitles && item.subtitle) writeSubtitle(*track, *item.subtitle);
      break;
    case MediaItem::Kind::AudioFrame:
      if (Track* track = trackOf(item); track && track->audio && item.audio) writeAudioFrame(*track, *item.audio);
      break;
  }
}

// Does the conversion part of write() ahead of time; writeVideo() then finds the picture ready.
// Pictures must come in output order and one at a time, because preparePicture() advances
// lastVideoPts_ and uses one staging picture and one filter for all of them.
void MediaWriter::prepare(MediaItem& item) {
  if (item.kind == MediaItem::Kind::Video) preparePicture(item);
}

// The scale and format chain gives one picture for each it takes.
void MediaWriter::preparePicture(MediaItem& item) {
  // Set before the early return too: writeVideo() then sees an empty frame, not a missing one, and
  // neither prepares the item again nor encodes it.
  item.encoderPicture = takeFrame();
  // A still image keeps its first picture only.
  if (stillImage_ && lastVideoPts_ != INT64_MIN) return;
  const FrameSize size{videoEncoder_->width, videoEncoder_->height};
  if (bitmapSize(item.picture) != pictureSize_) throw ToolError(name_, "a converted frame has the wrong size");
  staging_.prepare(size, name_);
  staging_.copyFromBitmap(item.picture, pictureSize_);

  // From 1/90000 to 1/25 ticks, 3600 gives 1 and 4500 also rounds to 1; the step below then moves
  // the second to 2.
  std::int64_t pts = stillImage_ ? 0 : av_rescale_q(item.pts, sourceTimeBase_, videoEncoder_->time_base);
  // Encoders need strictly rising timestamps, which a coarser time base can merge.
  if (lastVideoPts_ != INT64_MIN && pts <= lastVideoPts_) pts = lastVideoPts_ + 1;
  lastVideoPts_ = pts;
  AVFrame& picture = staging_.frame();
  picture.pts = pts;
  if (!pictureFilter_) pictureFilter_ = std::make_unique<FrameFilter>(pictureChain(), picture, videoEncoder_->time_base, name_);
  pictureFilter_->push(picture);
  if (pictureFilter_->pull(*item.encoderPicture)) signalFrame(stereo_, *item.encoderPicture);
}

void MediaWriter::writeVideo(MediaItem& item) {
  if (!item.encoderPicture) preparePicture(item);
  AVFrame& picture = *item.encoderPicture;
  if (picture.data[0]) encode(videoEncoder_, videoStream_, &picture);
  av_frame_unref(&picture);
  giveBackFrame(std::move(item.encoderPicture));
}

// The lock lets one thread prepare pictures while another writes them and gives frames back. It is
// let go before a new frame is allocated.
AvFramePtr MediaWriter::takeFrame() {
  {
    std::lock_guard lock(spareFramesMutex_);
    if (!spareFrames_.empty()) {
      AvFramePtr frame = std::move(spareFrames_.back());
      spareFrames_.pop_back();
      return frame;
    }
  }
  AvFramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

void MediaWriter::giveBackFrame(AvFramePtr frame) {
  std::lock_guard lock(spareFramesMutex_);
  spareFrames_.push_back(std::move(frame));
}

void MediaWriter::writeCopiedPacket(Track& track, AVPacket& packet) {
  av_packet_rescale_ts(&packet, track.sourceTimeBase, track.stream->time_base);
  // Muxers need rising decoding times, which a mended jump in the input can
  // leave a little overlapping.
  if (packet.dts != AV_NOPTS_VALUE && track.lastDts != AV_NOPTS_VALUE && packet.dts <= track.lastDts) {
    // With a last dts of 100, a packet with dts 98 and pts 101 is shifted by 3 to 101 and 104. The
    // shift applies to both so that their distance stays, and max keeps pts from falling below
    // dts.
    const std::int64_t shift = track.lastDts + 1 - packet.dts;
    packet.dts += shift;
    if (packet.pts != AV_NOPTS_VALUE) packet.pts = std::max(packet.pts + shift, packet.dts);
  }
  if (packet.dts != AV_NOPTS_VALUE) track.lastDts = packet.dts;
  packet.stream_index = track.stream->index;
  packet.pos = -1;
  writePacket(packet);
}

void MediaWriter::writeAudioFrame(Track& track, AVFrame& frame) {
  AudioEncoding& audio = *track.audio;
  if (!audio.filter) audio.filter = std::make_unique<AudioFilter>(frame, track.sourceTimeBase, *audio.encoder, name_);
  audio.filter->push(&frame);
  encodeFilteredAudio(track);
}

MediaWriter::Track* MediaWriter::trackOf(const MediaItem& item) {
  return item.stream >= 0 && item.stream < static_cast<int>(tracks_.size()) ? &tracks_[item.stream] : nullptr;
}

void MediaWriter::encodeFilteredAudio(Track& track) {
  AudioEncoding& audio = *track.audio;
  while (audio.filter->pull(*audio.ready)) {
    // Rising timestamps for the encoder: a frame overlapping the one before
    // (a mended jump in the input) follows on directly; gaps stay.
    AVFrame& frame = *audio.ready;
    // Times are in samples. After a frame at 0 with 1024 samples, one at 1000 is moved to 1024,
    // while one at 2000 stays and leaves a gap. A first frame without a timestamp starts at 0.
    if (frame.pts == AV_NOPTS_VALUE || (audio.nextPts != AV_NOPTS_VALUE && frame.pts < audio.nextPts))
      frame.pts = audio.nextPts == AV_NOPTS_VALUE ? 0 : audio.nextPts;
    audio.nextPts = frame.pts + frame.nb_samples;
    encode(audio.encoder, track.stream, &frame);
    av_frame_unref(&frame);
  }
}

// A null frame flushes the encoder. Receiving until it has no more output leaves room for the next
// send, so EAGAIN does not come from avcodec_send_frame. packet_ can be used again in each round
// because writePacket() leaves it blank.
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

// Expects the timestamps in the stream's time base and stream_index set. The muxer holds packets
// to interleave the streams by decoding time, takes over the data and leaves the packet blank,
// also on failure.
void MediaWriter::writePacket(AVPacket& packet) {
  const int result = av_interleaved_write_frame(format_, &packet);
  if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
}

// To be called once, after the last item. Encoders and audio filters are flushed before the
// trailer, since no packet may follow it. Copied and subtitle tracks have nothing held back here.
void MediaWriter::finish() {
  encode(videoEncoder_, videoStream_, nullptr);
  for (Track& track : tracks_) {
    if (!track.audio) continue;
    // What the filter still holds back.
    if (track.audio->filter) {
      // A null frame marks the end of the audio; the rest is encoded before the encoder itself is
      // flushed, as it accepts no frames afterwards.
      track.audio->filter->push(nullptr);
      encodeFilteredAudio(track);
    }
    encode(track.audio->encoder, track.stream, nullptr);
  }
  int result = av_write_trailer(format_);
  if (result < 0) throw ToolError(name_, "cannot write the trailer: " + avErrorText(result));
  if (format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) {
    // Closing writes out what is still buffered, so a full disk can show up here first.
    // avio_closep sets pb to null, and release() then does not close it again.
    result = avio_closep(&format_->pb);
    if (result < 0) throw ToolError(name_, "cannot write: " + avErrorText(result));
  }
}

} // namespace stereoconv
