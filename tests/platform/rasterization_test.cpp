// Which pixels a draw shades, where, with which coordinates, and into which
// targets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

// What the recording programs saw, per pixel of the current target.
struct Record {
  int width = 0;
  std::vector<int> hits;
  std::vector<double> u, v;
  std::vector<int> spansPerRow;
  std::vector<Span> spans;

  void reset(int w, int h) {
    width = w;
    hits.assign(static_cast<std::size_t>(w) * h, 0);
    u.assign(hits.size(), -1);
    v.assign(hits.size(), -1);
    spansPerRow.assign(h, 0);
    spans.clear();
  }
};
Record record;

bool recordPixel(const DrawContext&, const Fragment& f, FragmentOutput& out) {
  const std::size_t at = static_cast<std::size_t>(f.y) * record.width + f.x;
  ++record.hits[at];
  record.u[at] = f.u;
  record.v[at] = f.v;
  out.color[0] = {1, 1, 1, 1};
  return true;
}
constexpr PixelProgram kRecordPixels{"record_pixels", nullptr, recordPixel, nullptr};

void recordSpan(const DrawContext&, const Span& span, const SpanTargets&) {
  ++record.spansPerRow[span.y];
  record.spans.push_back(span);
}
constexpr PixelProgram kRecordSpans{"record_spans", nullptr, recordPixel, recordSpan};

using Rasterization = DeviceTest;

TEST_F(Rasterization, FullScreenQuadShadesEveryPixelOnceAtItsCoordinate) {
  bindQuad();
  const struct {
    UINT width, height;
  } sizes[] = {{1, 1}, {3, 5}, {7, 2}, {13, 11}, {64, 1}, {1, 37}, {49, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    Ref<IDirect3DTexture9> rt = target(size.width, size.height);
    bindTarget(0, rt.get());
    record.reset(size.width, size.height);
    ASSERT_EQ(draw(kRecordPixels), D3D_OK);
    for (UINT j = 0; j < size.height; ++j)
      for (UINT i = 0; i < size.width; ++i) {
        const std::size_t at = j * size.width + i;
        ASSERT_EQ(record.hits[at], 1) << i << ", " << j;
        // The quad's coordinate at centre (i, j) is (i / W, j / H).
        EXPECT_DOUBLE_EQ(record.u[at], static_cast<double>(i) / size.width);
        EXPECT_EQ(record.v[at], static_cast<double>(j) / size.height);
      }
  }
}

TEST_F(Rasterization, FullScreenQuadGivesOneSpanPerRow) {
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(9, 7);
  bindTarget(0, rt.get());
  record.reset(9, 7);
  ASSERT_EQ(draw(kRecordSpans), D3D_OK);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(record.spansPerRow[j], 1) << "row " << j;
  for (const Span& span : record.spans) {
    EXPECT_EQ(span.x0, 0);
    EXPECT_EQ(span.x1, 9);
    EXPECT_EQ(span.u0, 0.0);
    EXPECT_DOUBLE_EQ(span.du, 1.0 / 9);
    EXPECT_EQ(span.v0, span.y / 7.0);
    EXPECT_EQ(span.dv, 0.0);
  }
}

// A 6 x 6 target cut into eight triangles around its centre pixel (3, 3);
// the cuts run through pixel centres ((1, 1), (2, 2), (3, 0) .. (5, 1), ...),
// so only the edge rule decides who shades them. Screen (X, Y) is clip
// (X / 3 - 1, 1 - Y / 3).
TEST_F(Rasterization, TrianglesSharingEdgesShadeEachPixelOnce) {
  const float rim[8][2] = {{0, 0}, {3, 0}, {6, 0}, {6, 3}, {6, 6}, {3, 6}, {0, 6}, {0, 3}};
  const auto vertex = [](float x, float y) { return QuadVertex{x / 3 - 1, 1 - y / 3, 0.5f, 0, 0}; };
  for (bool alternateWinding : {false, true}) {
    SCOPED_TRACE(alternateWinding ? "mixed winding" : "one winding");
    std::vector<QuadVertex> list;
    for (int k = 0; k < 8; ++k) {
      const float* a = rim[k];
      const float* b = rim[(k + 1) % 8];
      list.push_back(vertex(3, 3));
      if (alternateWinding && k % 2) {
        list.push_back(vertex(b[0], b[1]));
        list.push_back(vertex(a[0], a[1]));
      } else {
        list.push_back(vertex(a[0], a[1]));
        list.push_back(vertex(b[0], b[1]));
      }
    }
    bindVertices(list.data(), static_cast<UINT>(list.size()));
    Ref<IDirect3DTexture9> rt = target(6, 6);
    bindTarget(0, rt.get());
    record.reset(6, 6);
    ASSERT_EQ(draw(kRecordPixels, D3DPT_TRIANGLELIST, 8), D3D_OK);
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) EXPECT_EQ(record.hits[j * 6 + i], 1) << i << ", " << j;
  }
}

