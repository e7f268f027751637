// Shared pieces of the converter tests: a converter made and ended through
// the exported functions, the texture members in creation order, and
// live-object comparisons.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "converter/StereoConv.h"
#include "platform/test_hooks.h"
#include "tests/support/bitmaps.h"

namespace test {

// A converter from roVI3D_ApplyBegin, ended with roVI3D_ApplyEnd.
class ConverterHandle {
 public:
  // If roVI3D_ApplyBegin fails, handle_ keeps its null and the destructor passes that null on,
  // which roVI3D_ApplyEnd accepts. The constructor only stores the result, so a test asserts
  // began() before it uses the converter.
  explicit ConverterHandle(int outputMode = 0, int fieldMode = 0, unsigned int depthPercent = 100) {
    began_ = roVI3D_ApplyBegin(&handle_, outputMode, fieldMode, depthPercent);
  }
  ~ConverterHandle() { roVI3D_ApplyEnd(handle_); }
  // A copy would hold the same handle, and both destructors would end the one converter.
  ConverterHandle(const ConverterHandle&) = delete;
  ConverterHandle& operator=(const ConverterHandle&) = delete;

  int began() const { return began_; }
  void* handle() const { return handle_; }
  // The exported handle is the address of the StereoConv itself. This dereferences it without a
  // check, so it needs began() == 1; device() goes through here and has the same precondition.
  StereoConv& converter() const { return *static_cast<StereoConv*>(handle_); }
  IDirect3DDevice9* device() const { return converter().device; }

  // The exported function takes the address of the output pointer, so a local variable holds it
  // for the call. The result is passed on unchecked, which lets failure tests expect 0.
  int apply(const Bitmap& input, Bitmap& output) {
    void* outputAddress = output.data();
    return roVI3D_Apply(handle_, input.data(), &outputAddress);
  }

 private:
  void* handle_ = nullptr;
  int began_ = 0;
};

// The slot is the address of the converter's member, not of the texture. It therefore follows
// rebuilds and exchanges, but is valid only while the converter lives.
struct TextureMember {
  std::string name;
  IDirect3DTexture9** slot;
};

// The 34 texture members in the order the resource set creates them.
inline std::vector<TextureMember> texturesInCreationOrder(StereoConv& c) {
  std::vector<TextureMember> members = {
      {"prevFrameTex", &c.prevFrameTex},       {"curFrameTex", &c.curFrameTex},
      {"viewTexA", &c.viewTexA},               {"viewTexB", &c.viewTexB},
      {"composedTex", &c.composedTex},         {"inputScratchTex", &c.inputScratchTex},
      {"synthScratchTex", &c.synthScratchTex}, {"searchStage3Tex", &c.searchStage3Tex},
      {"searchStage4Tex", &c.searchStage4Tex}, {"searchStage5Tex", &c.searchStage5Tex},
      {"motionFieldTex", &c.motionFieldTex},   {"rejectionTex", &c.rejectionTex},
      {"statsReadbackTex", &c.statsReadbackTex},
  };
  const char* const arrayNames[4][3] = {
      {"searchStage0Tex[0]", "searchStage1Tex[0]", "searchStage2Tex[0]"},
      {"searchStage0Tex[1]", "searchStage1Tex[1]", "searchStage2Tex[1]"},
      {"searchStage0Tex[2]", "searchStage1Tex[2]", "searchStage2Tex[2]"},
      {"searchStage0Tex[3]", "searchStage1Tex[3]", "searchStage2Tex[3]"},
  };
  // The order is index by index, not stage by stage: entry 13 + 3 * i + stage, counted from 0.
  // searchStage1Tex[2], for example, is entry 13 + 6 + 1 = 20.
  for (int i = 0; i < 4; ++i) {
    members.push_back({arrayNames[i][0], &c.searchStage0Tex[i]});
    members.push_back({arrayNames[i][1], &c.searchStage1Tex[i]});
    members.push_back({arrayNames[i][2], &c.searchStage2Tex[i]});
  }
  const std::vector<TextureMember> rest = {
      {"medianTexA", &c.medianTexA},           {"medianTexB", &c.medianTexB},
      {"prevAnalysisTex", &c.prevAnalysisTex}, {"curAnalysisTex", &c.curAnalysisTex},
      {"prevPackedTex", &c.prevPackedTex},     {"curPackedTex", &c.curPackedTex},
      {"uploadStaging", &c.uploadStaging},     {"uploadTex", &c.uploadTex},
      {"outputStaging", &c.outputStaging},
  };
  // 13 + 12 + 9 entries give the 34 textures that the creation counts in the tests rely on.
  members.insert(members.end(), rest.begin(), rest.end());
  return members;
}

// Every member the resource set owns is null.
inline void expectNoResources(StereoConv& c) {
  // EXPECT rather than ASSERT, so that every texture left over is reported by name.
  for (const TextureMember& member : texturesInCreationOrder(c)) EXPECT_EQ(*member.slot, nullptr) << member.name;
  EXPECT_EQ(c.effect, nullptr);
  EXPECT_EQ(c.fullScreenQuad, nullptr);
  EXPECT_EQ(c.statsHalf, nullptr);
  EXPECT_EQ(c.statsFloat, nullptr);
}

} // namespace test

// Found by argument-dependent lookup, so EXPECT_EQ can compare and print counts.
namespace sw::test {
// A count added to LiveObjects must be compared here too, or a leak that shows only in that count
// would pass.
inline bool operator==(const LiveObjects& a, const LiveObjects& b) {
  return a.objects == b.objects && a.references == b.references && a.services == b.services;
}
inline std::ostream& operator<<(std::ostream& out, const LiveObjects& live) {
  return out << "{objects " << live.objects << ", references " << live.references << ", services "
             << live.services << "}";
}
} // namespace sw::test
