/*
 * Spawns programs with their standard streams redirected, and reads, writes and checks media files
 * for tests. runTool, runFfmpeg and runFfprobe put a program name in front of the caller's
 * arguments and go through runProgram, which waits for the child and gathers its exit status and
 * error output. That output travels through files rather than pipes, so a talkative child cannot
 * fill a pipe and block while the parent waits. spawnTool returns at once instead and leaves the
 * streams and the waiting to its caller. The probing helpers open media in-process, so their
 * results do not depend on the spawned programs.
 */
#include "tests/tool/tool_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

extern char** environ;

namespace tooltest {

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the six X's in place, so the pattern must stay a writable string that ends
  // in them.
  std::string pattern = (std::filesystem::temp_directory_path() / "stereoconv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal here instead of throwing, since an exception
  // leaving a destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  // The iterator does not descend into subfolders and yields names in no fixed order, hence the
  // sort for comparisons.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ProgramResult runProgram(const std::vector<std::string>& arguments, const Redirection& redirection) {
  char errorTemplate[] = "/tmp/stereoconv-test-stderr-XXXXXX";
  // Close-on-exec keeps this descriptor itself out of the child; the duplicate made on standard
  // error below does not inherit the flag and stays open.
  const int errorFd = mkostemp(errorTemplate, O_CLOEXEC);
  if (errorFd < 0) throw std::runtime_error("mkstemp failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = redirection.standardInput.empty() ? "/dev/null" : redirection.standardInput;
  const std::string output = redirection.standardOutput.empty() ? "/dev/null" : redirection.standardOutput;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);

  std::vector<char*> argv;
  // The pointers borrow the strings' own storage, so `arguments` must stay unchanged until the
  // spawn. It must also hold at least the program, which becomes argv[0].
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does no PATH search: argv[0] serves both as the path to execute and as the name
  // the child sees.
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult result;
  // After a failed spawn there is no child to wait for, and exitStatus keeps its default of -1,
  // the same value a signal gives.
  if (spawned == 0) result.exitStatus = waitForExit(child);
  close(errorFd);
  // Reading by name starts at offset 0, whereas errorFd shares its offset with the child and
  // stands where the child stopped writing.
  const std::vector<std::uint8_t> text = readFile(errorTemplate);
  result.errorOutput.assign(text.begin(), text.end());
  unlink(errorTemplate);
  return result;
}

// Returns the running child's pid, or -1 if it could not start. The caller still owns the three
// descriptors and should reap the child with waitForExit. Pipe ends without close-on-exec are
// inherited too, and a write end left open in the child keeps a reader from seeing the end of the
// stream.
pid_t spawnTool(const std::vector<std::string>& arguments, int inputFd, int outputFd, int errorFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  std::vector<std::string> all{STEREOCONV_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& argument : all) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn returns an error number and may leave the pid undefined on failure, so -1 is set
  // again.
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int waitForExit(pid_t child) {
  int status = 0;
  // A failed wait gives -1 as well. A child that calls exit(3) gives 3; one killed by SIGKILL
  // gives -1.
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult runTool(const std::vector<std::string>& arguments, const Redirection& redirection) {
  std::vector<std::string> all{STEREOCONV_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runProgram(all, redirection);
}

void runFfmpeg(const std::vector<std::string>& arguments) {
  // -nostdin stops ffmpeg from reading commands from its input, and -y overwrites an existing
  // output without asking.
  std::vector<std::string> all{FFMPEG_PROGRAM, "-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ProgramResult result = runProgram(all);
  // Not fatal: a fatal failure in a suite's SetUpTestSuite makes GoogleTest
  // skip the suite's tests, and CTest counts skipped tests as no failure.
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
}

std::string runFfprobe(const std::vector<std::string>& arguments) {
  ScratchDir scratch;
  std::vector<std::string> all{FFPROBE_PROGRAM, "-v", "error"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // runProgram returns only the error output, so standard output goes to a scratch file, read back
  // before the folder is removed on return.
  const ProgramResult result = runProgram(all, {"", scratch.path("out")});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  const std::vector<std::uint8_t> text = readFile(scratch.path("out"));
  return {text.begin(), text.end()};
}

// The ASSERT macros return from this function only, which is why it must be void; the calling test
// carries on after a failure.
void remuxWithRotation(const std::string& input, const std::string& output, double degrees) {
  AVFormatContext* in = nullptr;
  ASSERT_GE(avformat_open_input(&in, input.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  AVFormatContext* out = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", output.c_str()), 0);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar);
    // The tag belongs to the input's container and may be invalid in MP4; zero lets the muxer pick
    // its own.
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[i]->time_base;
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // A display matrix is 3 by 3 32-bit integers, 36 bytes. The stream owns the buffer, and it
    // must be filled before the header is written.
    auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
    av_display_rotation_set(matrix, degrees);
  }
  ASSERT_GE(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(out, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(in, packet) >= 0) {
    // Writing the header may have changed the output time bases, so they are read here rather than
    // assumed equal to the input's. A pts of 512 in 1/12800 becomes 3600 in 1/90000.
    av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, out->streams[packet->stream_index]->time_base);
    packet->pos = -1;
    // This call takes over the packet's reference and leaves the packet blank, so the loop needs
    // no unref.
    av_interleaved_write_frame(out, packet);
  }
  av_packet_free(&packet);
  // The trailer flushes packets still queued for interleaving and writes the MP4 index, so it must
  // come before the output is closed.
  av_write_trailer(out);
  avio_closep(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
}

void expectStereoSignalling(const std::string& path, const std::string& streamSideData, bool onFrames,
                            const std::string& aspect) {
  const std::string stream =
      runFfprobe({"-select_streams", "v", "-show_entries",
                  "stream=sample_aspect_ratio:stream_side_data=side_data_type,type,inverted", "-of", "compact", path});
  EXPECT_NE(stream.find("sample_aspect_ratio=" + aspect), std::string::npos) << stream;
  if (!streamSideData.empty())
    EXPECT_NE(stream.find("side_data_type=Stereo 3D|" + streamSideData), std::string::npos) << stream;
  else
    EXPECT_EQ(stream.find("Stereo 3D"), std::string::npos) << stream;
  // Frame side data appears only once frames are read, so it takes a second run, apart from the
  // stream's own entries.
  const std::string frames =
      runFfprobe({"-select_streams", "v", "-show_entries", "frame_side_data=side_data_type", "-of", "compact", path});
  EXPECT_EQ(frames.find("Stereo 3D") != std::string::npos, onFrames) << frames;
}

MediaInfo probeMedia(const std::string& path) {
  MediaInfo info;
  AVFormatContext* format = nullptr;
  // A file that cannot be opened gives the default MediaInfo: zero sizes and empty codec names.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return info;
  avformat_find_stream_info(format, nullptr);
  // A missing stream gives a negative index, which matches no packet's stream_index in the loop
  // below.
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVStream* stream = format->streams[video];
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    info.videoCodec = avcodec_get_name(stream->codecpar->codec_id);
    info.frameRateNum = stream->avg_frame_rate.num;
    info.frameRateDen = stream->avg_frame_rate.den;
  }
  if (audio >= 0) info.audioCodec = avcodec_get_name(format->streams[audio]->codecpar->codec_id);
  AVPacket* packet = av_packet_alloc();
  // Starting at the largest value lets the first timestamp win the minimum. With a 1/48000 time
  // base, packets spanning 4800 to 52800 give 1.0 second, not 1.1.
  std::int64_t audioStart = INT64_MAX;
  std::int64_t audioEnd = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) ++info.videoFrames;
    if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE) {
      audioStart = std::min(audioStart, packet->pts);
      audioEnd = std::max(audioEnd, packet->pts + packet->duration);
    }
    av_packet_unref(packet);
  }
  // From the first sound on: containers may start their clock late.
  if (audio >= 0 && audioEnd > 0) info.audioSeconds = (audioEnd - audioStart) * av_q2d(format->streams[audio]->time_base);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return info;
}

std::vector<std::uint8_t> firstPictureRgb(const std::string& path, int& width, int& height) {
  std::vector<std::uint8_t> pixels;
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "pattern_type", "none", 0); // names with %d are single images
  const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
  // Opening leaves the options it did not use in the dictionary, so it is freed whether or not the
  // opening succeeded.
  av_dict_free(&options);
  if (opened < 0) return pixels;
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[video]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[video]->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  // A decoder may want several packets before it yields a picture; a failed receive just moves on
  // to the next packet.
  while (!got && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video && avcodec_send_packet(decoder, packet) >= 0)
      got = avcodec_receive_frame(decoder, frame) >= 0;
    av_packet_unref(packet);
  }
  // A null packet starts draining, which releases a picture the decoder still holds back, as can
  // happen with a file of a single picture.
  if (!got && avcodec_send_packet(decoder, nullptr) >= 0) got = avcodec_receive_frame(decoder, frame) >= 0;
  if (got) {
    width = frame->width;
    height = frame->height;
    // Widening before multiplying keeps the product out of int range limits. A 640 by 360 picture
    // takes 691200 bytes.
    pixels.resize(static_cast<std::size_t>(width) * height * 3);
    SwsContext* scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                        AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::uint8_t* destination[4] = {pixels.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding, unlike the decoder's linesize, so pixel (x, y) starts at (y
    // * width + x) * 3.
    const int stride[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, height, destination, stride);
    sws_freeContext(scaler);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return pixels;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as empty, just like an empty one; fileExists tells them apart.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string& path) {
  struct stat status {};
  // stat follows links and accepts folders too, so a dangling link counts as missing.
  return stat(path.c_str(), &status) == 0;
}

} // namespace tooltest
