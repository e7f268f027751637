// The converter object: the depth strength mapping and the lifetime of the
// borrowed device and service.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/converter/converter_helpers.h"

namespace {

struct StrengthCase {
  unsigned int depthPercent;
  float viewAngle;
  float strength;
};

// f = depth / 100 (double, then float); angle = f * 0.06f clamped to
// 0.06f; strength = angle / 0.06f. The depth 5 and 6 rows are the ones the
// synthesis compares with 0.06f: 5 must fall below it, 6 must reach it.
const StrengthCase kStrengthCases[] = {
    {0, 0.0f, 0.0f},
    {5, 0.05f * 0.06f, 0.05f},
    {6, 0.06f * 0.06f, 0.06f},
    {50, 0.03f, 0.5f}, // 0.5f * 0.06f halves exactly
    {100, 0.06f, 1.0f},
    {150, 0.06f, 1.0f},        // 0.09 clamps
    {4294967295u, 0.06f, 1.0f}, // a host's -1, taken unsigned
};

TEST(StrengthMapping, ViewAngleAndStrengthAreExact) {
  for (const StrengthCase& c : kStrengthCases) {
    const StereoConv converter(0, 0, c.depthPercent);
    EXPECT_EQ(converter.viewAngle, c.viewAngle) << "depth " << c.depthPercent;
    EXPECT_EQ(converter.strength, c.strength) << "depth " << c.depthPercent;
    EXPECT_EQ(converter.depthPercent, c.depthPercent);
  }
  EXPECT_LT(StereoConv(0, 0, 5).strength, 0.06f);
}

TEST(ConverterObject, ConstructionKeepsTheArgumentsAndBorrowsOneDevice) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  {
    const StereoConv converter(4, 2, 37);
    EXPECT_EQ(converter.outputMode, 4);
    EXPECT_EQ(converter.fieldMode, 2);
    EXPECT_FALSE(converter.ready);
    EXPECT_TRUE(converter.sameFrameViews);
    EXPECT_TRUE(converter.firstFrame);
    ASSERT_NE(converter.device, nullptr);
    EXPECT_NE(converter.serviceHandle, 0u);
    EXPECT_EQ(sw::test::liveObjects().services, before.services + 1);
  }
  // The destructor gives the device back and ends the service.
  EXPECT_EQ(sw::test::liveObjects(), before);
}

TEST(ConverterObject, ANoDeviceServiceLeavesTheDeviceNullAndInitialisationFails) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  {
    sw::test::failNthCall(sw::test::Op::ServiceBegin, 1);
    StereoConv converter(0, 0, 100);
    sw::test::clearFaults();
    EXPECT_EQ(converter.device, nullptr);
    EXPECT_FALSE(converter.initResources(64, 36, 64, 36));
    EXPECT_EQ(converter.inWidth, 0) << "nothing changes without a device";
    EXPECT_FALSE(converter.ready);
  }
  EXPECT_EQ(sw::test::liveObjects(), before);
}

TEST(ConverterObject, ApplyEndAcceptsNullAndApplyBeginANullHandleAddress) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  EXPECT_EQ(roVI3D_ApplyEnd(nullptr), 1);
  EXPECT_EQ(roVI3D_ApplyBegin(nullptr, 0, 0, 100), 0);
  EXPECT_EQ(sw::test::liveObjects(), before);
}

TEST(ConverterObject, ApplyBeginBuildsAFullHdSetAndApplyEndFreesEverything) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  void* handle = nullptr;
  ASSERT_EQ(roVI3D_ApplyBegin(&handle, 0, 0, 100), 1);
  ASSERT_NE(handle, nullptr);
  const StereoConv& converter = *static_cast<StereoConv*>(handle);
  EXPECT_TRUE(converter.ready);
  EXPECT_EQ(converter.inWidth, 1920);
  EXPECT_EQ(converter.inHeight, 1080);
  EXPECT_EQ(converter.outWidth, 1920);
  EXPECT_EQ(converter.outHeight, 1080);
  EXPECT_EQ(roVI3D_ApplyEnd(handle), 1);
  EXPECT_EQ(sw::test::liveObjects(), before);
}

// Every creation step of roVI3D_ApplyBegin fails in turn: the result is 0,
// the caller's handle keeps its value, and nothing stays alive.
struct BeginFault {
  sw::test::Op op;
  int nth;
};

std::vector<BeginFault> beginFaults() {
  std::vector<BeginFault> faults;
  for (int nth = 1; nth <= 34; ++nth) faults.push_back({sw::test::Op::CreateTexture, nth});
  faults.push_back({sw::test::Op::CreateEffect, 1});
  faults.push_back({sw::test::Op::CreateVertexBuffer, 1});
  faults.push_back({sw::test::Op::VertexBufferLock, 1});
  faults.push_back({sw::test::Op::ServiceBegin, 1});
  return faults;
}

TEST(ConverterObject, EveryFailingCreationStepOfApplyBeginLeavesNothingBehind) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  void* const untouched = reinterpret_cast<void*>(std::uintptr_t{0x5eed});
  for (const BeginFault& fault : beginFaults()) {
    SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(fault.op) << ", call " << fault.nth);
    sw::test::clearFaults();
    sw::test::failNthCall(fault.op, fault.nth);
    void* handle = untouched;
    EXPECT_EQ(roVI3D_ApplyBegin(&handle, 0, 0, 100), 0);
    EXPECT_EQ(handle, untouched);
    EXPECT_EQ(sw::test::liveObjects(), before);
    // A failed step ends the build: the steps after it are not attempted.
    if (fault.op == sw::test::Op::CreateTexture) {
      EXPECT_EQ(sw::test::callCount(sw::test::Op::CreateTexture), 34) << "every texture is attempted";
      EXPECT_EQ(sw::test::callCount(sw::test::Op::CreateEffect), 0);
    }
    if (fault.op == sw::test::Op::CreateEffect) {
      EXPECT_EQ(sw::test::callCount(sw::test::Op::CreateVertexBuffer), 0);
    }
  }
  sw::test::clearFaults();
}

} // namespace
