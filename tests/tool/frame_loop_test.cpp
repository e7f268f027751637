#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

// The two widths differ, so a converter handed a picture prepared at the input size would fail its
// header check.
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
    // Numbers are positions in the script counted from one, and audio steps use them up too: "vav"
    // gives v1, a2, v3. A '!' also takes a place, so "vvav!vvv" fails at step 5.
    const int number = static_cast<int>(++position_);
    if (step == '!') throw ToolError("input", "read failed");
    if (step == 'v') {
      item.kind = MediaItem::Kind::Video;
      prepareBitmap(item.picture, kInputSize);
      // One byte holds the number, so a script whose frames are told apart by it should stay
      // within 255 steps.
      item.picture[kBitmapHeaderBytes] = static_cast<std::uint8_t>(number);
      item.pts = number;
    } else {
      item.kind = MediaItem::Kind::CopiedPacket;
      // The packet has a size but no data; the size serves purely as a label, and nothing may read
      // that many bytes from it.
      item.packet.reset(av_packet_alloc());
      item.packet->size = number;
    }
    return true;
  }
  void cancel() override { cancelled = true; }
  // Atomic because the cancellation may come from another thread than the one inside next().
  std::atomic<bool> cancelled{false};

 private:
  std::string script_;
  std::size_t position_ = 0;
};

// Copies the input's first pixel byte into the output and fails on request.
class MarkingConverter : public FrameConverter {
 public:
  // Calls are counted from one before the comparison, so the default 0 never matches and means no
  // failure.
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

// Turns each written item into a short log entry: a frame as v3@3, its number and timestamp, and a
// packet as a2, its size.
class RecordingSink : public FrameSink {
 public:
  explicit RecordingSink(int failAt = 0) : failAt_(failAt) {}
  void write(MediaItem& item) override {
    // The failing write is counted but not logged, so writes can be one more than the entries in
    // log.
    if (++writes == failAt_) throw ToolError("output", "disk full");
    // int{...} below is needed because a std::uint8_t would be streamed as a character, not as a
    // number.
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

// Marks every item it prepares (1000 added to a frame's timestamp or a
// packet's size) and fails the preparation on request.
class PreparingSink : public RecordingSink {
 public:
  explicit PreparingSink(int writeFailsAt = 0, int prepareFailsAt = 0)
      : RecordingSink(writeFailsAt), prepareFailsAt_(prepareFailsAt) {}
  // Adding 1000 instead of setting a flag also exposes an item prepared twice: frame 3 must reach
  // the log as v3@1003, neither @3 nor @2003.
  void prepare(MediaItem& item) override {
    prepareThreads.insert(std::this_thread::get_id());
    if (++prepares == prepareFailsAt_) throw ToolError("picture", "cannot be converted");
    if (item.kind == MediaItem::Kind::Video)
      item.pts += 1000;
    else
      item.packet->size += 1000;
  }
  void write(MediaItem& item) override {
    writeThreads.insert(std::this_thread::get_id());
    RecordingSink::write(item);
  }
  // Two separate sets, because prepare() and write() run on different threads at the same time and
  // a shared set would be a data race.
  std::set<std::thread::id> prepareThreads;
  std::set<std::thread::id> writeThreads;
  int prepares = 0;

 private:
  int prepareFailsAt_;
};

TEST(FrameLoop, KeepsTheOrderOfVideoAndAudioAndConvertsOnTheCallingThread) {
  ScriptedSource source("vavvaav");
  MarkingConverter converter;
  RecordingSink sink;
  std::vector<long> progress;
  // The script has seven items but four frames; audio counts neither in the result nor in the
  // progress calls, which give the running total after each frame.
  const long frames = runFrameLoop(source, converter, sink, {kOutputSize, [&](long done) { progress.push_back(done); }});
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(sink.log, "v1@1 a2 v3@3 v4@4 a5 a6 v7@7 ");
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(converter.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(progress, (std::vector<long>{1, 2, 3, 4}));
}

TEST(FrameLoop, EveryItemIsPreparedInOrderOnAThreadOfItsOwnBeforeItIsWritten) {
  ScriptedSource source("vavvaav");
  MarkingConverter converter;
  PreparingSink sink;
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}}), 4);
  EXPECT_EQ(sink.log, "v1@1001 a1002 v3@1003 v4@1004 a1005 a1006 v7@1007 ");
  // The sizes are asserted first because begin() of an empty set must not be dereferenced below.
  ASSERT_EQ(sink.prepareThreads.size(), 1u);
  ASSERT_EQ(sink.writeThreads.size(), 1u);
  EXPECT_NE(*sink.prepareThreads.begin(), *sink.writeThreads.begin());
  EXPECT_NE(*sink.prepareThreads.begin(), std::this_thread::get_id());
  EXPECT_TRUE(sink.finished);
}