TEST_F(Rasterization, EdgeRuleKeepsTopAndLeftEdgesOnly) {
  // One triangle with screen corners (1, 1), (4, 1), (1, 4) on a 5 x 5
  // target: centres on its top edge (y = 1) and left edge (x = 1) are in,
  // centres on its hypotenuse (x + y = 5) are out.
  const auto vertex = [](float x, float y) { return QuadVertex{x / 2.5f - 1, 1 - y / 2.5f, 0.5f, 0, 0}; };
  const QuadVertex triangle[3] = {vertex(1, 1), vertex(4, 1), vertex(1, 4)};
  bindVertices(triangle, 3);
  Ref<IDirect3DTexture9> rt = target(5, 5);
  bindTarget(0, rt.get());
  record.reset(5, 5);
  ASSERT_EQ(draw(kRecordPixels, D3DPT_TRIANGLELIST, 1), D3D_OK);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const bool inside = i >= 1 && j >= 1 && i + j < 5;
      EXPECT_EQ(record.hits[j * 5 + i], inside ? 1 : 0) << i << ", " << j;
    }
}

TEST_F(Rasterization, TrianglesReachingBeyondTheTargetAreCutToIt) {
  // Clip corners (-3, 3), (5, 3), (-3, -5): the target's square lies inside
  // the triangle (x + y <= 2 there), so every pixel is shaded once.
  const QuadVertex triangle[3] = {{-3, 3, 0.5f, 0, 0}, {5, 3, 0.5f, 0, 0}, {-3, -5, 0.5f, 0, 0}};
  bindVertices(triangle, 3);
  Ref<IDirect3DTexture9> rt = target(5, 4);
  bindTarget(0, rt.get());
  record.reset(5, 4);
  ASSERT_EQ(draw(kRecordPixels, D3DPT_TRIANGLELIST, 1), D3D_OK);
  for (int hits : record.hits) EXPECT_EQ(hits, 1);
}

// w grows from 1 at u = 0 to 2 at u = 1 while the screen position stays
// that of the quad. 1/w and u/w, v/w are linear on screen within each
// triangle: 1/w = 1 - X/(2W) and u/w = X/(2W) in both, so u = X / (2W - X);
// v/w = Y/H in the first triangle (X/W + Y/H < 1) and
// 1/2 - X/(2W) + Y/(2H) in the second (both agree on the diagonal).
void perspectiveStage(const float*, const float* input, Vertex& output) {
  const double w = 1.0 + input[3];
  output = {input[0] * w, input[1] * w, input[2] * w, w, input[3], input[4]};
}
constexpr VertexProgram kPerspective{"perspective", perspectiveStage};

TEST_F(Rasterization, AttributesArePerspectiveCorrect) {
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(8, 3);
  bindTarget(0, rt.get());
  record.reset(8, 3);
  device->SetVertexShader(&kPerspective);
  device->SetPixelShader(&kRecordPixels);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  device->EndScene();
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(record.hits[j * 8 + i], 1);
      const double q = 1 - i / 16.0;
      const double vOverW = i / 8.0 + j / 3.0 < 1 ? j / 3.0 : 0.5 - i / 16.0 + j / 6.0;
      EXPECT_NEAR(record.u[j * 8 + i], i / (16.0 - i), 1e-12) << i;
      EXPECT_NEAR(record.v[j * 8 + i], vOverW / q, 1e-12) << i << ", " << j;
    }
}

