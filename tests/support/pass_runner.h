// Runs pixel programs on the software device the way the effect runs its
// passes: the full-screen quad, the constants at the registers of
// effect/parameters.h and the sampler states of the effect's sampler table,
// all set by hand, so a program can be tested without the effect.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "effect/parameters.h"
#include "platform/program.h"
#include "platform/test_hooks.h"
#include "tests/support/textures.h"

namespace test {

// The quad every pass draws: x, y, z, u, v of each vertex of the strip.
inline constexpr float kFullScreenQuad[4][5] = {
    {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// A vertex buffer holding kFullScreenQuad.
Ref<IDirect3DVertexBuffer9> makeQuad(IDirect3DDevice9* device);

class PassRunner {
 public:
  explicit PassRunner(const sw::test::DeviceOptions& options = {});

  IDirect3DDevice9* device() const { return device_.get(); }

  // Switches the device between the programs' span and reference forms, or
  // to another number of workers.
  void configure(const sw::test::DeviceOptions& options);

  // A render target holding `image`, and an empty one.
  Ref<IDirect3DTexture9> upload(const TexelImage& image);
  Ref<IDirect3DTexture9> target(int width, int height, D3DFORMAT format = D3DFMT_A8R8G8B8);
  TexelImage read(IDirect3DTexture9* texture);

  // Float registers, as SetFloat / SetFloatArray leave them.
  void setFloat(int reg, float value);
  void setFloats(int reg, std::initializer_list<float> values);
  // (W, H, 1/W, 1/H) with the reciprocals divided in single precision, as
  // setTexdim and setRtdim set them.
  void setSize(int reg, int width, int height);

  // `texture` on a sampler stage of fx::sampler, with that sampler's states.
  void bind(int stage, IDirect3DTexture9* texture);

  // One draw of the quad with the named pixel program and vertex stage into
  // `targets` (render targets 0, 1, ...); other slots unbound.
  void draw(std::string_view pixelProgram, std::span<IDirect3DTexture9* const> targets,
            std::string_view vertexStage = "common");
  void draw(std::string_view pixelProgram, std::initializer_list<IDirect3DTexture9*> targets,
            std::string_view vertexStage = "common") {
    draw(pixelProgram, std::span<IDirect3DTexture9* const>(targets.begin(), targets.size()), vertexStage);
  }

  // Render targets 0, 1, ... for the next draws; other slots unbound.
  void setTargets(std::span<IDirect3DTexture9* const> targets);
  void setTargets(std::initializer_list<IDirect3DTexture9*> targets) {
    setTargets(std::span<IDirect3DTexture9* const>(targets.begin(), targets.size()));
  }

  // The quad with whatever programs are set (by hand or by an effect's pass),
  // in a scene of its own.
  void drawQuad();

  // The one target of `pixelProgram` drawn with the span forms and again
  // with the reference forms, each time over a marker pattern so that an
  // unwritten pixel shows. The device keeps its worker count.
  struct BothForms {
    TexelImage span;
    TexelImage reference;
  };
  BothForms drawBothForms(std::string_view pixelProgram, IDirect3DTexture9* target);

 private:
  sw::test::DeviceOptions options_;
  Ref<IDirect3DDevice9> device_;
  Ref<IDirect3DVertexBuffer9> quad_;
};

// BeginScene with the quad's vertex format and stream bound, as the frame
// driver leaves the device before its stages run; EndScene on destruction.
class QuadScene {
 public:
  QuadScene(IDirect3DDevice9* device, IDirect3DVertexBuffer9* quad);
  ~QuadScene();
  QuadScene(const QuadScene&) = delete;
  QuadScene& operator=(const QuadScene&) = delete;

 private:
  IDirect3DDevice9* device_;
};

} // namespace test