TEST(FrameLoop, ManyFramesThroughTheBoundedQueues) {
  // 200 frames still fit the single byte that carries the frame number, so every log entry is
  // distinct.
  ScriptedSource source(std::string(200, 'v'));
  MarkingConverter converter;
  RecordingSink sink;
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}}), 200);
  EXPECT_EQ(sink.writes, 200);
  // Every frame once, in order, far more of them than the queues hold.
  std::string expected;
  for (int frame = 1; frame <= 200; ++frame) expected += 'v' + std::to_string(frame) + '@' + std::to_string(frame) + ' ';
  EXPECT_EQ(sink.log, expected);
}

// Where each stage ran: the CPUs of the thread at its first call.
class PlacedSource : public ScriptedSource {
 public:
  using ScriptedSource::ScriptedSource;
  bool next(MediaItem& item) override {
    // Recorded once, on the thread that makes the call, since affinity belongs to a thread. The
    // optional stays empty if the stage never ran, which the test checks before it dereferences
    // it.
    if (!cpus) cpus = CpuSet::ofThisThread();
    return ScriptedSource::next(item);
  }
  std::optional<CpuSet> cpus;
};
class PlacedConverter : public MarkingConverter {
 public:
  bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) override {
    // Taken inside convert() because the calling thread has the converter's CPUs only during the
    // run; before and after it the set is the caller's own.
    if (!cpus) cpus = CpuSet::ofThisThread();
    return MarkingConverter::convert(input, output);
  }
  std::optional<CpuSet> cpus;
};
class PlacedSink : public RecordingSink {
 public:
  void write(MediaItem& item) override {
    if (!cpus) cpus = CpuSet::ofThisThread();
    RecordingSink::write(item);
  }
  std::optional<CpuSet> cpus;
};

TEST(FrameLoop, ConvertsOnItsCpusWhileTheReaderAndWriterKeepTheCallersFromBefore) {
  const CpuSet own = CpuSet::ofThisThread();
  // With a single CPU the converter's set would equal the caller's, and the comparisons below
  // could not tell a move from none.
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  const CpuSet converting = CpuSet::first(own, 1);
  PlacedSource source("vvav");
  PlacedConverter converter;
  PlacedSink sink;
  // The third setting limits the conversion to one CPU. The reader and the writer must not inherit
  // that limit, although a new thread takes over the affinity of the thread that creates it.
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}, converting}), 3);
  EXPECT_EQ(sink.log, "v1@1 v2@2 a3 v4@4 ");
  ASSERT_TRUE(source.cpus && converter.cpus && sink.cpus);
  EXPECT_EQ(*converter.cpus, converting);
  EXPECT_EQ(*source.cpus, own);
  EXPECT_EQ(*sink.cpus, own);
  EXPECT_EQ(CpuSet::ofThisThread(), own);
}

