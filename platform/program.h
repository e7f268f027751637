// What a vertex or pixel program of the software device sees, and the rules
// of texel storage and sampling it shares with the device.
//
// A pixel program is written once per pixel (`reference`) and may carry a
// span form (`span`) that shades a run of pixels of one row with the same
// arithmetic. The device rasterises a draw into spans, splits its rows over
// its workers and hands each span to one of the two forms; programs never
// know about threads or bands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9.h"

namespace sw {

constexpr int kSamplerStages = 16;
constexpr int kMaxRenderTargets = 4;
constexpr int kShaderConstantCount = 256; // float registers

// Channels 1 to 4 of a texel: red, green, blue, alpha.
struct float4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// ---------------------------------------------------------------- storage --

// D3DFMT_A8R8G8B8 stores a value clamped to 0..1 at the nearest 1/255 step
// (NaN stores 0); a read returns byte / 255.
std::uint8_t unormToByte(float value);
inline float byteToUnorm(std::uint8_t byte) { return static_cast<float>(byte) * (1.0f / 255.0f); }

// D3DFMT_A16B16G16R16F stores IEEE half floats, rounded to nearest even;
// values beyond the largest finite half (65504) store that value, with sign.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);

int bytesPerTexel(D3DFORMAT format); // 0 for an unknown format

// Where channel c (0 red, 1 green, 2 blue, 3 alpha, as the colour-write mask
// numbers them) lies in a texel: its first byte and its bytes.
struct ChannelBytes {
  int offset = 0;
  int count = 0;
};
ChannelBytes channelBytes(D3DFORMAT format, int channel);

// --------------------------------------------------------------- sampling --

struct SamplerState {
  D3DTEXTUREFILTERTYPE minFilter = D3DTEXF_POINT;
  D3DTEXTUREFILTERTYPE magFilter = D3DTEXF_POINT;
  D3DTEXTUREFILTERTYPE mipFilter = D3DTEXF_NONE;
  D3DTEXTUREADDRESS addressU = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS addressV = D3DTADDRESS_WRAP;
};

// A texture as a program reads it: level 0, row 0 at the top.
struct TextureView {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  int width = 0;
  int height = 0;
  int pitch = 0; // bytes from one row to the next
  const std::uint8_t* bits = nullptr;

  bool bound() const { return bits != nullptr; }
  const std::uint8_t* row(int y) const { return bits + static_cast<std::ptrdiff_t>(y) * pitch; }
  float4 texel(int x, int y) const; // x, y inside the texture
};

// Texel index of a point sample at normalised coordinate u on an axis of n
// texels: floor(u * n), where a position within kEdgeTolerance of a texel edge
// counts as lying on it and takes the texel after the edge; then addressed.
constexpr double kEdgeTolerance = 1e-6;
int pointTexel(double u, int n, D3DTEXTUREADDRESS address);

// The two texels a linear sample blends on one axis: the texels around
// u * n - 0.5, addressed, and the weight of the second.
struct LinearTaps {
  int first = 0;
  int second = 0;
  float weight = 0; // value = first + weight * (second - first), see blend()
};
LinearTaps linearTaps(double u, int n, D3DTEXTUREADDRESS address);

// The bilinear blend every linear sample uses, in this order of operations.
inline float blend(float a, float b, float weight) { return a + weight * (b - a); }

struct Sampler {
  TextureView texture;
  SamplerState state;

  // An unbound sampler reads (0, 0, 0, 1).
  float4 sample(double u, double v) const;
};

// ------------------------------------------------------------------ draws --

// Per-draw values a program's prepare step computes once from the constants.
constexpr int kPerDrawValues = 32;

// What a prepare step declares of a draw that stores at each pixel one texel
// of the texture at sampler `stage` as it is, so that the device may point
// the target at the texture's bytes instead of shading: the texel a point
// sample at the pixel's texture coordinate reads (`atCoordinate`), which the
// device checks against the draw's coordinates, or else texel (x, y) of
// pixel (x, y), which the program vouches for; with alpha stored as 1
// (`opaque`) or as read.
struct TexelCopy {
  int stage = -1; // -1: the draw is no copy
  bool atCoordinate = false;
  bool opaque = false;
};

struct DrawContext {
  const float* constants = nullptr; // the register file as it stood at the draw
  const Sampler* samplers = nullptr; // kSamplerStages of them
  int width = 0;                     // render target size
  int height = 0;
  int targetCount = 0;
  double perDraw[kPerDrawValues] = {};
  void* tables = nullptr; // a prepare step's own tables, from reserveScratch
  TexelCopy copy;         // set by a prepare step

  // Device-owned memory for this draw, reused from draw to draw: it grows only
  // when a draw needs more, so steady frames allocate nothing. Prepare only.
  void* reserveScratch(std::size_t bytes);
  void* scratchOwner = nullptr; // the device's arena behind reserveScratch
};

// One pixel as the reference form sees it.
struct Fragment {
  int x = 0; // pixel position (i, j): the Direct3D 9 pixel centre
  int y = 0;
  double u = 0; // texture coordinate handed on by the vertex stage
  double v = 0;
};

struct FragmentOutput {
  float4 color[kMaxRenderTargets];
};

// Returns false to discard the pixel: its targets keep their contents.
using ReferenceProgram = bool (*)(const DrawContext&, const Fragment&, FragmentOutput&);

// Pixels x0 <= x < x1 of row y, with the texture coordinate at x0 and its
// change per pixel to the right.
struct Span {
  int y = 0;
  int x0 = 0;
  int x1 = 0;
  double u0 = 0;
  double v0 = 0;
  double du = 0;
  double dv = 0;

