// Every platform call of one frame failed in turn through the device's fault
// hooks, and then every call of one operation at once. A frame whose
// resources exist completes and returns 1 whatever a call inside it
// returned; a frame that must rebuild returns 0 when a creation fails. Once
// the calls succeed again the converter gives the frame a fresh converter
// gives, and nothing is left holding a reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "platform/test_hooks.h"
#include "tests/support/bitmaps.h"

namespace sw::test {
bool operator==(const LiveObjects& a, const LiveObjects& b) {
  return a.objects == b.objects && a.references == b.references && a.services == b.services;
}
} // namespace sw::test

namespace {

using sw::test::Op;

constexpr int kOutputMode = 4;
constexpr unsigned kDepth = 100;
constexpr int kWidth = 48, kHeight = 30;
constexpr int kOutputWidth = 96, kOutputHeight = 30;

struct NamedOp {
  Op op;
  const char* name;
  bool creation; // a failure makes a rebuild fail
};

const NamedOp kOps[] = {
    {Op::CreateTexture, "CreateTexture", true},
    {Op::CreateVertexBuffer, "CreateVertexBuffer", true},
    {Op::VertexBufferLock, "VertexBufferLock", true},
    {Op::CreateEffect, "CreateEffect", true},
    {Op::BeginScene, "BeginScene", false},
    {Op::EndScene, "EndScene", false},
    {Op::SetRenderTarget, "SetRenderTarget", false},
    {Op::DrawPrimitive, "DrawPrimitive", false},
    {Op::UpdateTexture, "UpdateTexture", false},
    {Op::GetRenderTargetData, "GetRenderTargetData", false},
    {Op::LockRect, "LockRect", false},
    {Op::EffectSetTechnique, "EffectSetTechnique", false},
    {Op::EffectSetTexture, "EffectSetTexture", false},
    {Op::EffectBegin, "EffectBegin", false},
    {Op::EffectBeginPass, "EffectBeginPass", false},
    {Op::EffectEndPass, "EffectEndPass", false},
    {Op::EffectEnd, "EffectEnd", false},
};

class Converter {
 public:
  Converter() { EXPECT_EQ(roVI3D_ApplyBegin(&handle_, kOutputMode, 0, kDepth), 1); }
  ~Converter() { roVI3D_ApplyEnd(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int apply(const test::Bitmap& input, test::Bitmap& output) {
    void* address = output.data();
    return roVI3D_Apply(handle_, input.data(), &address);
  }

 private:
  void* handle_ = nullptr;
};

test::Bitmap picture() {
  test::Bitmap image(kWidth, kHeight);
  image.fillRandom(11);
  return image;
}

// A fresh converter's output for the picture shown twice.
std::vector<std::uint8_t> expectedOutput() {
  Converter converter;
  const test::Bitmap input = picture();
  test::Bitmap output(kOutputWidth, kOutputHeight);
  EXPECT_EQ(converter.apply(input, output), 1);
  EXPECT_EQ(converter.apply(input, output), 1);
  return output.bytes();
}

enum class Frame {
  Steady,  // the set exists for the frame's sizes
  Rebuild, // the frame changes the sizes
};

struct Tally {
  int cases = 0;
  int zeros = 0;
};

// A converter ready for the frame under test: for a steady frame it has
// converted one frame of the sizes already.
void prepare(Converter& converter, Frame frame, const test::Bitmap& input, test::Bitmap& output) {
  if (frame == Frame::Steady) {
    EXPECT_EQ(converter.apply(input, output), 1);
  }
}

// Calls of `op` the frame makes when nothing fails.
int callsInFrame(Op op, Frame frame) {
  const test::Bitmap input = picture();
  Converter converter;
  test::Bitmap output(kOutputWidth, kOutputHeight);
  prepare(converter, frame, input, output);
  const int before = sw::test::callCount(op);
  EXPECT_EQ(converter.apply(input, output), 1);
  return sw::test::callCount(op) - before;
}

// Fails each call of `op` the frame makes in turn (n = 1, 2, ...), and then
// every one of them at once (n = 0).
Tally sweep(const NamedOp& op, Frame frame, const std::vector<std::uint8_t>& expected) {
  const test::Bitmap input = picture();
  const int calls = callsInFrame(op.op, frame);
  Tally tally;
  for (int n = 1; calls > 0 && n <= calls + 1; ++n) {
    const int failing = n <= calls ? n : 0;
    SCOPED_TRACE(testing::Message() << op.name << (failing == 0 ? ", every call" : ", call ") << failing);
    const sw::test::LiveObjects beforeConverter = sw::test::liveObjects();
    {
      Converter converter;
      test::Bitmap output(kOutputWidth, kOutputHeight);
      prepare(converter, frame, input, output);
      output.fill({1, 2, 3});
      const std::vector<std::uint8_t> untouched = output.bytes();
      const sw::test::LiveObjects beforeFrame = sw::test::liveObjects();

      if (failing == 0) {
        sw::test::failAllCalls(op.op);
      } else {
        sw::test::failNthCall(op.op, failing);
      }
      const int result = converter.apply(input, output);
      sw::test::failNthCall(op.op, 0);

      ++tally.cases;
      const bool rebuildFailed = frame == Frame::Rebuild && op.creation;
      EXPECT_EQ(result, rebuildFailed ? 0 : 1);
      if (result == 0) ++tally.zeros;
      if (op.op == Op::BeginScene || rebuildFailed) {
        EXPECT_TRUE(output.bytes() == untouched) << "nothing is written without a scene or a set";
      }

      EXPECT_EQ(converter.apply(input, output), 1);
      EXPECT_EQ(converter.apply(input, output), 1);
      EXPECT_TRUE(output.bytes() == expected) << "the frames after the fault";
      // A failed unbinding leaves a target with the device until the next
      // frame binds it again; after that the frame has left nothing.
      if (frame == Frame::Steady) {
        EXPECT_TRUE(sw::test::liveObjects() == beforeFrame) << "a reference was left";
      }
    }
    EXPECT_TRUE(sw::test::liveObjects() == beforeConverter) << "objects outlived the converter";
    if (testing::Test::HasFailure()) break; // one failing case tells enough
  }
  return tally;
}

class FrameFaultSweep : public testing::TestWithParam<Frame> {};

TEST_P(FrameFaultSweep, EveryCallOfTheFrameFailedInTurn) {
  sw::test::clearFaults();
  const std::vector<std::uint8_t> expected = expectedOutput();
  int cases = 0;
  for (const NamedOp& op : kOps) {
    const Tally tally = sweep(op, GetParam(), expected);
    cases += tally.cases;
    RecordProperty(op.name, std::to_string(tally.cases) + " cases, " + std::to_string(tally.zeros) + " returned 0");
    const bool reached = GetParam() == Frame::Rebuild || !op.creation;
    if (reached) {
      EXPECT_GT(tally.cases, 0) << op.name << " is called in the frame";
    } else {
      EXPECT_EQ(tally.cases, 0) << op.name << " is not called in a frame of constant size";
    }
  }
  RecordProperty("cases", cases);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameFaultSweep, testing::Values(Frame::Steady, Frame::Rebuild),
                         [](const testing::TestParamInfo<Frame>& info) {
                           return std::string(info.param == Frame::Steady ? "Steady" : "Rebuild");
                         });

} // namespace