TEST(FrameLoop, AFailedConversionGivesTheCallerItsCpusBack) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  ScriptedSource source(std::string(20, 'v'));
  // The third of 20 frames fails, so the loop leaves by an exception while the caller's thread is
  // still limited to one CPU. The affinity has to be restored on that path too.
  MarkingConverter converter(3);
  RecordingSink sink;
  EXPECT_THROW(runFrameLoop(source, converter, sink, {kOutputSize, {}, CpuSet::first(own, 1)}), ToolError);
  EXPECT_EQ(CpuSet::ofThisThread(), own);
  EXPECT_FALSE(sink.finished);
}

TEST(FrameLoop, FailuresOfAnyStageStopTheRunUnfinished) {
  // Each row makes one stage fail and leaves the others at 0, which means never. The subject tells
  // which stage the reported error came from.
  struct Case {
    const char* name;
    std::string script;
    int converterFailsAt;
    int sinkFailsAt;
    int preparationFailsAt;
    const char* subject;
  };
  // A converter that returns false carries no message of its own, so the loop reports it by frame
  // number; the other stages throw, and their own error must reach the caller unchanged.
  const Case cases[] = {
      {"converter", std::string(40, 'v'), 3, 0, 0, "frame 3"},
      {"reader", "vvav!vvv", 0, 0, 0, "input"},
      {"writer", std::string(40, 'v'), 0, 5, 0, "output"},
      {"preparation", std::string(40, 'v'), 0, 0, 4, "picture"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedSource source(test.script);
    MarkingConverter converter(test.converterFailsAt);
    PreparingSink sink(test.sinkFailsAt, test.preparationFailsAt);
    try {
      runFrameLoop(source, converter, sink, {kOutputSize, {}});
      ADD_FAILURE() << "no failure reported";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.subject(), test.subject);
    }
    EXPECT_FALSE(sink.finished) << "a failed run must not be finalised";
    // A failure must stop the run early instead of draining the input. This matters for the
    // 40-frame scripts; the reader's script can deliver four items at most before it fails.
    EXPECT_LT(sink.writes, 40);
  }
}

TEST(FrameLoop, AFailureCancelsTheReaderAndTheWriter) {
  ScriptedSource source(std::string(40, 'v'));
  MarkingConverter converter(2);
  RecordingSink sink;
  EXPECT_THROW(runFrameLoop(source, converter, sink, {kOutputSize, {}}), ToolError);
  // Neither the source nor the sink failed here. Both are told to stop because the converter did,
  // so a stage blocked in a read or a write would not hold up the end of the run.
  EXPECT_TRUE(source.cancelled);
  EXPECT_TRUE(sink.cancelled);
}

TEST(FrameLoop, TheConversionIsDoneOnTheCallingThreadAfterTheLastFrameOfARunThatWentWellOnly) {
  struct Case {
    const char* name;
    int converterFailsAt;
    int sinkFailsAt;
    int doneCalls;
  };
  const Case cases[] = {
      {"a run that went well", 0, 0, 1},
      {"a failed conversion", 3, 0, 0},
      {"a failed write", 0, 2, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // More frames than the queues hold: a failed write stops the converter short.
    ScriptedSource source(std::string(40, 'v'));
    MarkingConverter converter(test.converterFailsAt);
    RecordingSink sink(test.sinkFailsAt);
    int doneCalls = 0;
    // A count can never be -1, so this value shows that the callback has not run.
    int callsBeforeDone = -1;
    std::thread::id doneOn;
    LoopSettings settings{kOutputSize, {}};
    // The callback captures locals by reference, which works because they outlive the run. It
    // reads converter.calls without a lock, as both belong to the calling thread.
    settings.conversionDone = [&] {
      ++doneCalls;
      callsBeforeDone = converter.calls;
      doneOn = std::this_thread::get_id();
    };
    try {
      // The error is swallowed on purpose: two of the cases are meant to fail, and only the number
      // of callbacks matters here.
      runFrameLoop(source, converter, sink, settings);
    } catch (const ToolError&) {
    }
    EXPECT_EQ(doneCalls, test.doneCalls);
    if (doneCalls == 0) continue;
    // All 40 conversions must be over when the callback runs, not merely queued.
    EXPECT_EQ(callsBeforeDone, 40);
    EXPECT_EQ(doneOn, std::this_thread::get_id());
  }
}

// No input is a success, not a failure: the sink is still finished, so that an output without
// frames is closed properly.
TEST(FrameLoop, AnEmptySourceFinishesWithNoFrames) {
  ScriptedSource source("");
  MarkingConverter converter;
  RecordingSink sink;
  EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}}), 0);
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(converter.calls, 0);
}