// Target t receives (t + 1) / 8 in red and the pixel's x / 4 in alpha.
bool writeFour(const DrawContext& context, const Fragment& f, FragmentOutput& out) {
  for (int t = 0; t < context.targetCount; ++t) out.color[t] = {(t + 1) / 8.0f, 0, 0, f.x / 4.0f};
  return true;
}
constexpr PixelProgram kWriteFour{"write_four", nullptr, writeFour, nullptr};

TEST_F(Rasterization, FourTargetsEachGetTheirOwnOutputInTheirFormat) {
  bindQuad();
  Ref<IDirect3DTexture9> targets[4] = {target(3, 2, D3DFMT_A16B16G16R16F), target(3, 2, D3DFMT_A8R8G8B8),
                                       target(3, 2, D3DFMT_A16B16G16R16F), target(3, 2, D3DFMT_A8R8G8B8)};
  for (DWORD t = 0; t < 4; ++t) bindTarget(t, targets[t].get());
  ASSERT_EQ(draw(kWriteFour), D3D_OK);
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    const std::vector<std::uint8_t> texels = readBack(targets[t].get());
    for (int x = 0; x < 3; ++x) {
      if (t % 2 == 0) {
        // Halves R, G, B, A: (t + 1) / 8 and x / 4 are exact halves.
        std::uint16_t h[4];
        std::memcpy(h, texels.data() + x * 8, sizeof h);
        EXPECT_EQ(halfToFloat(h[0]), (t + 1) / 8.0f);
        EXPECT_EQ(halfToFloat(h[3]), x / 4.0f);
      } else {
        // Bytes B, G, R, A: R = floor(255 (t + 1) / 8 + 0.5), 2/8 -> 64, 4/8 -> 128;
        // A = floor(255 x / 4 + 0.5): 0, 64, 128.
        const std::uint8_t* p = texels.data() + x * 4;
        EXPECT_EQ(p[2], t == 1 ? 64 : 128);
        EXPECT_EQ(p[3], std::vector<int>({0, 64, 128})[x]);
      }
    }
  }
}

TEST_F(Rasterization, TargetsOfDifferentSizesOrWithGapsFailTheDraw) {
  bindQuad();
  Ref<IDirect3DTexture9> first = target(4, 4), smaller = target(4, 3);
  bindTarget(0, first.get());
  bindTarget(1, smaller.get());
  record.reset(4, 4);
  EXPECT_EQ(draw(kRecordPixels), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
  bindTarget(2, first.get());
  EXPECT_EQ(draw(kRecordPixels), D3DERR_INVALIDCALL);
  for (int hits : record.hits) EXPECT_EQ(hits, 0);
}

// Writes the pixel's x / 255 but discards odd columns.
bool evenColumns(const DrawContext&, const Fragment& f, FragmentOutput& out) {
  out.color[0] = {f.x / 255.0f, 0, 0, 1};
  return f.x % 2 == 0;
}
constexpr PixelProgram kEvenColumns{"even_columns", nullptr, evenColumns, nullptr};

bool fillOnes(const DrawContext&, const Fragment&, FragmentOutput& out) {
  out.color[0] = {1, 1, 1, 1};
  return true;
}
constexpr PixelProgram kFillOnes{"fill_ones", nullptr, fillOnes, nullptr};

TEST_F(Rasterization, DiscardedPixelsKeepTheirContents) {
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(5, 1);
  bindTarget(0, rt.get());
  ASSERT_EQ(draw(kFillOnes), D3D_OK);
  ASSERT_EQ(draw(kEvenColumns), D3D_OK);
  const std::vector<std::uint8_t> texels = readBack(rt.get());
  for (int x = 0; x < 5; ++x) EXPECT_EQ(texels[x * 4 + 2], x % 2 ? 255 : x) << x;
}

} // namespace
} // namespace sw::testing
