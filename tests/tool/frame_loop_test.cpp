#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

constexpr FrameSize kInputSize{5, 3};
constexpr FrameSize kOutputSize{10, 3};

// A scripted stream: 'v' is a video frame whose first pixel byte is its
// number, 'a' an audio packet whose size is its number; '!' fails the read.
class ScriptedSource : public FrameSource {
 public:
  explicit ScriptedSource(std::string script) : script_(std::move(script)) {}
  bool next(MediaItem& item) override {
    if (position_ == script_.size()) return false;
    const char step = script_[position_];
    const int number = static_cast<int>(++position_);
    if (step == '!') throw ToolError("input", "read failed");
    if (step == 'v') {
      item.kind = MediaItem::Kind::Video;
      prepareBitmap(item.picture, kInputSize);
      item.picture[kBitmapHeaderBytes] = static_cast<std::uint8_t>(number);
      item.pts = number;
    } else {
      item.kind = MediaItem::Kind::CopiedPacket;
      item.packet.reset(av_packet_alloc());
      item.packet->size = number;
    }
    return true;
  }
  void cancel() override { cancelled = true; }
  std::atomic<bool> cancelled{false};

 private:
  std::string script_;
  std::size_t position_ = 0;
};

// Copies the input's first pixel byte into the output and fails on request.
class MarkingConverter : public FrameConverter {
 public:
  explicit MarkingConverter(int failAt = 0) : failAt_(failAt) {}
  bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) override {
    threads.insert(std::this_thread::get_id());
    ++calls;
    if (calls == failAt_) return false;
    EXPECT_EQ(bitmapSize(output), kOutputSize); // the header is ready before the call
    output[kBitmapHeaderBytes] = input[kBitmapHeaderBytes];
    return true;
  }
  std::set<std::thread::id> threads;
  int calls = 0;

 private:
  int failAt_;
};

class RecordingSink : public FrameSink {
 public:
  explicit RecordingSink(int failAt = 0) : failAt_(failAt) {}
  void write(MediaItem& item) override {
    if (++writes == failAt_) throw ToolError("output", "disk full");
    std::ostringstream entry;
    if (item.kind == MediaItem::Kind::Video)
      entry << 'v' << int{item.picture[kBitmapHeaderBytes]} << '@' << item.pts << ' ';
    else
      entry << 'a' << item.packet->size << ' ';
    log += entry.str();
  }
  void finish() override { finished = true; }
  void cancel() override { cancelled = true; }
  std::string log;
  int writes = 0;
  bool finished = false;
  std::atomic<bool> cancelled{false};

 private:
  int failAt_;
};

TEST(FrameLoop, KeepsTheOrderOfVideoAndAudioAndConvertsOnTheCallingThread) {
  ScriptedSource source("vavvaav");
  MarkingConverter converter;
  RecordingSink sink;
  std::vector<long> progress;
  const long frames = runFrameLoop(source, converter, sink, {kOutputSize, [&](long done) { progress.push_back(done); }});
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(sink.log, "v1@1 a2 v3@3 v4@4 a5 a6 v7@7 ");
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(converter.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(progress, (std::vector<long>{1, 2, 3, 4}));
}

TEST(FrameLoop, ManyFramesThroughTheBoundedQueues) {
  ScriptedSource source(std::string(200, 'v'));
  MarkingConverter converter;
  RecordingSink sink;
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}}), 200);
  EXPECT_EQ(sink.writes, 200);
}

TEST(FrameLoop, FailuresOfAnyStageStopTheRunUnfinished) {
  struct Case {
    const char* name;
    std::string script;
    int converterFailsAt;
    int sinkFailsAt;
    const char* subject;
  };
  const Case cases[] = {
      {"converter", std::string(40, 'v'), 3, 0, "frame 3"},
      {"reader", "vvav!vvv", 0, 0, "input"},
      {"writer", std::string(40, 'v'), 0, 5, "output"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedSource source(test.script);
    MarkingConverter converter(test.converterFailsAt);
    RecordingSink sink(test.sinkFailsAt);
    try {
      runFrameLoop(source, converter, sink, {kOutputSize, {}});
      ADD_FAILURE() << "no failure reported";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.subject(), test.subject);
    }
    EXPECT_FALSE(sink.finished) << "a failed run must not be finalised";
    EXPECT_LT(sink.writes, 40);
  }
}

TEST(FrameLoop, AFailureCancelsTheReaderAndTheWriter) {
  ScriptedSource source(std::string(40, 'v'));
  MarkingConverter converter(2);
  RecordingSink sink;
  EXPECT_THROW(runFrameLoop(source, converter, sink, {kOutputSize, {}}), ToolError);
  EXPECT_TRUE(source.cancelled);
  EXPECT_TRUE(sink.cancelled);
}

TEST(FrameLoop, AnEmptySourceFinishesWithNoFrames) {
  ScriptedSource source("");
  MarkingConverter converter;
  RecordingSink sink;
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}}), 0);
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(converter.calls, 0);
}

} // namespace
} // namespace stereoconv