  double u(int x) const { return u0 + (x - x0) * du; }
  double v(int x) const { return v0 + (x - x0) * dv; }
};

constexpr DWORD kEveryChannel = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                                D3DCOLORWRITEENABLE_ALPHA;

// Row y of one render target, addressed from x = 0, and the channels a draw
// stores into it (D3DCOLORWRITEENABLE bits): the others keep their contents.
struct TargetRow {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint8_t* pixels = nullptr;
  DWORD writeMask = kEveryChannel;
  // The row that holds the bytes of the channels the mask leaves out, for a
  // row that takes them over from a former buffer as it is stored; null:
  // the row itself.
  const std::uint8_t* keptFrom = nullptr;
  const std::uint8_t* keptRow() const { return keptFrom ? keptFrom : pixels; }
};

// The memory SpanTargets::kept offers: this many bytes, and this many more
// per pixel of the target's width.
constexpr std::size_t kKeptBytes = 1024;
constexpr std::size_t kKeptBytesPerPixel = 48;

struct SpanTargets {
  int count = 0;
  TargetRow rows[kMaxRenderTargets];
  // A float4 row buffer per target, indexed by x - span.x0, free for the
  // program to fill and hand to storeSpan.
  float4* scratch[kMaxRenderTargets] = {};
  // Memory of the worker shading the span, as new aligns it, which the device
  // never writes: what a span form leaves there is there at the worker's
  // next span, of this draw or a later one, unless the memory has moved or
  // another form has written it, so a form marks what it keeps as its own.
  // At least kKeptBytes + kKeptBytesPerPixel * the target's width bytes, or
  // null where the caller has none.
  void* kept = nullptr;
  std::size_t keptBytes = 0;
};

// The format rules above, applied to pixels x0 <= x < x1 of a target row,
// to the channels of its write mask.
void storeSpan(const TargetRow& row, int x0, int x1, const float4* colors);
void storePixel(const TargetRow& row, int x, const float4& color);

using SpanProgram = void (*)(const DrawContext&, const Span&, const SpanTargets&);
using PrepareProgram = void (*)(DrawContext&);

// Shades the span pixel by pixel with `reference` and stores what it
// returns (discarded pixels keep their contents): how the device runs a
// program without a span form, and a span form's way with a draw its fast
// path does not cover.
void shadeSpanByReference(ReferenceProgram reference, const DrawContext& context, const Span& span,
                          const SpanTargets& targets);

// Rows first <= y <= last of a texture; empty when last < first.
struct RowWindow {
  int first = 0;
  int last = -1;
};

// The rows of the texture at sampler `stage` that the pixels of target row
// `y` may read, both forms alike, when the texture coordinate the row's
// pixels receive lies in vLow <= v <= vHigh (NaN when not finite). Declared
// by programs whose rows read a few source rows, so that the device may run
// a chain of such draws band by band; a window too small corrupts bytes,
// one too large only costs overlap. The windows may follow only from the
// constants and the samplers' sizes and states, never from texels or the
// plan; the device keeps them from frame to frame while those stay the same.
// The prepare step of such a program may run before the draws that write its
// sources: it must not read texels.
using RowFootprint = RowWindow (*)(const DrawContext& context, int stage, int y, double vLow, double vHigh);

// The rows `sampler` reads for samples at vLow <= v <= vHigh, point or
// linear: the whole texture for wrapped addressing or a coordinate that is
// not finite, none for an unbound sampler.
RowWindow sampledRows(const Sampler& sampler, double vLow, double vHigh);

struct PixelProgram {
  const char* name = nullptr;
  PrepareProgram prepare = nullptr; // may be null
  ReferenceProgram reference = nullptr;
  SpanProgram span = nullptr; // may be null: the device runs the reference per pixel
  RowFootprint rows = nullptr; // null: a row may read any row of any sampler
  // The reference form never discards: a draw stores every pixel it covers.
  bool neverDiscards = false;
  // The span form stores only the channels of its target rows' write masks.
  // The device runs any other span form into rows of its own and keeps the
  // channels the masks leave out.
  bool masksWrites = false;
  // Each channel a draw stores follows from the same channel of its sources
  // alone, so that two draws alike but for their write masks may run as one.
  bool separateChannels = false;
};

// A vertex after the vertex stage: clip-space position and texture coordinate.
struct Vertex {
  double x = 0, y = 0, z = 0, w = 1;
  double u = 0, v = 0;
};

struct VertexProgram {
  const char* name = nullptr;
  // input: x, y, z, u, v of one vertex of the stream
  void (*run)(const float* constants, const float* input, Vertex& output) = nullptr;
};

} // namespace sw
