// Results must not depend on the number of workers or on the program form
// the device picks; the options choose which form runs; the worker count set
// for the process and the CPUs of the thread that made a device bound the
// threads of a draw.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/device_service.h"
#include "platform/worker_pool.h"
#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace sw::testing {
namespace {

class Workers : public DeviceTest {
 protected:
  // Random source textures on stages 0 (linear, clamp) and 1 (point, wrap).
  void bindSources(std::mt19937& random) {
    for (DWORD stage = 0; stage < 2; ++stage) {
      sources[stage] = target(37, 29, stage == 0 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8);
      const int bytes = 37 * 29 * (stage == 0 ? 8 : 4);
      std::vector<std::uint8_t> texels(bytes);
      if (stage == 0) {
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        for (int i = 0; i < bytes; i += 2) {
          const std::uint16_t half = floatToHalf(value(random));
          std::memcpy(&texels[i], &half, 2);
        }
      } else {
        for (auto& byte : texels) byte = static_cast<std::uint8_t>(random());
      }
      upload(sources[stage].get(), texels);
      device->SetTexture(stage, sources[stage].get());
    }
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }

  void TearDown() override {
    for (auto& source : sources) source.reset();
    DeviceTest::TearDown();
  }

  Ref<IDirect3DTexture9> sources[2];
};

TEST_F(Workers, ResultsAreTheSameForEveryWorkerCountAndForm) {
  std::mt19937 random(20240611);
  bindQuad();
  bindSources(random);
  const struct {
    UINT width, height;
    D3DFORMAT format;
    int targets;
  } draws[] = {{1, 1, D3DFMT_A8R8G8B8, 1},        {3, 1, D3DFMT_A16B16G16R16F, 2},
               {1, 5, D3DFMT_A8R8G8B8, 1},        {161, 111, D3DFMT_A8R8G8B8, 1},
               {203, 97, D3DFMT_A16B16G16R16F, 4}, {129, 257, D3DFMT_A16B16G16R16F, 1}};
  const test::DeviceOptions variants[] = {{1, test::ProgramPath::Fast},
                                          {7, test::ProgramPath::Fast},
                                          {3, test::ProgramPath::Reference},
                                          {0, test::ProgramPath::Fast}};
  for (const auto& d : draws) {
    SCOPED_TRACE(::testing::Message() << d.width << " x " << d.height << ", " << d.targets << " targets");
    std::vector<Ref<IDirect3DTexture9>> targets;
    for (int t = 0; t < d.targets; ++t) {
      targets.push_back(target(d.width, d.height, d.format));
      bindTarget(t, targets.back().get());
    }
    const float gain = std::uniform_real_distribution<float>(-1, 1)(random);
    device->SetShaderConstantF(0, &gain, 1);
    std::vector<std::vector<std::uint8_t>> expected;
    for (const test::DeviceOptions& options : variants) {
      SCOPED_TRACE(::testing::Message() << options.workers << " workers, "
                                        << (options.path == test::ProgramPath::Fast ? "fast" : "reference"));
      test::configureDevice(device.get(), options);
      for (auto& rt : targets) upload(rt.get(), std::vector<std::uint8_t>(d.width * d.height * bytesPerTexel(d.format), 0x55));
      ASSERT_EQ(draw(kMix), D3D_OK);
      for (int t = 0; t < d.targets; ++t) {
        std::vector<std::uint8_t> result = readBack(targets[t].get());
        if (expected.size() <= static_cast<std::size_t>(t)) expected.push_back(result);
        else EXPECT_TRUE(result == expected[t]) << "target " << t;
      }
    }
    for (DWORD t = 1; t < 4; ++t) device->SetRenderTarget(t, nullptr);
  }
}

// Reads the pixel above through sampler 0 and adds one step: drawn into the
// texture it reads, each row sees the row above as already drawn.
bool stepFromAbove(const DrawContext& context, const Fragment& f, FragmentOutput& out) {
  const float above = context.samplers[0].texture.texel(f.x, f.y > 0 ? f.y - 1 : 0).x;
  out.color[0] = {above + 1.0f / 255.0f, 0, 0, 1};
  return true;
}
constexpr PixelProgram kStepFromAbove{"step_from_above", nullptr, stepFromAbove, nullptr};

TEST_F(Workers, DrawsIntoASampledTargetDoNotDependOnTheWorkers) {
  bindQuad();
  test::configureDevice(device.get(), {8, test::ProgramPath::Fast});
  Ref<IDirect3DTexture9> rt = target(64, 300); // 19200 pixels: worth splitting
  bindTarget(0, rt.get());
  device->SetTexture(0, rt.get());
  ASSERT_EQ(draw(kStepFromAbove), D3D_OK);
  device->SetTexture(0, nullptr);
  // Row 0 reads itself (still 0) and stores 1; row j stores j + 1, up to 255.
  const std::vector<std::uint8_t> texels = readBack(rt.get());
  for (int j = 0; j < 300; ++j) ASSERT_EQ(texels[(j * 64 + 17) * 4 + 2], std::min(j + 1, 255)) << "row " << j;
}

// The reference form writes 0.25, the span form 0.75: bytes 64 and 191.
bool quarter(const DrawContext&, const Fragment&, FragmentOutput& out) {
  out.color[0] = {0.25f, 0, 0, 1};
  return true;
}
void threeQuarters(const DrawContext&, const Span& span, const SpanTargets& targets) {
  for (int x = span.x0; x < span.x1; ++x) storePixel(targets.rows[0], x, {0.75f, 0, 0, 1});
}
constexpr PixelProgram kTellsForms{"tells_forms", nullptr, quarter, threeQuarters};
constexpr PixelProgram kReferenceOnly{"reference_only", nullptr, quarter, nullptr};

TEST_F(Workers, OptionsChooseTheForm) {
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(2, 1);
  bindTarget(0, rt.get());
  const auto red = [&] { return readBack(rt.get())[2]; };
  ASSERT_EQ(draw(kTellsForms), D3D_OK);
  EXPECT_EQ(red(), 191) << "fast path: the span form";
  test::configureDevice(device.get(), {1, test::ProgramPath::Reference});
  ASSERT_EQ(draw(kTellsForms), D3D_OK);
  EXPECT_EQ(red(), 64) << "reference path";
  test::configureDevice(device.get(), {1, test::ProgramPath::Fast});
  ASSERT_EQ(draw(kReferenceOnly), D3D_OK);
  EXPECT_EQ(red(), 64) << "no span form: the reference per pixel";

  // Devices from the service take the options set beforehand.
  const test::DeviceOptions saved = test::deviceOptions();
  test::setDeviceOptions({2, test::ProgramPath::Reference});
  ServiceHandle handle = 0;
  IDirect3DDevice9* lent = nullptr;
  ASSERT_EQ(d3dServiceBegin(0, &handle, &lent), D3D_OK);
  test::setDeviceOptions(saved);
  quad.reset();
  rt.reset();
  device.reset();
  *device.out() = lent;
  bindQuad();
  rt = target(2, 1);
  bindTarget(0, rt.get());
  ASSERT_EQ(draw(kTellsForms), D3D_OK);
  EXPECT_EQ(red(), 64);
  rt.reset();
  EXPECT_EQ(d3dServiceEnd(handle), D3D_OK);
}

// Records the threads that shade it.
std::mutex shadingThreadsMutex;
std::set<std::thread::id> shadingThreads;
void recordThread(const DrawContext&, const Span& span, const SpanTargets& targets) {
  {
    std::lock_guard lock(shadingThreadsMutex);
    shadingThreads.insert(std::this_thread::get_id());
  }
  for (int x = span.x0; x < span.x1; ++x) storePixel(targets.rows[0], x, {0.5f, 0, 0, 1});
}
constexpr PixelProgram kRecordsThreads{"records_threads", nullptr, quarter, recordThread};

TEST_F(Workers, TheProcessWideAndTheDevicesCountBoundTheThreadsOfADraw) {
  bindQuad();
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    setWorkerThreads(threads);
    // A fresh device, whose first draw of this size is worth every worker.
    device.reset();
    *device.out() = createSoftwareDevice({0, test::ProgramPath::Fast});
    bindQuad();
    Ref<IDirect3DTexture9> rt = target(512, 512);
    bindTarget(0, rt.get());
    shadingThreads.clear();
    ASSERT_EQ(draw(kRecordsThreads), D3D_OK);
    EXPECT_GE(shadingThreads.size(), 1u);
    EXPECT_LE(shadingThreads.size(), static_cast<std::size_t>(threads));
    if (threads == 1) {
      EXPECT_EQ(shadingThreads.count(std::this_thread::get_id()), 1u) << "the caller alone";
    }
  }
  setWorkerThreads(0);

  // A device's own count, given after it was made, bounds them too.
  test::configureDevice(device.get(), {1, test::ProgramPath::Fast});
  Ref<IDirect3DTexture9> rt = target(512, 512);
  bindTarget(0, rt.get());
  shadingThreads.clear();
  ASSERT_EQ(draw(kRecordsThreads), D3D_OK);
  EXPECT_EQ(shadingThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A host that wants fewer threads creates its converter on a thread allowed
// that many CPUs: the device keeps to the CPUs of the thread that made it.
TEST_F(Workers, ADeviceKeepsToTheCpusOfTheThreadThatMadeIt) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  device.reset();
  std::thread narrow([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    *device.out() = createSoftwareDevice({0, test::ProgramPath::Fast});
  });
  narrow.join();
  ASSERT_NE(device.get(), nullptr);
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(512, 512);
  bindTarget(0, rt.get());
  shadingThreads.clear();
  ASSERT_EQ(draw(kRecordsThreads), D3D_OK);
  EXPECT_EQ(shadingThreads.size(), 1u);
  EXPECT_EQ(shadingThreads.count(std::this_thread::get_id()), 1u);
}

} // namespace
} // namespace sw::testing
