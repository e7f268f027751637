// The tool at its edges: signals of every kind, outputs the temporary-file
// scheme cannot cover, frame sizes beyond the converter's, raw input cut
// inside a frame, and unusual output paths.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/tool/tool_test_support.h"
#include "tools/stereoconv/options.h"
#include "tools/stereoconv/size_limits.h"
#include "tools/stereoconv/temporary_output.h"
#include "tools/stereoconv/tool_error.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace, where it
// would name a different variable.
extern char** environ;

namespace {

using namespace tooltest;

constexpr int kWidth = 16;
constexpr int kHeight = 8;
// 16 * 8 * 3 = 384 bytes, the frame size behind the "16x8" arguments and the "of 384 bytes"
// message below. Change them together.
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;

// Byte i depends on i alone, so a longer input begins with exactly the bytes of a shorter one; the
// cut-input test relies on that. The term i / 97 keeps the pattern from repeating every 256 bytes:
// byte 100 is 700 + 1 = 701, stored as 189, and the second frame starts with 131 where the first
// starts with 0.
std::vector<std::uint8_t> rawFrames(std::size_t count, std::size_t extraBytes = 0) {
  std::vector<std::uint8_t> bytes(count * kFrameBytes + extraBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
  return bytes;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Starts the tool with every signal at its default action and none blocked,
// whatever the test runner inherited; `shellSetup` runs first in a shell that
// then becomes the tool (to ignore a signal or lower a limit).
pid_t startTool(const std::vector<std::string>& arguments, int inputFd, int outputFd, int errorFd,
                const std::string& shellSetup = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so callers can open everything with O_CLOEXEC and the
  // child still gets its three standard streams. The caller's own descriptors stay open and are
  // the caller's to close.
  posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The two setters above only store their sets; without these flags posix_spawn would ignore
  // them.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> all_arguments;
  // The first word after the script becomes $0 and the rest $@, so the shell runs the tool with
  // its arguments unchanged. Because of exec the tool keeps the shell's process id, and signals
  // sent to the returned pid reach the tool itself. A setup command that fails keeps the tool from
  // starting.
  if (!shellSetup.empty()) all_arguments = {"/bin/sh", "-c", shellSetup + " && exec \"$0\" \"$@\""};
  all_arguments.push_back(STEREOCONV_PROGRAM);
  all_arguments.insert(all_arguments.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all_arguments, which must not change from here until
  // the spawn.
  for (const std::string& argument : all_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

// The exit status, or -1 - N when signal N ended the child.
int waitForStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return INT_MIN;
  // The negative range keeps a death by signal apart from an exit status: SIGHUP (1) gives -2 when
  // it kills the child, but 129 when the tool catches it and exits with 128 + 1. INT_MIN, for a
  // failed wait, collides with neither.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
}

bool exitedWithin(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so waitForStatus can still collect its status
    // afterwards. With WNOHANG a running child also gives 0, and the zeroed si_pid tells the two
    // apart.
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 4096));
    // A fatal assertion leaves only this function; the calling test goes on with part of the bytes
    // written.
    ASSERT_GT(count, 0);
    written += static_cast<std::size_t>(count);
  }
}

// A raw run from a pipe into `target`, held open after its first frame until
// the test lets it go: the temporary file exists and holds that frame.
class RunningRawConversion {
 public:
  RunningRawConversion(const ScratchDir& dir, const std::string& target, const std::string& shellSetup = "")
      : dir_(dir) {
    int feed[2];
    // Both ends are close-on-exec. If the child inherited the write end, its input would never
    // end, even after endInput.
    if (pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    feed_ = feed[1];
    errorPath_ = logs_.path("err");
    // The log lies in a folder of its own, so that listing dir_ shows nothing but what the tool
    // and the test put there.
    const int errorFd = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A failed start is not reported here: child_ is then -1, which tests check through child()
    // before using the run.
    child_ = startTool({"--raw", "16x8", "-", target}, feed[0], outputFd, errorFd, shellSetup);
    close(feed[0]);
    close(errorFd);
    close(outputFd);
  }
  // Covers a test that returned early on a fatal assertion: a child not yet waited for is killed
  // and reaped, so that it does not outlive the test.
  ~RunningRawConversion() {
    if (feed_ >= 0) close(feed_);
    if (child_ > 0 && !waited_) {
      kill(child_, SIGKILL);
      waitForStatus(child_);
    }
  }

  pid_t child() const { return child_; }

  // Feeds one frame and waits until the tool has written it somewhere in the folder.
  bool firstFrameWritten() {
    const std::vector<std::uint8_t> frame = rawFrames(1);
    // The pipe stays open after this frame, so the tool cannot finish and rename or remove its
    // file while the folder is searched.
    if (write(feed_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : dir_.entries())
        if (readFile(dir_.path(name)).size() == kFrameBytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void feed(const std::vector<std::uint8_t>& bytes) { writeAll(feed_, bytes); }
  void endInput() {
    close(feed_);
    // Marks the descriptor as closed, so the destructor does not close that number again.
    feed_ = -1;
  }
  // The exit status; a run still going after 20 s is killed.
  int status() {
    // Set before the wait, since the child is reaped here and the destructor must neither kill nor
    // wait for that pid again. For the same reason this can be called once per run. A run killed
    // at the limit returns -1 - 9 = -10, which matches no expected status.
    waited_ = true;
    if (!exitedWithin(child_, std::chrono::seconds(20))) kill(child_, SIGKILL);
    return waitForStatus(child_);
  }
  std::string errorOutput() const { return text(readFile(errorPath_)); }

 private:
  // Held by reference: the folder has to outlive the run, so tests declare it first.
  const ScratchDir& dir_;
  ScratchDir logs_;
  int feed_ = -1;
  pid_t child_ = -1;
  bool waited_ = false;
  std::string errorPath_;
};

TEST(ToolSignals, EverySignalThatWouldEndTheToolRemovesTheTemporaryFile) {
  // Each ends a process by default and can be caught; the tool stops as it
  // does for SIGINT, with status 128 + N.
  const int signals[] = {SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,  SIGSTKFLT, SIGXCPU,
                         SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
  for (const int signalNumber : signals) {
    SCOPED_TRACE("signal " + std::to_string(signalNumber));
    ScratchDir dir;
    RunningRawConversion run(dir, dir.path("out.bgr"));
    ASSERT_GT(run.child(), 0);
    // Without this wait the signal could arrive before the temporary file exists, and the empty
    // folder checked below would prove nothing.
    ASSERT_TRUE(run.firstFrameWritten());
    kill(run.child(), signalNumber);
    EXPECT_EQ(run.status(), 128 + signalNumber) << run.errorOutput();
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(run.errorOutput().rfind("stereoconv: stopped: interrupted by ", 0), 0u) << run.errorOutput();
  }
}

TEST(ToolSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  // As under nohup: a hang-up does not stop the run.
  ScratchDir dir;
  // An ignored signal stays ignored across exec, while startTool resets the signals before the
  // shell runs; the trap therefore has the last word.
  RunningRawConversion run(dir, dir.path("out.bgr"), "trap '' HUP");
  ASSERT_GT(run.child(), 0);
  ASSERT_TRUE(run.firstFrameWritten());
  kill(run.child(), SIGHUP);
  // This frame is sent after the hang-up, so the 2 * 384 = 768 bytes expected below show that the
  // run went on converting.
  run.feed(rawFrames(1));
  run.endInput();
  EXPECT_EQ(run.status(), 0) << run.errorOutput();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bgr"});
  EXPECT_EQ(readFile(dir.path("out.bgr")).size(), 2 * kFrameBytes);
}

TEST(ToolSignals, AFileSizeLimitStopsTheRunLikeItsSignal) {
  ScratchDir dir;
  ScratchDir logs;
  // Five frames make 1920 bytes, well past the 1024 that the first limit allows.
  writeFile(dir.path("in.bgr"), rawFrames(5));
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset",
             "ultrafast", dir.path("in.mp4")});
  // 2 blocks of 512 bytes hold two raw frames and part of a third; 20 blocks
  // a small part of the video.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"--raw", "16x8", dir.path("in.bgr"), dir.path("out.bgr")}, "ulimit -f 2"},
      {{dir.path("in.mp4"), dir.path("out.mkv")}, "ulimit -f 20"},
  };
  for (const auto& [arguments, limit] : cases) {
    SCOPED_TRACE(arguments.back());
    const int inputFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int errorFd = open(logs.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Both output streams go to the log. The file size limit applies to that file too, so the
    // tool's messages have to fit within it.
    const pid_t child = startTool(arguments, inputFd, errorFd, errorFd, limit);
    close(inputFd);
    close(errorFd);
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitForStatus(child), 128 + SIGXFSZ) << text(readFile(logs.path("err")));
    // The message says what failed.
    EXPECT_NE(text(readFile(logs.path("err"))).find("File too large"), std::string::npos) << text(readFile(logs.path("err")));
    // The input files are all that may remain: neither the output nor a temporary file. The log is
    // kept in the other folder for this comparison.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bgr", "in.mp4"}));
  }
}

TEST(ToolSignals, AClosedStandardOutputEndsTheRunAsSigpipeWould) {
  int feed[2];
  int drain[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(drain, O_CLOEXEC), 0);
  const int errorFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = startTool({"--raw", "16x8", "-", "-"}, feed[0], drain[1], errorFd);
  close(feed[0]);
  // The child now holds the sole write end. The read end was close-on-exec, so closing it below
  // leaves the pipe without a reader before the first frame is fed.
  close(drain[1]);
  close(errorFd);
  ASSERT_GT(child, 0);
  // Whoever read the output has gone.
  close(drain[0]);
  // Far more than a pipe holds, fed until the tool stops reading.
  const std::vector<std::uint8_t> frames = rawFrames(400);
  // When the tool ends, the next write here raises SIGPIPE in the test process as well. Ignored,
  // it becomes a failed write that ends the loop. The child is already running and keeps its
  // default action.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  while (written < frames.size()) {
    const ssize_t count = write(feed[1], frames.data() + written, frames.size() - written);
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  close(feed[1]);
  signal(SIGPIPE, SIG_DFL);
  // SIGPIPE is 13, so this expects an exit with status 141 and not a death by the signal, which
  // would read -14.
  EXPECT_EQ(waitForStatus(child), 128 + SIGPIPE);
}

class ToolEdges : public ClipSuite<ToolEdges> {
 public:
  static void makeClips() {
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=0.5", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", clip("clip.mp4")});
    // One picture too wide, one too tall and one both, against the limit of 8192, for the three
    // wordings of the message.
    for (const char* size : {"8200x16", "16x8200", "9000x9000"})
      runFfmpeg({"-f", "lavfi", "-i", std::string("color=c=gray:size=") + size, "-frames:v", "1",
                 clip(std::string(size) + ".png")});
    // One row, which the test sources cannot make in their YUV formats.
    std::string row = "P6 16 1 255\n";
    // P6 holds raw samples after the header's single line break: 16 pixels of 3 bytes, 48 in all.
    row.append(16 * 3, '\x80');
    writeFile(clip("16x1.ppm"), std::vector<std::uint8_t>(row.begin(), row.end()));
  }
};

// The names differ only in extension, which is what selects the output format; the input is one
// that converts normally.
TEST_F(ToolEdges, MultiFileOutputsAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"out.m3u8", "out.mpd"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = runTool({clip("clip.mp4"), out.path(name)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput.rfind("stereoconv: " + out.path(name) + ": unsupported output format (", 0), 0u)
        << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("writes several files"), std::string::npos) << result.errorOutput;
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries().front();
  }
}

TEST(SizeLimits, SaysWhichLimitASizePasses) {
  struct Case {
    stereoconv::FrameSize size;
    bool oneField;
    const char* problem;
  };
  // Pairs around each edge: 8192 passes and 8193 does not, two rows are enough for one field and a
  // single row is not. An empty text means that the size is accepted.
  const Case cases[] = {
      {{8192, 8192}, false, ""},
      {{8192, 2}, true, ""},
      {{1, 1}, false, ""},
      {{8193, 2}, false, "is wider than the converter's limit of 8192 pixels"},
      {{2, 8193}, false, "is taller than the converter's limit of 8192 pixels"},
      {{32768, 32768}, false, "is wider and taller than the converter's limit of 8192 pixels"},
      {{16, 1}, true, "has a single row: one field of it would be empty (--field needs 2 rows or more)"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(stereoconv::frameSizeProblem(test.size, test.oneField), test.problem)
        << test.size.width << "x" << test.size.height;
}

TEST(SizeLimits, CommandLineSizesBeyondTheConverterAreRefused) {
  struct Case {
    const char* line;
    const char* subject;
    const char* reason;
  };
  const Case cases[] = {
      {"--raw 32768x32768 /dev/null -", "--raw", "32768x32768 is wider and taller than the converter's limit of 8192 pixels"},
      {"--raw 8193x2 in.bgr out.bgr", "--raw", "8193x2 is wider than the converter's limit of 8192 pixels"},
      {"in.mp4 out.mp4 --size 8193x2", "--size", "8193x2 is wider than the converter's limit of 8192 pixels"},
      {"--size 2x9000 --raw 16x8 - -", "--size", "2x9000 is taller than the converter's limit of 8192 pixels"},
      // The field option may come after the size.
      {"--raw 16x1 - - --field top", "--raw",
       "16x1 has a single row: one field of it would be empty (--field needs 2 rows or more)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.line);
    std::vector<std::string> arguments;
    std::string word;
    // The added space ends the last word, which would otherwise never be stored. Runs of spaces
    // give no empty arguments.
    for (const char c : std::string(test.line) + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        arguments.push_back(word);
        word.clear();
      }
    }
    try {
      stereoconv::parseCommandLine(arguments);
      // Reached only when the parser returns normally. An exception of another type is not caught
      // here and fails the test through the framework.
      ADD_FAILURE() << "accepted";
    } catch (const stereoconv::UsageError& error) {
      EXPECT_EQ(error.subject(), test.subject);
      EXPECT_EQ(error.reason(), test.reason);
    }
  }
}

TEST_F(ToolEdges, SizesBeyondTheConverterFailUpFrontNamingTheLimit) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string message;
  };
  // Status 2 goes with a size refused on the command line, status 1 with a picture whose size is
  // known only after opening the input. The 16x8200 picture is refused although --size 16x16 asks
  // for a small result, so the limit holds for the input too.
  const Case cases[] = {
      // Refused before a 3 GB frame is allocated for an empty input.
      {{"--raw", "32768x32768", "/dev/null", "-"}, 2,
       "stereoconv: --raw: 32768x32768 is wider and taller than the converter's limit of 8192 pixels (see stereoconv --help)\n"},
      {{"--raw", "8193x2", "/dev/null", out.path("out.bgr")}, 2,
       "stereoconv: --raw: 8193x2 is wider than the converter's limit of 8192 pixels (see stereoconv --help)\n"},
      {{clip("clip.mp4"), out.path("out.mp4"), "--size", "8193x2"}, 2,
       "stereoconv: --size: 8193x2 is wider than the converter's limit of 8192 pixels (see stereoconv --help)\n"},
      {{clip("8200x16.png"), out.path("out.png")}, 1,
       "stereoconv: " + clip("8200x16.png") + ": the picture, 8200x16, is wider than the converter's limit of 8192 pixels\n"},
      {{clip("16x8200.png"), out.path("out.png"), "--size", "16x16"}, 1,
       "stereoconv: " + clip("16x8200.png") + ": the picture, 16x8200, is taller than the converter's limit of 8192 pixels\n"},
      {{clip("9000x9000.png"), out.path("out.png")}, 1,
       "stereoconv: " + clip("9000x9000.png") +
           ": the picture, 9000x9000, is wider and taller than the converter's limit of 8192 pixels\n"},
      {{clip("16x1.ppm"), out.path("out.png"), "--field", "bottom"}, 1,
       "stereoconv: " + clip("16x1.ppm") +
           ": the picture, 16x1, has a single row: one field of it would be empty (--field needs 2 rows or more)\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    const ProgramResult result = runTool(test.arguments);
    EXPECT_EQ(result.exitStatus, test.exitStatus);
    EXPECT_EQ(result.errorOutput, test.message);
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries().front();
  }
}

// What the tool makes of exactly these complete frames.
std::vector<std::uint8_t> convertedAlone(const ScratchDir& dir, std::size_t frames) {
  // The reference comes from the tool itself, run on whole frames only. With 0 frames the input is
  // empty, and the run must still succeed with no output.
  writeFile(dir.path("complete.bgr"), rawFrames(frames));
  const ProgramResult result = runTool({"--raw", "16x8", dir.path("complete.bgr"), "-"},
                                       {"", dir.path("complete.out")});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  const std::vector<std::uint8_t> converted = readFile(dir.path("complete.out"));
  EXPECT_EQ(converted.size(), frames * kFrameBytes);
  // Removes both helper files, leaving the folder to the run that is compared with this reference.
  unlink(dir.path("complete.bgr").c_str());
  unlink(dir.path("complete.out").c_str());
  return converted;
}

TEST(ToolRawInput, EveryCompleteFrameComesOutAndTheCutTailIsReported) {
  struct Case {
    std::size_t frames;
    std::size_t extraBytes;
    bool throughPipe;
    bool toFile;
  };
  // The tails run from a single byte to one byte short of a frame (383). The last case has no
  // complete frame at all: its output must be empty and the run still a success.
  const Case cases[] = {
      {3, 100, true, false}, {12, 1, true, false}, {12, kFrameBytes - 1, false, false},
      {3, 100, false, true}, {12, 200, true, true}, {0, 300, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.frames) + " frames and " + std::to_string(test.extraBytes) + " bytes" +
                 (test.throughPipe ? " through a pipe" : " from a file") + (test.toFile ? " into a file" : ""));
    ScratchDir dir;
    const std::vector<std::uint8_t> expected = convertedAlone(dir, test.frames);
    const std::vector<std::uint8_t> input = rawFrames(test.frames, test.extraBytes);
    const std::string output = test.toFile ? dir.path("out.bgr") : dir.path("stdout.bgr");
    const std::string target = test.toFile ? output : "-";
    // When the result goes to a named file, standard output is sent to /dev/null; otherwise it is
    // captured in the file compared below.
    const int outputFd = open(test.toFile ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errorFd = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t child = -1;
    if (test.throughPipe) {
      int feed[2];
      ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
      child = startTool({"--raw", "16x8", "-", target}, feed[0], outputFd, errorFd);
      // Closed before feeding, so that if the tool stops early the writes fail instead of blocking
      // on a pipe the test itself could still read.
      close(feed[0]);
      writeAll(feed[1], input);
      // Ends the input in the middle of a frame. The tool's standard output is a file here, so it
      // cannot stall while the whole input is being written.
      close(feed[1]);
    } else {
      writeFile(dir.path("in.bgr"), input);
      const int inputFd = open(dir.path("in.bgr").c_str(), O_RDONLY | O_CLOEXEC);
      child = startTool({"--raw", "16x8", "-", target}, inputFd, outputFd, errorFd);
      close(inputFd);
    }
    close(outputFd);
    close(errorFd);
    ASSERT_GT(child, 0);
    // Like ffmpeg on a cut raw input: a warning, and the complete frames as a success.
    EXPECT_EQ(waitForStatus(child), 0);
    EXPECT_EQ(text(readFile(dir.path("err"))),
              "stereoconv: standard input: warning: ends inside a frame (" + std::to_string(test.extraBytes) +
                  " of 384 bytes of a 16x8 BGR24 frame); the incomplete frame is dropped\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of byte values; the
    // two sizes are shown instead.
    EXPECT_TRUE(readFile(output) == expected) << readFile(output).size() << " bytes instead of " << expected.size();
  }
}

TEST(ToolPaths, ADanglingSymlinkAsOutputIsRefusedBeforeTheConversion) {
  ScratchDir dir;
  const std::string target = dir.path("out.bgr");
  // The relative target resolves inside the scratch folder, where no missing.bgr exists.
  ASSERT_EQ(symlink("missing.bgr", target.c_str()), 0);
  // The input never ends: only a check before the conversion can answer.
  RunningRawConversion run(dir, target);
  ASSERT_GT(run.child(), 0);
  // Checked before status(), which would kill a run still waiting for input and hide the reason
  // behind -10. The child stays waitable for the call below.
  ASSERT_TRUE(exitedWithin(run.child(), std::chrono::seconds(20))) << "the conversion started";
  EXPECT_EQ(run.status(), 1);
  EXPECT_EQ(run.errorOutput(), "stereoconv: " + target + ": already exists as a symbolic link to a missing file (use -y to overwrite)\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bgr"});
  EXPECT_FALSE(fileExists(target)) << "the link's target was created";

  // With -y the link itself is replaced.
  writeFile(dir.path("in.bgr"), rawFrames(2));
  const ProgramResult result = runTool({"--raw", "16x8", dir.path("in.bgr"), target, "-y"});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(readFile(target).size(), 2 * kFrameBytes);
  // The absence of missing.bgr shows that the output was not written through the link.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bgr", "out.bgr"}));
}

TEST_F(ToolEdges, OutputNamesUpToTheLongestTheFolderTakesWork) {
  struct Case {
    std::size_t length;
    const char* extension;
    std::vector<std::string> options;
    std::string input;
  };
  const Case cases[] = {
      {244, ".mp4", {}, "clip.mp4"},   {255, ".mp4", {}, "clip.mp4"}, {250, ".png", {}, "clip.mp4"},
      {255, ".bgr", {"--raw", "16x8"}, "raw"},
      // All extension: the temporary name cannot keep it.
      {255, ".", {"--raw", "16x8"}, "raw"},
  };
  const std::string raw = clip("raw.bgr");
  writeFile(raw, rawFrames(2));
  for (const Case& test : cases) {
    // A lone "." in the table stands for a dot and 250 letters. At 255 bytes that leaves a stem of
    // 4, too little to make room for the temporary name's additions.
    const std::string extension = std::string(test.extension) == "." ? "." + std::string(250, 'e') : test.extension;
    const std::string name = std::string(test.length - extension.size(), 'n') + extension;
    SCOPED_TRACE(std::to_string(name.size()) + " bytes ending " + extension.substr(0, 8));
    std::vector<std::string> arguments = test.options;
    arguments.push_back(test.input == "raw" ? raw : clip(test.input));
    arguments.push_back(out.path(name));
    const ProgramResult result = runTool(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    // The exact listing also shows that no temporary file stayed behind; the unlink below empties
    // the folder for the next case.
    EXPECT_EQ(out.entries(), std::vector<std::string>{name});
    EXPECT_GT(readFile(out.path(name)).size(), 0u);
    unlink(out.path(name).c_str());
  }
}

TEST(TemporaryName, AShortenedNameKeepsWholeCharacters) {
  // 120 two-byte characters and ".mp4": 244 bytes, 256 with the 12 added.
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "\xc3\xa9";
  const std::string temporary = stereoconv::temporaryNameTemplate(stem + ".mp4");
  // 255 bytes would cut a character in two: 254 it is.
  EXPECT_EQ(temporary, std::string(".").append(stem, 0, 238).append(".tmp-XXXXXX.mp4"));
}

TEST(TemporaryName, FitsTheFolderForEveryNameLength) {
  for (std::size_t length = 1; length <= NAME_MAX; ++length) {
    // The last: one byte of stem and the rest extension.
    for (const std::string& extension : {std::string(".mp4"), std::string(""), std::string(".").append(length < 2 ? 0 : length - 2, 'x')}) {
      // Skips combinations that leave no stem, such as ".mp4" with a length of 4 or less.
      if (extension.size() >= length && !extension.empty()) continue;
      const std::string name = std::string(length - extension.size(), 'n') + extension;
      const std::string temporary = stereoconv::temporaryNameTemplate("dir/" + name);
      SCOPED_TRACE(name.size());
      // The temporary file has to be in the output's own folder, with a leading dot on its name.
      ASSERT_EQ(temporary.rfind("dir/.", 0), 0u) << temporary;
      // Drops "dir/", since NAME_MAX limits a single name and not the path.
      const std::string base = temporary.substr(4);
      EXPECT_LE(base.size(), static_cast<std::size_t>(NAME_MAX));
      EXPECT_NE(base.find("XXXXXX"), std::string::npos);
      // The extension stays wherever it fits beside the random part.
      if (extension.size() + 20 <= NAME_MAX) {
        // With a NAME_MAX of 255 this covers extensions of up to 235 bytes. Longer ones need only
        // meet the length and random-part checks above.
        EXPECT_EQ(base.substr(base.size() - extension.size()), extension);
      }
    }
  }
}

} // namespace
