// The converter: everything one stream's conversion needs, from the device it
// borrows to the textures of every stage and the statistics of the last frame.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "platform/d3dx9.h"
#include "platform/device_service.h"

class FrameImage;

// Holds its GPU objects as raw COM pointers, plus two plain arrays for statistics. The constructor
// obtains the device and works out the view angle; initResources must then succeed before the
// textures, effect and quad are all there. It can be called again for new sizes, because it first
// drops the set it holds.
class StereoConv {
 public:
  StereoConv(int outputMode, int fieldMode, unsigned int depthPercent);
  virtual ~StereoConv();
  // A copy would hold the same raw pointers, and both destructors would release them.
  StereoConv(const StereoConv&) = delete;
  StereoConv& operator=(const StereoConv&) = delete;

  // Resource set (resources.cpp).
  bool initResources(int inputWidth, int inputHeight, int outputWidth, int outputHeight);
  // Leaves the device and service handle alone and nulls what it frees, so repeated calls do no
  // harm.
  void releaseResources();
  bool createTextures();
  bool createEffect();
  bool createQuad();

  // Per-frame driver (pipeline/).
  void renderFrame();
  HRESULT runMotionAnalysis();
  void updateGeometry();
  void computeCropRect();
  // A dilation in input pixels as the passes apply it, in output pixels.
  float outputDilation(float dilation) const;
  void uploadFrame(const FrameImage& image);
  bool readbackOutput(void* const* output);
  HRESULT updateMotionStatistics();
  void updateStability();
  // Output modes 0 and 2: a red/cyan anaglyph.
  bool redCyanOutput() const { return outputMode == 0 || outputMode == 2; }

  // Members in declaration order, with their values at construction.
  bool ready = false;
  int inWidth = 0;
  int inHeight = 0;
  int outWidth = 0;
  int outHeight = 0;
  int outputMode = 0;
  int fieldMode = 0;
  unsigned int depthPercent = 0;
  // Zero means there is no service session for the destructor to end.
  ServiceHandle serviceHandle = 0;
  IDirect3DDevice9* device = nullptr;
  int analysisWidth = 0;
  int analysisHeight = 0;
  unsigned int savedAlphaBlend = 0;
  unsigned int savedAlphaTest = 0;
  // viewAngle over its 0.06 radian maximum, so it lies in 0 to 1: a depthPercent of 50 gives about
  // 0.03 radians and a strength of 0.5, while 250 is clamped to 1.
  float strength = 0;
  float viewAngle = 0;
  IDirect3DTexture9* uploadTex = nullptr;
  IDirect3DTexture9* prevFrameTex = nullptr;
  IDirect3DTexture9* curFrameTex = nullptr;
  IDirect3DTexture9* composedTex = nullptr;
  IDirect3DTexture9* viewTexA = nullptr;
  IDirect3DTexture9* viewTexB = nullptr;
  IDirect3DTexture9* inputScratchTex = nullptr;
  IDirect3DTexture9* synthScratchTex = nullptr;
  IDirect3DTexture9* uploadStaging = nullptr;
  IDirect3DTexture9* outputStaging = nullptr;
  ID3DXEffect* effect = nullptr;
  float coefX = 0;
  float coefY = 0;
  bool sameFrameViews = true;
  IDirect3DVertexBuffer9* fullScreenQuad = nullptr;
  bool firstFrame = true;
  float flatDilation = 0;
  float motionStablePos[2] = {0, 0};
  float inAspect = 0;
  float cropRect[4] = {0, 0, 0, 0};
  IDirect3DTexture9* prevAnalysisTex = nullptr;
  IDirect3DTexture9* curAnalysisTex = nullptr;
  IDirect3DTexture9* prevPackedTex = nullptr;
  IDirect3DTexture9* curPackedTex = nullptr;
  IDirect3DTexture9* searchStage0Tex[4] = {};
  IDirect3DTexture9* searchStage1Tex[4] = {};
  IDirect3DTexture9* searchStage2Tex[4] = {};
  IDirect3DTexture9* searchStage3Tex = nullptr;
  IDirect3DTexture9* searchStage4Tex = nullptr;
  IDirect3DTexture9* searchStage5Tex = nullptr;
  IDirect3DTexture9* rejectionTex = nullptr;
  IDirect3DTexture9* motionFieldTex = nullptr;
  IDirect3DTexture9* statsReadbackTex = nullptr;
  IDirect3DTexture9* medianTexA = nullptr;
  IDirect3DTexture9* medianTexB = nullptr;
  // These three follow from the size of statsReadbackTex: 32 x 23 texels give 2944 values, last
  // column 31 and last row 22.
  int statsValueCount = 0;
  int statsLastColumn = 0;
  int statsLastRow = 0;
  // Both arrays have statsValueCount elements, four per texel, and belong to this object.
  std::uint16_t* statsHalf = nullptr;
  float* statsFloat = nullptr;
  int staticCountLimit = 0;
  float meanAbsMotion = 0;
};