// A writer slower than the converter for its first 20 frames, which then
// waits on the full queue; faster after.
class SlowSink : public RecordingSink {
 public:
  void write(MediaItem& item) override {
    // Publishes the writer's thread so that the converter can look up its affinity from outside.
    thread = pthread_self();
    // writes still holds the number of earlier writes, so the values 0 to 19 sleep, which covers
    // the first 20 items.
    if (writes < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RecordingSink::write(item);
  }
  void finish() override {
    // Read before the base class finishes, on the thread that does the finishing, to show which
    // CPUs the final flush may use.
    finishedOn = CpuSet::ofThisThread();
    RecordingSink::finish();
  }
  // Zero stands for a writer that has not yet started its first write; the converter skips its
  // check until this changes.
  std::atomic<pthread_t> thread{0};
  std::optional<CpuSet> finishedOn;
};
// Counts the draws made while the writer's thread is off the codecs' CPUs;
// slow from the 30th frame, so that the run ends with the writer waiting.
class WatchingConverter : public MarkingConverter {
 public:
  // Keeps references only, so the sink and the CPU set must outlive the converter.
  WatchingConverter(const SlowSink& sink, const CpuSet& codecs) : sink_(sink), codecs_(codecs) {}
  bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) override {
    if (const pthread_t writer = sink_.thread) {
      cpu_set_t now;
      // Looks at the writer's affinity as the draw begins. Any set other than the codecs' own
      // means that the writer still holds the converter's CPU, and the draw is counted.
      if (pthread_getaffinity_np(writer, sizeof now, &now) == 0 && !CPU_EQUAL(&now, &codecs_.native())) ++drawsBesideLent;
    }
    // calls is raised later, in the base class, so it counts earlier draws here: the first 30 run
    // at full speed and the 31st is the first to sleep.
    if (calls >= 30) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return MarkingConverter::convert(input, output);
  }
  int drawsBesideLent = 0;

 private:
  const SlowSink& sink_;
  const CpuSet& codecs_;
};

TEST(FrameLoop, TheWaitingConverterLendsItsCpusButDrawsAloneAndLendsThemForGoodAtTheEnd) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  // One of the caller's CPUs goes to the converter and those after it to the codecs, so at least
  // one is left for each.
  const CpuShare share{CpuSet::first(own, 1), CpuSet::after(own, 1), true};
  SlowSink sink;
  {
    // The reader and the writer start on the codecs' CPUs, as the tool's do.
    const ScopedAffinity codecs(share.codecs);
    ScriptedSource source(std::string(40, 'v'));
    WatchingConverter converter(sink, share.codecs);
    // The settings take the loan's address, so it has to live until the loop has returned. It gets
    // the caller's full set as well, the one the writer should have at the end.
    CpuLoan loan(share, own);
    EXPECT_EQ(runFrameLoop(source, converter, sink, {kOutputSize, {}, share.converter, &loan}), 40);
    // Lending is allowed only while the converter waits; by the time a draw starts the writer must
    // be back on the codecs' CPUs. One draw that overlaps a loan would make this count positive.
    EXPECT_EQ(converter.drawsBesideLent, 0);
  }
  EXPECT_EQ(sink.writes, 40);
  ASSERT_TRUE(sink.finishedOn);
  EXPECT_EQ(*sink.finishedOn, own) << "the encoder flushes on every CPU";
  // Checked outside the block, after the scoped affinity has ended, so the caller must have its
  // original CPUs again.
  EXPECT_EQ(CpuSet::ofThisThread(), own);
}

} // namespace
} // namespace stereoconv
