// The software device: state, resource creation, transfers and draws.
#include "platform/software_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/band_schedule.h"
#include "platform/fault_injection.h"
#include "platform/kept_values.h"
#include "platform/program.h"
#include "platform/rasterizer.h"
#include "platform/resources.h"
#include "platform/scratch_arena.h"
#include "platform/texel_kernels.h"
#include "platform/worker_pool.h"

namespace sw {
namespace detail {
namespace {

using test::Op;
using test::detail::shouldFail;

constexpr UINT kBackBufferSize = 64;
constexpr DWORD kRenderStateCount = 256;
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr int kMaxTexelBytes = 8; // A16B16G16R16F
constexpr UINT kVertexInputBytes = 5 * sizeof(float); // x, y, z, u, v
constexpr DWORD kKnownTextureUsage = D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC;
// A draw takes one more worker for every kSlotNanos of work it holds, so
// that small draws stay on the caller: waking a worker would cost more than
// it saves. The work of a program's pixel is learnt from its earlier draws;
// before its first one, a draw takes a worker for every kPixelsPerSlot.
constexpr double kSlotNanos = 100'000;
constexpr long kPixelsPerSlot = 16 * 1024;
// The pace a draw is measured at on several workers counts the time they
// spend moving its bytes between their caches, which grows with their
// number, so a draw that moves few bytes would take ever more workers and
// run slower for it: each worker must also have kBytesPerSlot of the bytes
// the draw reads and writes.
constexpr long long kBytesPerSlot = 128 * 1024;
// Bands of rows handed out per worker: small enough that a worker the system
// holds back delays the draw by little.
constexpr int kBandsPerSlot = 8;
constexpr std::size_t kProgramCosts = 64;
// Queued draws run once this many wait, whatever reads them.
constexpr std::size_t kMaxQueued = 64;
// A chain advances by about this many rows of its tallest member per step:
// the rows in flight stay in the caches, and the steps are many enough to
// spread over the workers.
constexpr int kChainBandRows = 8;
// Checks for a finished unit, a pause apart, before a slot with no unit it
// may run sleeps: about as long as a unit takes.
constexpr int kProgressSpins = 1024;

bool validTextureFormat(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_A16B16G16R16F;
}

// A run of covered pixels of one row, from one triangle or from a chain of
// adjacent triangles with the same attribute planes.
struct RowPiece {
  int x0, x1;
  int triangle;
};

// The spans of every row of a draw of affine triangles: row firstRow + k
// is spans[starts[k]] .. spans[starts[k + 1] - 1].
struct RowSpans {
  std::vector<Span> spans;
  std::vector<int> starts;
};

// What a pixel of a program costs on one thread, in nanoseconds.
struct ProgramCost {
  const PixelProgram* program = nullptr;
  bool span = false; // the span form, or the reference
  double nanosPerPixel = 0;
};

// A draw as it stood at its call, kept until it runs. It reads and writes
// the buffers its textures held then, whatever the textures hold later.
struct QueuedWork {
  const PixelProgram* program = nullptr;
  bool span = false; // the span form, or the reference
  bool sampledTarget = false;
  long long bytesRead = 0; // by the draw, as counted at its call
  long long bytesWritten = 0;
  float constants[kShaderConstantCount] = {};
  Sampler samplers[kSamplerStages];
  TexelBuffer* sources[kSamplerStages] = {};
  DrawContext context;
  ScratchArena arena;
  std::vector<Triangle> triangles;
  std::vector<int> groups; // the first triangle of each triangle's group
  int targetCount = 0;
  int width = 0; // of the targets
  int height = 0;
  D3DFORMAT formats[kMaxRenderTargets] = {};
  std::uint8_t* bits[kMaxRenderTargets] = {};
  int pitches[kMaxRenderTargets] = {};
  TexelBuffer* targets[kMaxRenderTargets] = {};
  DWORD writeMasks[kMaxRenderTargets] = {};
  bool everyChannel = true; // every mask holds every channel
  // A target's former buffer, whose rows the draw copies into the target's
  // own before shading them: a covering draw that stores some channels
  // keeps the others from a buffer it shared. Null for most draws.
  TexelBuffer* carried[kMaxRenderTargets] = {};
  int firstRow = 0; // rows the draw may cover
  int lastRow = -1;
  const RowSpans* rowSpans = nullptr; // when kept for the draw's run
  // The vertices the triangles came from, which the row windows follow from.
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP;
  std::vector<Vertex> vertices;
  // What the work reads and writes stays alive until it has run.
  TexelBuffer* held[kSamplerStages + kMaxRenderTargets] = {};
  int heldCount = 0;

  bool reads(const TexelBuffer* buffer) const {
    return std::find(std::begin(sources), std::end(sources), buffer) != std::end(sources);
  }
  bool writes(const TexelBuffer* buffer) const {
    return std::find(targets, targets + targetCount, buffer) != targets + targetCount;
  }
  bool holdsCarried(const TexelBuffer* buffer) const {
    return std::find(carried, carried + targetCount, buffer) != carried + targetCount;
  }
};

// Two samplers that read textures of one size and format alike.
bool sameSampling(const Sampler& a, const Sampler& b) {
  return a.texture.bound() == b.texture.bound() && a.texture.format == b.texture.format &&
         a.texture.width == b.texture.width && a.texture.height == b.texture.height &&
         a.state.minFilter == b.state.minFilter && a.state.magFilter == b.state.magFilter &&
         a.state.mipFilter == b.state.mipFilter && a.state.addressU == b.state.addressU &&
         a.state.addressV == b.state.addressV;
}

// The row windows of every bound sampler stage of a draw, kept for later
// draws with the same program, constants, sampler sizes and states, vertices
// and target size, which the windows follow from.
struct WindowSet {
  const PixelProgram* program = nullptr;
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP;
  int width = 0;
  int height = 0;
  int firstRow = 0;
  std::vector<Vertex> vertices;
  float constants[kShaderConstantCount] = {};
  Sampler samplers[kSamplerStages];
  std::vector<RowWindow> windows[kSamplerStages]; // of rows firstRow on

  bool holds(const QueuedWork& work) const {
    if (program != work.program || type != work.type || width != work.width || height != work.height ||
        firstRow != work.firstRow || vertices.size() != work.vertices.size() ||
        std::memcmp(vertices.data(), work.vertices.data(), vertices.size() * sizeof(Vertex)) != 0 ||
        std::memcmp(constants, work.constants, sizeof constants) != 0)
      return false;
    for (int s = 0; s < kSamplerStages; ++s)
      if (!sameSampling(samplers[s], work.samplers[s])) return false;
    return true;
  }
};
constexpr int kWindowSets = 16;
// Row span sets kept; a chain of more members works its spans out row by row.
constexpr int kSpanSets = 16;

// How far a member of the running chain is: the next step to hand out and
// the steps done without a gap from the first; a cache line each, as every
// slot reads them.
struct alignas(64) MemberProgress {
  std::atomic<int> claimed{0};
  std::atomic<int> done{0};
};

// What one slot of the worker pool needs to shade its rows.
struct SlotBuffers {
  std::vector<float4> colors; // kMaxRenderTargets rows of the target width
  std::vector<RowPiece> pieces;
  std::vector<std::byte> kept; // SpanTargets::kept
  // Rows of every channel for span forms whose draws store only some.
  std::vector<std::uint8_t> unmasked;
  // Of the draw in progress: the rows this slot shaded and the time it took.
  long rows = 0;
  double nanos = 0;
};

} // namespace

class SoftwareDevice final : public Counted<IDirect3DDevice9>, private PoolJob, private PendingWork {
 public:
  static SoftwareDevice* create(const test::DeviceOptions& options) {
    try {
      auto core = std::make_shared<DeviceCore>();
      std::shared_ptr<TextureStorage> backBuffer = TextureStorage::create(
          core, kBackBufferSize, kBackBufferSize, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
      if (!backBuffer) return nullptr;
      auto* device = new SoftwareDevice(std::move(core), options);
      // Bound as target 0, as a real device binds its back buffer; the
      // binding holds the only reference.
      device->targets_[0] = backBuffer->acquireSurface();
      return device;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  ~SoftwareDevice() override {
    finish();
    for (Surface*& target : targets_) rebind(target, static_cast<Surface*>(nullptr));
    for (Texture*& texture : stageTextures_) rebind(texture, static_cast<Texture*>(nullptr));
    rebind(stream_, static_cast<VertexBuffer*>(nullptr));
  }

  void configure(const test::DeviceOptions& options) {
    options_ = options;
    core_->workers = options.workers;
  }

  // ------------------------------------------------------------ resources --

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override {
    const bool fault = shouldFail(Op::CreateTexture);
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (fault) return D3DERR_OUTOFVIDEOMEMORY;
    const bool renderTarget = (usage & D3DUSAGE_RENDERTARGET) != 0;
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    if (width < 1 || width > kMaxTextureSize || height < 1 || height > kMaxTextureSize || levels != 1 ||
        !validTextureFormat(format) || sharedHandle != nullptr || (usage & ~kKnownTextureUsage) != 0 ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) || (renderTarget && pool != D3DPOOL_DEFAULT) ||
        (renderTarget && dynamic))
      return D3DERR_INVALIDCALL;
    std::shared_ptr<TextureStorage> storage = TextureStorage::create(core_, width, height, usage, format, pool);
    if (!storage) return E_OUTOFMEMORY;
    try {
      *texture = new Texture(std::move(storage));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return D3D_OK;
  }

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle) override {
    const bool fault = shouldFail(Op::CreateVertexBuffer);
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (fault) return D3DERR_OUTOFVIDEOMEMORY;
    if (length < 1 || length > kMaxVertexBufferSize || (usage & ~D3DUSAGE_DYNAMIC) != 0 ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) || sharedHandle != nullptr)
      return D3DERR_INVALIDCALL;
    VertexBuffer* created = VertexBuffer::create(core_, length);
    if (!created) return E_OUTOFMEMORY;
    *buffer = created;
    return D3D_OK;
  }

  // --------------------------------------------------------------- targets --

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    if (shouldFail(Op::SetRenderTarget) || index >= static_cast<DWORD>(kMaxRenderTargets))
      return D3DERR_INVALIDCALL;
    if (!surface) {
      if (index == 0) return D3DERR_INVALIDCALL; // target 0 is always bound
      rebind(targets_[index], static_cast<Surface*>(nullptr));
      return D3D_OK;
    }
    Surface* target = ownSurface(surface);
    if (!target || !target->storage().isRenderTarget()) return D3DERR_INVALIDCALL;
    // Binding target 0 also makes the viewport the whole surface; the device
    // keeps no other viewport, so draws always cover target 0 entirely.
    rebind(targets_[index], target);
    return D3D_OK;
  }

  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index >= static_cast<DWORD>(kMaxRenderTargets) || !targets_[index]) return D3DERR_INVALIDCALL;
    targets_[index]->AddRef();
    *surface = targets_[index];
    return D3D_OK;
  }

  // ------------------------------------------------------- pipeline state --

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    if (state >= kRenderStateCount) return D3DERR_INVALIDCALL;
    renderStates_[state] = value;
    return D3D_OK;
  }

  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    if (!value || state >= kRenderStateCount) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
  }

  HRESULT BeginScene() override {
    if (shouldFail(Op::BeginScene) || inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
  }

  HRESULT EndScene() override {
    if (shouldFail(Op::EndScene) || !inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    finish();
    return D3D_OK;
  }

  HRESULT SetFVF(DWORD fvf) override {
    fvf_ = fvf;
    return D3D_OK;
  }

  HRESULT GetFVF(DWORD* fvf) override {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
  }

  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    if (stream != 0) return D3DERR_INVALIDCALL;
    VertexBuffer* own = nullptr;
    if (buffer) {
      own = dynamic_cast<VertexBuffer*>(buffer);
      if (!own || own->owner() != core_.get()) return D3DERR_INVALIDCALL;
    }
    rebind(stream_, own);
    streamOffset_ = offset;
    streamStride_ = stride;
    return D3D_OK;
  }

  // ------------------------------------------------------------- transfers --

  // A whole-level transfer makes the destination bytewise the source: it
  // takes the source's buffer, and the next write to either gives the
  // writer a buffer of its own.
  HRESULT UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) override {
    if (shouldFail(Op::UpdateTexture)) return D3DERR_INVALIDCALL;
    Texture* from = ownTexture(source);
    Texture* to = ownTexture(destination);
    if (!from || !to) return D3DERR_INVALIDCALL;
    TextureStorage& src = from->storage();
    TextureStorage& dst = to->storage();
    if (src.desc().Pool != D3DPOOL_SYSTEMMEM || dst.desc().Pool != D3DPOOL_DEFAULT || !sameShape(src, dst) ||
        src.locked() || dst.locked())
      return D3DERR_INVALIDCALL;
    dst.share(src);
    return D3D_OK;
  }

  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override {
    if (shouldFail(Op::GetRenderTargetData)) return D3DERR_INVALIDCALL;
    Surface* from = ownSurface(renderTarget);
    Surface* to = ownSurface(destination);
    if (!from || !to) return D3DERR_INVALIDCALL;
    TextureStorage& src = from->storage();
    TextureStorage& dst = to->storage();
    if (!src.isRenderTarget() || dst.desc().Pool != D3DPOOL_SYSTEMMEM || !sameShape(src, dst) || dst.locked())
      return D3DERR_INVALIDCALL;
    dst.share(src);
    return D3D_OK;
  }

  int slotsFor(long shares) const { return core_->slotsFor(shares); }

  // ---------------------------------------------------------- shader side --

  HRESULT SetTexture(DWORD stage, IDirect3DTexture9* texture) override {
    if (stage >= static_cast<DWORD>(kSamplerStages)) return D3DERR_INVALIDCALL;
    Texture* own = nullptr;
    if (texture) {
      own = ownTexture(texture);
      // Host-memory textures are for transfers only, as on a real device.
      if (!own || own->storage().desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    }
    rebind(stageTextures_[stage], own);
    return D3D_OK;
  }

  HRESULT GetTexture(DWORD stage, IDirect3DTexture9** texture) override {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (stage >= static_cast<DWORD>(kSamplerStages)) return D3DERR_INVALIDCALL;
    if (stageTextures_[stage]) {
      stageTextures_[stage]->AddRef();
      *texture = stageTextures_[stage];
    }
    return D3D_OK;
  }

  HRESULT SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) override {
    if (stage >= static_cast<DWORD>(kSamplerStages)) return D3DERR_INVALIDCALL;
    SamplerState& state = samplerStates_[stage];
    const bool address = value == D3DTADDRESS_WRAP || value == D3DTADDRESS_CLAMP;
    const bool filter = value == D3DTEXF_POINT || value == D3DTEXF_LINEAR;
    switch (type) {
      case D3DSAMP_ADDRESSU:
        if (!address) return D3DERR_INVALIDCALL;
        state.addressU = static_cast<D3DTEXTUREADDRESS>(value);
        return D3D_OK;
      case D3DSAMP_ADDRESSV:
        if (!address) return D3DERR_INVALIDCALL;
        state.addressV = static_cast<D3DTEXTUREADDRESS>(value);
        return D3D_OK;
      case D3DSAMP_MAGFILTER:
        if (!filter) return D3DERR_INVALIDCALL;
        state.magFilter = static_cast<D3DTEXTUREFILTERTYPE>(value);
        return D3D_OK;
      case D3DSAMP_MINFILTER:
        if (!filter) return D3DERR_INVALIDCALL;
        state.minFilter = static_cast<D3DTEXTUREFILTERTYPE>(value);
        return D3D_OK;
      case D3DSAMP_MIPFILTER:
        if (!filter && value != D3DTEXF_NONE) return D3DERR_INVALIDCALL;
        state.mipFilter = static_cast<D3DTEXTUREFILTERTYPE>(value);
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
  }

  HRESULT GetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    if (!value || stage >= static_cast<DWORD>(kSamplerStages)) return D3DERR_INVALIDCALL;
    const SamplerState& state = samplerStates_[stage];
    switch (type) {
      case D3DSAMP_ADDRESSU: *value = state.addressU; return D3D_OK;
      case D3DSAMP_ADDRESSV: *value = state.addressV; return D3D_OK;
      case D3DSAMP_MAGFILTER: *value = state.magFilter; return D3D_OK;
      case D3DSAMP_MINFILTER: *value = state.minFilter; return D3D_OK;
      case D3DSAMP_MIPFILTER: *value = state.mipFilter; return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
  }

  HRESULT SetVertexShader(const VertexProgram* program) override {
    vertexProgram_ = program;
    return D3D_OK;
  }
  HRESULT GetVertexShader(const VertexProgram** program) override {
    if (!program) return D3DERR_INVALIDCALL;
    *program = vertexProgram_;
    return D3D_OK;
  }
  HRESULT SetPixelShader(const PixelProgram* program) override {
    pixelProgram_ = program;
    return D3D_OK;
  }
  HRESULT GetPixelShader(const PixelProgram** program) override {
    if (!program) return D3DERR_INVALIDCALL;
    *program = pixelProgram_;
    return D3D_OK;
  }

  HRESULT SetShaderConstantF(UINT start, const float* values, UINT count) override {
    if (!constantRange(start, count) || (count > 0 && !values)) return D3DERR_INVALIDCALL;
    std::copy(values, values + count, constants_ + start);
    return D3D_OK;
  }

  HRESULT GetShaderConstantF(UINT start, float* values, UINT count) override {
    if (!constantRange(start, count) || (count > 0 && !values)) return D3DERR_INVALIDCALL;
    std::copy(constants_ + start, constants_ + start + count, values);
    return D3D_OK;
  }

  // ----------------------------------------------------------------- draws --

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
    if (shouldFail(Op::DrawPrimitive)) return D3DERR_INVALIDCALL;
    if (!inScene_ || !vertexProgram_ || !vertexProgram_->run || !pixelProgram_ || !pixelProgram_->reference ||
        fvf_ != kQuadFvf || !stream_ || stream_->locked() || streamStride_ < kVertexInputBytes ||
        primitiveCount == 0)
      return D3DERR_INVALIDCALL;
    std::uint64_t vertexCount = 0;
    if (type == D3DPT_TRIANGLESTRIP) vertexCount = std::uint64_t{primitiveCount} + 2;
    else if (type == D3DPT_TRIANGLELIST) vertexCount = std::uint64_t{primitiveCount} * 3;
    else return D3DERR_INVALIDCALL;
    const std::uint64_t lastByte =
        streamOffset_ + (startVertex + vertexCount - 1) * std::uint64_t{streamStride_} + kVertexInputBytes;
    if (lastByte > stream_->length()) return D3DERR_INVALIDCALL;
    // A prepare step may read its sources; only one that declares the rows
    // it reads may run before the work that writes them.
    if (!pixelProgram_->rows)
      for (const Texture* texture : stageTextures_)
        if (texture && texture->storage().pending()) {
          finish();
          break;
        }
    QueuedWork* work = nextWork();
    if (!work) return E_OUTOFMEMORY;
    if (!bindTargets(*work)) return D3DERR_INVALIDCALL;
    // A target the draw also reads keeps its bytes in a buffer of its own
    // before the samplers take it.
    for (int t = 0; t < work->targetCount; ++t)
      if (sampled(targets_[t]->storage()) && !detach(targets_[t]->storage(), false)) return E_OUTOFMEMORY;

    try {
      transformVertices(startVertex, static_cast<std::size_t>(vertexCount));
      work->type = type;
      work->vertices.assign(vertices_.begin(), vertices_.begin() + static_cast<std::ptrdiff_t>(vertexCount));
      setupTriangles(*work, type, primitiveCount);
      if (work->triangles.empty()) return D3D_OK;
      coveredRows(*work);
      readySlots(pixelsOf(*work) > kPixelsPerSlot, work->width, work->triangles.size());
      work->program = pixelProgram_;
      work->span = options_.path == test::ProgramPath::Fast && pixelProgram_->span != nullptr;
      std::copy(std::begin(constants_), std::end(constants_), work->constants);
      bindSamplers(*work);
      work->arena.rewind();
      DrawContext& context = work->context;
      context = DrawContext{};
      context.constants = work->constants;
      context.samplers = work->samplers;
      context.width = work->width;
      context.height = work->height;
      context.targetCount = work->targetCount;
      context.scratchOwner = &work->arena;
      if (pixelProgram_->prepare) pixelProgram_->prepare(context);
      if (work->arena.failed()) return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    bool sharedTarget = false;
    for (int t = 0; t < work->targetCount; ++t) sharedTarget = sharedTarget || targets_[t]->storage().buffer().shared();
    const bool declaredCopy = work->context.copy.stage >= 0;
    const bool everyChannel = work->everyChannel;
    const bool covers = (declaredCopy || sharedTarget) && coversTarget(*work) && !blending();
    if (declaredCopy && covers && everyChannel && sharesSource(*work)) return D3D_OK;
    for (int t = 0; t < work->targetCount; ++t) {
      TextureStorage& target = targets_[t]->storage();
      // A draw that stores every channel of every pixel of its targets leaves
      // their shared buffers to the others without a copy; one that covers
      // them but stores some channels carries the others over as it shades;
      // any other keeps their bytes.
      const bool everyByte = work->writeMasks[t] == kEveryChannel;
      bool detached;
      if (covers && !everyByte && target.buffer().shared() && !queuedWrite(&target.buffer())) {
        work->carried[t] = target.detachCarrying();
        detached = work->carried[t] != nullptr;
      } else {
        detached = detach(target, covers && everyByte && (pixelProgram_->neverDiscards || declaredCopy));
      }
      if (!detached) {
        settleCarries(*work);
        return E_OUTOFMEMORY;
      }
    }
    bindTargets(*work);
    // A target that is also read through a sampler makes the outcome depend
    // on the order pixels are shaded in; such draws run on one thread so it
    // does not also depend on the number of workers.
    work->sampledTarget = false;
    for (int t = 0; t < work->targetCount; ++t) work->sampledTarget = work->sampledTarget || work->reads(work->targets[t]);
    // A copy that forces alpha over every pixel leaves its target opaque.
    const bool opaque = declaredCopy && covers && everyChannel && work->context.copy.opaque &&
                        work->targetCount == 1 && work->formats[0] == D3DFMT_A8R8G8B8;
    for (int t = 0; t < work->targetCount; ++t) work->targets[t]->opaque = opaque;
    countDrawTraffic(*work);
    for (TexelBuffer* source : work->sources)
      if (source) hold(*work, source);
    for (int t = 0; t < work->targetCount; ++t) {
      hold(*work, work->targets[t]);
      if (work->carried[t]) hold(*work, work->carried[t]);
    }
    commit();
    return D3D_OK;
  }

  // Whether a texture bound to a sampler stage stores its texels in `storage`.
  bool sampled(const TextureStorage& storage) const {
    for (const Texture* texture : stageTextures_)
      if (texture && &texture->storage() == &storage) return true;
    return false;
  }

  // For a draw that fails after some targets took buffers to carry over
  // into: their bytes are copied now, as the draw never runs.
  void settleCarries(QueuedWork& work) {
    for (int t = 0; t < work.targetCount; ++t) {
      if (!work.carried[t]) continue;
      const TextureStorage& target = targets_[t]->storage();
      std::memcpy(target.bits(), work.carried[t]->bits(), target.byteSize());
      TextureStorage::releaseCarried(work.carried[t]);
      work.carried[t] = nullptr;
    }
  }

  // Whether queued work writes `buffer`.
  bool queuedWrite(const TexelBuffer* buffer) const {
    for (std::size_t w = 0; w < queued_; ++w)
      if (queue_[w]->writes(buffer)) return true;
    return false;
  }

  bool blending() const {
    return renderStates_[D3DRS_ALPHABLENDENABLE] != 0 || renderStates_[D3DRS_ALPHATESTENABLE] != 0;
  }

  // Gives a target about to be written by the draw being filled, the entry
  // after the queued ones, a buffer of its own if it shares one; the bytes
  // it keeps are complete only once the queued work writing them has run,
  // and the entry stays the one after them.
  bool detach(TextureStorage& target, bool whole) {
    if (!target.buffer().shared()) return true;
    if (!whole && target.pending()) {
      const std::size_t at = queued_;
      finish();
      std::swap(queue_[at], queue_[queued_]);
    }
    return target.detach(whole);
  }

  // What a coverage proof follows from: the draw's vertices after the
  // vertex program, its primitive type and target size, and for the
  // own-texel proof the sampler's texture size, filters and row addressing.
  // Compared byte by byte, so it has no padding.
  struct ProofKey {
    static constexpr std::size_t kMaxVertices = 6;
    Vertex vertices[kMaxVertices] = {};
    int vertexCount = 0, type = 0, width = 0, height = 0;
    int sampler[6] = {}; // all 0 for the coverage proof; the last always

    // False for a draw of too many vertices to be kept.
    static bool of(const QueuedWork& work, const Sampler* sampler, ProofKey& key) {
      if (work.vertices.size() > kMaxVertices) return false;
      key = ProofKey{};
      std::copy(work.vertices.begin(), work.vertices.end(), key.vertices);
      key.vertexCount = static_cast<int>(work.vertices.size());
      key.type = static_cast<int>(work.type);
      key.width = work.width;
      key.height = work.height;
      if (sampler) {
        const int state[5] = {sampler->texture.width, sampler->texture.height,
                              static_cast<int>(sampler->state.addressV), static_cast<int>(sampler->state.magFilter),
                              static_cast<int>(sampler->state.minFilter)};
        std::copy(std::begin(state), std::end(state), key.sampler);
      }
      return true;
    }
    bool operator==(const ProofKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
  };
  static_assert(sizeof(ProofKey) == ProofKey::kMaxVertices * sizeof(Vertex) + 10 * sizeof(int),
                "a copy of a key holds every byte the comparison reads");

  // The proofs of recent draws: passes over a whole target draw the same
  // quad frame after frame, and proving row by row costs tens of
  // microseconds at 1080 rows, on the calling thread. More are kept than a
  // frame's draws prove.
  template <typename Prove>
  bool proved(const QueuedWork& work, const Sampler* sampler, Prove prove) {
    ProofKey key;
    if (!ProofKey::of(work, sampler, key)) return prove();
    return *proofs_.of(key, [&](bool& holds) {
      holds = prove();
      return true;
    });
  }

  // Whether every row of the targets is covered from its first pixel to
  // its last.
  bool coversTarget(const QueuedWork& work) {
    return proved(work, nullptr, [&] { return provesCover(work); });
  }

  // The spans of a draw's rows as shadeRows works them out, kept for later
  // draws of the same vertices and target size: passes draw the same quad
  // frame after frame, and working out a row's pieces and span costs
  // several divisions, more than many a small pass's pixels. Null for
  // perspective triangles or when memory runs out.
  const RowSpans* keptSpans(const QueuedWork& work) {
    for (const Triangle& triangle : work.triangles)
      if (triangle.perspective) return nullptr;
    ProofKey key;
    if (!ProofKey::of(work, nullptr, key)) return nullptr;
    return spans_.of(key, [&](RowSpans& kept) {
      RowPiece* pieces = slotBuffers_[0].pieces.data();
      try {
        kept.spans.clear();
        kept.starts.clear();
        for (int y = work.firstRow; y <= work.lastRow; ++y) {
          kept.starts.push_back(static_cast<int>(kept.spans.size()));
          const int count = rowPieces(work, y, pieces);
          for (int p = 0; p < count; ++p)
            kept.spans.push_back(affineSpan(work.triangles[pieces[p].triangle], y, pieces[p].x0, pieces[p].x1));
        }
        kept.starts.push_back(static_cast<int>(kept.spans.size()));
      } catch (const std::bad_alloc&) {
        return false;
      }
      return true;
    });
  }

  bool provesCover(const QueuedWork& work) {
    if (work.firstRow != 0 || work.lastRow != work.height - 1) return false;
    RowPiece* pieces = slotBuffers_[0].pieces.data();
    for (int y = 0; y < work.height; ++y) {
      const int count = rowPieces(work, y, pieces);
      std::sort(pieces, pieces + count, [](const RowPiece& a, const RowPiece& b) { return a.x0 < b.x0; });
      int reached = 0;
      for (int p = 0; p < count && pieces[p].x0 <= reached; ++p) reached = std::max(reached, pieces[p].x1);
      if (reached < work.width) return false;
    }
    return true;
  }

  // A covering draw its program declares a copy of one sampler's texture
  // takes that texture's buffer when the device can show the draw would
  // store every texel as the buffer holds it: same size and format, texels
  // that keep their alpha or already hold 255, and for a copy at the
  // texture coordinate, point samples that land on the pixel's own texel.
  bool sharesSource(const QueuedWork& work) {
    const TexelCopy& copy = work.context.copy;
    if (copy.stage >= kSamplerStages || !stageTextures_[copy.stage] || work.targetCount != 1) return false;
    const TextureStorage& source = stageTextures_[copy.stage]->storage();
    TextureStorage& target = targets_[0]->storage();
    if (&source == &target || !sameShape(source, target)) return false;
    if (copy.opaque && (source.desc().Format != D3DFMT_A8R8G8B8 || !source.buffer().opaque)) return false;
    if (copy.atCoordinate && !samplesOwnTexels(work, work.samplers[copy.stage])) return false;
    target.share(source);
    return true;
  }

  bool samplesOwnTexels(const QueuedWork& work, const Sampler& sampler) {
    return proved(work, &sampler, [&] { return provesOwnTexels(work, sampler); });
  }

  bool provesOwnTexels(const QueuedWork& work, const Sampler& sampler) {
    if (sampler.state.magFilter != D3DTEXF_POINT || sampler.state.minFilter != D3DTEXF_POINT) return false;
    RowPiece* pieces = slotBuffers_[0].pieces.data();
    for (int y = 0; y < work.height; ++y) {
      const int count = rowPieces(work, y, pieces);
      for (int p = 0; p < count; ++p) {
        const Triangle& triangle = work.triangles[pieces[p].triangle];
        if (triangle.perspective) return false;
        const Span span = affineSpan(triangle, y, pieces[p].x0, pieces[p].x1);
        if (span.dv != 0.0 || pointTexel(span.v0, sampler.texture.height, sampler.state.addressV) != y ||
            pointColumnRun(span.u0, span.du, 0, sampler.texture.width, span.x1 - span.x0) != span.x0)
          return false;
      }
    }
    return true;
  }

  // ----------------------------------------------------------------- queue --

  // The entry for the next draw, after running the queue if it is
  // full; null when memory runs out.
  QueuedWork* nextWork() {
    if (queued_ == kMaxQueued) finish();
    try {
      if (queue_.size() == queued_) queue_.push_back(std::make_unique<QueuedWork>());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    QueuedWork* work = queue_[queued_].get();
    work->heldCount = 0;
    return work;
  }

  void hold(QueuedWork& work, TexelBuffer* buffer) {
    for (int h = 0; h < work.heldCount; ++h)
      if (work.held[h] == buffer) return;
    TexelBuffer::retain(buffer);
    work.held[work.heldCount++] = buffer;
    buffer->pending = this;
  }

  // Takes the entry filled last into the queue; without deferral it runs
  // at once.
  void commit() {
    ++queued_;
    if (!options_.deferred) finish();
  }

  // Runs what is queued, in order: chains of draws that declare the rows
  // they read band by band, the others one by one.
  void finish() override {
    if (queued_ == 0) return;
    const std::size_t count = mergeComplementaryDraws();
    std::size_t next = 0;
    while (next < count) {
      std::size_t end = next + 1;
      if (chainable(*queue_[next]))
        while (end < count && chainable(*queue_[end])) ++end;
      if (end - next < 2 || !runChain(next, end)) {
        for (std::size_t w = next; w < end; ++w) shade(*queue_[w]);
      }
      next = end;
    }
    for (std::size_t w = 0; w < queued_; ++w) {
      QueuedWork& work = *queue_[w];
      for (int h = 0; h < work.heldCount; ++h) {
        work.held[h]->pending = nullptr;
        TexelBuffer::release(work.held[h]);
      }
      work.heldCount = 0;
      for (TexelBuffer*& carried : work.carried) {
        if (carried) TextureStorage::releaseCarried(carried);
        carried = nullptr;
      }
    }
    restoreQueueOrder();
    queued_ = 0;
  }

  static bool chainable(const QueuedWork& work) { return work.program->rows != nullptr && !work.sampledTarget; }

 private:
  // ------------------------------------------------------------- merging --

  // Two queued draws of one program that store complementary channels of
  // one target run as one, which reads and blends each source texel once
  // for both: a red/cyan frame crops the green and blue of one view, then
  // the red of the other, from one picture into one texture. Merged-away
  // draws go to the end of the queue, where they are released with the
  // rest without running; returns how many entries run. restoreQueueOrder
  // puts them back, so that each entry keeps serving the same call of a
  // steady frame with the memory it has.
  std::size_t mergeComplementaryDraws() {
    std::size_t count = queued_;
    std::size_t e = 0;
    mergeCount_ = 0;
    while (e < count) {
      std::size_t l = e + 1;
      while (l < count && !mergeable(e, l)) ++l;
      if (l == count) {
        ++e;
        continue;
      }
      merge(*queue_[e], *queue_[l]);
      const auto at = queue_.begin() + static_cast<std::ptrdiff_t>(e);
      std::rotate(at, at + 1, queue_.begin() + static_cast<std::ptrdiff_t>(count));
      merges_[mergeCount_++] = {e, count};
      --count;
    }
    return count;
  }

  void restoreQueueOrder() {
    while (mergeCount_ > 0) {
      const MergeMove& move = merges_[--mergeCount_];
      const auto at = queue_.begin() + static_cast<std::ptrdiff_t>(move.from);
      const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(move.end);
      std::rotate(at, end - 1, end);
    }
  }

  // Whether queue_[later] may also store what queue_[earlier] stores: the
  // same program, constants, samplers and coverage on one target, write
  // masks apart, and sources that hold the same bytes in the channels the
  // earlier draw reads. Nothing between may touch the target or write the
  // earlier draw's sources.
  bool mergeable(std::size_t earlier, std::size_t later) const {
    const QueuedWork& e = *queue_[earlier];
    const QueuedWork& l = *queue_[later];
    if (e.program != l.program || !e.program->separateChannels || e.span != l.span) return false;
    if (e.targetCount != 1 || l.targetCount != 1 || e.targets[0] != l.targets[0] || l.carried[0] != nullptr ||
        (e.writeMasks[0] & l.writeMasks[0]) != 0 || e.sampledTarget || l.sampledTarget)
      return false;
    if (std::memcmp(e.constants, l.constants, sizeof e.constants) != 0 || e.type != l.type ||
        e.firstRow != l.firstRow || e.lastRow != l.lastRow || e.vertices.size() != l.vertices.size() ||
        std::memcmp(e.vertices.data(), l.vertices.data(), e.vertices.size() * sizeof(Vertex)) != 0)
      return false;
    for (int s = 0; s < kSamplerStages; ++s)
      if (!sameSampling(e.samplers[s], l.samplers[s])) return false;
    const TexelBuffer* target = e.targets[0];
    for (std::size_t w = earlier + 1; w < later; ++w) {
      const QueuedWork& between = *queue_[w];
      if (between.reads(target) || between.writes(target) || between.holdsCarried(target)) return false;
      for (const TexelBuffer* source : e.sources)
        if (source && between.writes(source)) return false;
    }
    for (int s = 0; s < kSamplerStages; ++s) {
      const bool same = e.sources[s] == l.sources[s];
      if (!same && !carriedUnchanged(e.sources[s], l.sources[s], e.writeMasks[0], earlier, later)) return false;
    }
    return true;
  }

  // Whether `to` is the target of exactly one draw between `earlier` and
  // `later`, which carries into it the bytes of `from` and stores none of
  // the channels of `channels`.
  bool carriedUnchanged(const TexelBuffer* from, const TexelBuffer* to, DWORD channels, std::size_t earlier,
                        std::size_t later) const {
    if (from == nullptr || to == nullptr) return false;
    int writers = 0;
    bool carries = false;
    for (std::size_t w = earlier + 1; w < later; ++w) {
      const QueuedWork& between = *queue_[w];
      for (int t = 0; t < between.targetCount; ++t) {
        if (between.targets[t] != to) continue;
        ++writers;
        carries = between.carried[t] == from && (between.writeMasks[t] & channels) == 0;
      }
    }
    return writers == 1 && carries;
  }

  // The later draw takes the earlier one's channels, and the buffer it
  // carries the other channels over from where it took its target from a
  // shared buffer; the earlier one's traffic is taken back, as it never runs.
  static void merge(QueuedWork& earlier, QueuedWork& later) {
    later.writeMasks[0] |= earlier.writeMasks[0];
    later.everyChannel = later.writeMasks[0] == kEveryChannel;
    later.carried[0] = earlier.carried[0];
    earlier.carried[0] = nullptr;
    test::detail::addTraffic(-earlier.bytesRead, -earlier.bytesWritten);
  }

  SoftwareDevice(CoreHandle core, const test::DeviceOptions& options)
      : core_(std::move(core)), options_(options) {
    core_->workers = options.workers;
    core_->cpus = usableCpus();
    renderStates_[D3DRS_ZENABLE] = 1;
    for (D3DRENDERSTATETYPE mask : {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                    D3DRS_COLORWRITEENABLE3})
      renderStates_[mask] = kEveryChannel;
  }

  static bool sameShape(const TextureStorage& a, const TextureStorage& b) {
    return a.desc().Width == b.desc().Width && a.desc().Height == b.desc().Height &&
           a.desc().Format == b.desc().Format;
  }

  static bool constantRange(UINT start, UINT count) {
    return start <= static_cast<UINT>(kShaderConstantCount) && count <= kShaderConstantCount - start;
  }

  Surface* ownSurface(IDirect3DSurface9* surface) const {
    auto* own = dynamic_cast<Surface*>(surface);
    return own && own->storage().owner() == core_.get() ? own : nullptr;
  }

  Texture* ownTexture(IDirect3DTexture9* texture) const {
    auto* own = dynamic_cast<Texture*>(texture);
    return own && own->storage().owner() == core_.get() ? own : nullptr;
  }

  // Targets 0 .. targetCount - 1 must all be bound and of one size.
  bool bindTargets(QueuedWork& work) const {
    int count = 0;
    while (count < kMaxRenderTargets && targets_[count]) ++count;
    for (int t = count; t < kMaxRenderTargets; ++t)
      if (targets_[t]) return false;
    const D3DSURFACE_DESC& first = targets_[0]->storage().desc();
    for (int t = 0; t < count; ++t) {
      TextureStorage& storage = targets_[t]->storage();
      if (storage.desc().Width != first.Width || storage.desc().Height != first.Height) return false;
      work.formats[t] = storage.desc().Format;
      work.bits[t] = storage.bits();
      work.pitches[t] = storage.pitch();
      work.targets[t] = &storage.buffer();
      work.writeMasks[t] = renderStates_[t == 0 ? D3DRS_COLORWRITEENABLE : D3DRS_COLORWRITEENABLE1 + (t - 1)] &
                           kEveryChannel;
    }
    work.everyChannel = std::all_of(work.writeMasks, work.writeMasks + count,
                                    [](DWORD mask) { return mask == kEveryChannel; });
    work.targetCount = count;
    work.width = static_cast<int>(first.Width);
    work.height = static_cast<int>(first.Height);
    return true;
  }

  void transformVertices(UINT startVertex, std::size_t count) {
    if (vertices_.size() < count) vertices_.resize(count);
    const std::uint8_t* base = stream_->bytes() + streamOffset_ + std::size_t{startVertex} * streamStride_;
    for (std::size_t k = 0; k < count; ++k) {
      float input[5];
      std::memcpy(input, base + k * streamStride_, sizeof input);
      vertexProgram_->run(constants_, input, vertices_[k]);
    }
  }

  void setupTriangles(QueuedWork& work, D3DPRIMITIVETYPE type, UINT primitiveCount) {
    std::vector<Triangle>& triangles = work.triangles;
    triangles.clear();
    work.groups.clear();
    for (UINT k = 0; k < primitiveCount; ++k) {
      const std::size_t first = type == D3DPT_TRIANGLESTRIP ? k : std::size_t{k} * 3;
      Triangle triangle;
      if (!setupTriangle(vertices_[first], vertices_[first + 1], vertices_[first + 2], work.width, work.height,
                         triangle))
        continue;
      // Consecutive triangles with the same planes form a group whose
      // adjacent pieces of a row merge into one span.
      const bool joins = !triangles.empty() && samePlanes(triangles.back(), triangle, work.width, work.height);
      work.groups.push_back(joins ? work.groups.back() : static_cast<int>(triangles.size()));
      triangles.push_back(triangle);
    }
  }

  void bindSamplers(QueuedWork& work) const {
    for (int s = 0; s < kSamplerStages; ++s) {
      TextureStorage* storage = stageTextures_[s] ? &stageTextures_[s]->storage() : nullptr;
      work.samplers[s].texture = storage ? storage->view() : TextureView{};
      work.samplers[s].state = samplerStates_[s];
      work.sources[s] = storage ? &storage->buffer() : nullptr;
    }
  }

  static void coveredRows(QueuedWork& work) {
    work.firstRow = work.height;
    work.lastRow = -1;
    for (const Triangle& triangle : work.triangles) {
      work.firstRow = std::min(work.firstRow, triangle.firstRow);
      work.lastRow = std::max(work.lastRow, triangle.lastRow);
    }
  }

  // An upper bound of the pixels a draw shades: whole rows of every triangle.
  static long pixelsOf(const QueuedWork& work) {
    long pixels = 0;
    for (const Triangle& triangle : work.triangles)
      pixels += static_cast<long>(triangle.lastRow - triangle.firstRow + 1) * work.width;
    return pixels;
  }

  // The slots a draw may take, with buffers for rows of `width`
  // and `triangles`, made ready at its call so that running it allocates
  // nothing. The share of work a draw is worth varies from draw to draw;
  // parallel work readies every slot and helper the device may use, so that
  // steady frames allocate nothing whichever number of slots they take.
  void readySlots(bool parallel, int width, std::size_t triangles) {
    const int ready = parallel ? slotsFor(std::numeric_limits<long>::max()) : 1;
    if (ready > 1) WorkerPool::shared().reserve(ready);
    if (slotBuffers_.size() < static_cast<std::size_t>(ready)) slotBuffers_.resize(ready);
    for (SlotBuffers& buffers : slotBuffers_) {
      const std::size_t colors = std::size_t{kMaxRenderTargets} * width;
      if (buffers.colors.size() < colors) buffers.colors.resize(colors);
      if (buffers.pieces.size() < triangles) buffers.pieces.resize(triangles);
      const std::size_t kept = kKeptBytes + kKeptBytesPerPixel * width;
      if (buffers.kept.size() < kept) buffers.kept.resize(kept);
      const std::size_t unmasked = std::size_t{kMaxRenderTargets} * kMaxTexelBytes * width;
      if (buffers.unmasked.size() < unmasked) buffers.unmasked.resize(unmasked);
    }
  }

  // Counts the bytes the draw reads and writes, and keeps them with it.
  static void countDrawTraffic(QueuedWork& work) {
    long long read = 0;
    for (int s = 0; s < kSamplerStages; ++s) {
      const TexelBuffer* source = work.sources[s];
      bool counted = source == nullptr;
      for (int earlier = 0; earlier < s && !counted; ++earlier) counted = work.sources[earlier] == source;
      const TextureView& texture = work.samplers[s].texture;
      if (!counted) read += static_cast<long long>(texture.width) * texture.height * bytesPerTexel(texture.format);
    }
    long long written = 0;
    for (int t = 0; t < work.targetCount; ++t) {
      const long long bytes =
          static_cast<long long>(work.lastRow - work.firstRow + 1) * work.width * bytesPerTexel(work.formats[t]);
      written += bytes;
      // A target that keeps some channels is read as well.
      if (work.writeMasks[t] != kEveryChannel) read += bytes;
    }
    work.bytesRead = read;
    work.bytesWritten = written;
    test::detail::addTraffic(read, written);
  }

  // The workers a draw is worth, from what its program's pixels cost.
  long sharesOf(const QueuedWork& work) {
    const ProgramCost& cost = costOf(work.program, work.span);
    const long pixels = pixelsOf(work);
    return cost.program == nullptr ? pixels / kPixelsPerSlot
                                   : static_cast<long>(std::min(1e9, pixels * cost.nanosPerPixel / kSlotNanos));
  }

  void shade(QueuedWork& work) {
    const int rows = work.lastRow - work.firstRow + 1;
    const long shares =
        std::min(sharesOf(work), static_cast<long>((work.bytesRead + work.bytesWritten) / kBytesPerSlot));
    ProgramCost& cost = costOf(work.program, work.span);
    const int slots = work.sampledTarget ? 1 : std::min(slotsFor(shares), static_cast<int>(slotBuffers_.size()));
    const int bands = std::min(rows, slots * kBandsPerSlot);
    running_ = &work;
    chain_ = false;
    bandRows_ = (rows + bands - 1) / bands;
    bandCount_ = (rows + bandRows_ - 1) / bandRows_;
    nextBand_.store(0, std::memory_order_relaxed);
    for (int s = 0; s < slots; ++s) slotBuffers_[s].rows = 0, slotBuffers_[s].nanos = 0;
    work.rowSpans = keptSpans(work);
    WorkerPool::shared().run(*this, slots);
    // The time the slots spent shading, not waiting: the work of the draw
    // on one thread.
    long shadedRows = 0;
    double nanos = 0;
    for (int s = 0; s < slots; ++s) shadedRows += slotBuffers_[s].rows, nanos += slotBuffers_[s].nanos;
    const double measured = nanos / (static_cast<double>(std::max(shadedRows, 1L)) * work.width);
    cost.nanosPerPixel = cost.program == nullptr ? measured : 0.5 * (cost.nanosPerPixel + measured);
    cost.program = work.program;
    cost.span = work.span;
  }

  // The entry of a program's costs; one that holds no program yet when the
  // program has none, or when the table is full (another program's entry
  // is then taken over).
  ProgramCost& costOf(const PixelProgram* program, bool span) {
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(program) / alignof(PixelProgram) * 2 + span;
    const std::size_t start = key % kProgramCosts;
    for (std::size_t probe = 0; probe < kProgramCosts; ++probe) {
      ProgramCost& entry = costs_[(start + probe) % kProgramCosts];
      if (entry.program == nullptr) return entry;
      if (entry.program == program && entry.span == span) return entry;
    }
    ProgramCost& taken = costs_[start];
    taken = ProgramCost{};
    return taken;
  }

  void run(int slot) override {
    if (chain_) runUnits(slot);
    else runBands(slot);
  }

  // ---------------------------------------------------------------- chains --

  // Runs queue_[begin .. end - 1] band by band; false, having run nothing,
  // when memory for the schedule runs out.
  bool runChain(std::size_t begin, std::size_t end) {
    int slots = 1;
    try {
      slots = planChain(begin, end);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const std::size_t units = static_cast<std::size_t>(schedule_.steps()) * schedule_.members();
    for (std::size_t u = 0; u < units; ++u) unitDone_[u].store(false, std::memory_order_relaxed);
    for (int m = 0; m < schedule_.members(); ++m) {
      memberProgress_[m].claimed.store(0, std::memory_order_relaxed);
      memberProgress_[m].done.store(0, std::memory_order_relaxed);
    }
    // Every member's spans stay kept while the chain runs when the chain
    // asks for no more sets than are kept.
    const bool keep = static_cast<int>(end - begin) <= kSpanSets;
    for (std::size_t w = begin; w < end; ++w) queue_[w]->rowSpans = keep ? keptSpans(*queue_[w]) : nullptr;
    chainBase_ = begin;
    chain_ = true;
    WorkerPool::shared().run(*this, slots);
    chain_ = false;
    return true;
  }

  // Fills the schedule of a chain; returns the slots it runs on.
  int planChain(std::size_t begin, std::size_t end) {
    schedule_.clear();
    long shares = 0;
    int tallest = 1;
    for (std::size_t w = begin; w < end; ++w) {
      QueuedWork& later = *queue_[w];
      const int j = schedule_.addMember(later.firstRow, later.lastRow + 1);
      tallest = std::max(tallest, later.lastRow - later.firstRow + 1);
      shares += sharesOf(later);
      for (int i = 0; i < j; ++i) {
        QueuedWork& earlier = *queue_[begin + i];
        for (int stage = 0; stage < kSamplerStages; ++stage) {
          const TexelBuffer* source = later.sources[stage];
          if (source && earlier.writes(source) && lastWriter(begin, i, j, source))
            readBounds(later, stage, earlier.firstRow, *schedule_.addEdge(BandSchedule::Edge::Reads, i, j));
        }
        for (int stage = 0; stage < kSamplerStages; ++stage) {
          const TexelBuffer* source = earlier.sources[stage];
          if (source && later.writes(source))
            overwriteBounds(earlier, stage, *schedule_.addEdge(BandSchedule::Edge::Overwrites, i, j));
        }
        bool rewrites = false;
        for (int t = 0; t < earlier.targetCount; ++t) rewrites = rewrites || later.writes(earlier.targets[t]);
        if (rewrites) schedule_.addEdge(BandSchedule::Edge::Rewrites, i, j);
      }
    }
    const int slots = std::min(slotsFor(shares), static_cast<int>(slotBuffers_.size()));
    const int members = schedule_.members();
    schedule_.plan((tallest + kChainBandRows - 1) / kChainBandRows);
    const std::size_t units = static_cast<std::size_t>(schedule_.steps()) * members;
    if (unitCapacity_ < units) {
      unitDone_ = std::make_unique<std::atomic<bool>[]>(units);
      unitCapacity_ = units;
    }
    if (memberCapacity_ < static_cast<std::size_t>(members)) {
      memberProgress_ = std::make_unique<MemberProgress[]>(members);
      memberCapacity_ = members;
    }
    return slots;
  }

  // Whether no member of the chain between `earlier` and `later` writes `buffer`.
  bool lastWriter(std::size_t begin, int earlier, int later, const TexelBuffer* buffer) const {
    for (int k = earlier + 1; k < later; ++k)
      if (queue_[begin + k]->writes(buffer)) return false;
    return true;
  }

  // The rows of each bound sampler that row y of a draw reads, from the
  // texture coordinates its pieces receive, into windows[stage][at].
  void rowWindows(const QueuedWork& work, int y, std::vector<RowWindow>* windows, std::size_t at) {
    RowPiece* pieces = slotBuffers_[0].pieces.data();
    const int count = rowPieces(work, y, pieces);
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    bool finite = true;
    const auto take = [&](double v) {
      finite = finite && std::isfinite(v);
      low = std::min(low, v);
      high = std::max(high, v);
    };
    for (int p = 0; p < count; ++p) {
      const Triangle& triangle = work.triangles[pieces[p].triangle];
      if (triangle.perspective) {
        for (int x = pieces[p].x0; x < pieces[p].x1; ++x) take(perspectivePixel(triangle, y, x).v0);
      } else {
        const Span span = affineSpan(triangle, y, pieces[p].x0, pieces[p].x1);
        take(span.v(span.x0));
        take(span.v(span.x1 - 1));
      }
    }
    if (!finite) low = high = std::numeric_limits<double>::quiet_NaN();
    for (int stage = 0; stage < kSamplerStages; ++stage)
      if (!windows[stage].empty())
        windows[stage][at] = count == 0 ? RowWindow{} : work.program->rows(work.context, stage, y, low, high);
  }

  // The windows of rows firstRow .. lastRow of a draw's sampler `stage`.
  const RowWindow* windowsOf(const QueuedWork& work, int stage) {
    for (const WindowSet& set : windowSets_)
      if (set.holds(work)) return set.windows[stage].data();
    WindowSet& set = windowSets_[nextWindowSet_++ % kWindowSets];
    // Named for its program only once complete, should memory run out.
    set.program = nullptr;
    set.type = work.type;
    set.width = work.width;
    set.height = work.height;
    set.firstRow = work.firstRow;
    set.vertices = work.vertices;
    std::copy(std::begin(work.constants), std::end(work.constants), set.constants);
    std::copy(std::begin(work.samplers), std::end(work.samplers), set.samplers);
    const auto rows = static_cast<std::size_t>(work.lastRow - work.firstRow + 1);
    for (int s = 0; s < kSamplerStages; ++s) set.windows[s].resize(work.samplers[s].texture.bound() ? rows : 0);
    for (int y = work.firstRow; y <= work.lastRow; ++y) rowWindows(work, y, set.windows, y - work.firstRow);
    set.program = work.program;
    return set.windows[stage].data();
  }

  // One past the highest row the first k rows of `later` read, for every k.
  void readBounds(QueuedWork& later, int stage, int floor, std::vector<int>& bound) {
    const int rows = later.lastRow - later.firstRow + 1;
    const RowWindow* windows = windowsOf(later, stage);
    bound.resize(static_cast<std::size_t>(rows) + 1);
    bound[0] = floor;
    for (int k = 0; k < rows; ++k) {
      const RowWindow window = windows[k];
      bound[k + 1] = window.last < window.first ? bound[k] : std::max(bound[k], window.last + 1);
    }
  }

  // The lowest row that rows firstRow + k onwards of `earlier` read, for every k.
  void overwriteBounds(QueuedWork& earlier, int stage, std::vector<int>& bound) {
    const int rows = earlier.lastRow - earlier.firstRow + 1;
    const RowWindow* windows = windowsOf(earlier, stage);
    bound.resize(static_cast<std::size_t>(rows) + 1);
    bound[rows] = BandSchedule::kNoRow;
    for (int k = rows - 1; k >= 0; --k) {
      const RowWindow window = windows[k];
      bound[k] = window.last < window.first ? bound[k + 1] : std::min(bound[k + 1], window.first);
    }
  }

  // One slot's share of a chain: any unit whose earlier units are done,
  // the latest member's first, so that rows go on through the chain while
  // they are in the caches; the slot leaves once every unit is taken.
  void runUnits(int slot) {
    SlotBuffers& buffers = slotBuffers_[slot];
    const int members = schedule_.members();
    const int steps = schedule_.steps();
    for (;;) {
      const unsigned seen = progressed_.load();
      int member = -1;
      int step = 0;
      bool left = false;
      for (int m = members - 1; m >= 0 && member < 0; --m) {
        int s = memberProgress_[m].claimed.load(std::memory_order_relaxed);
        while (s < steps) {
          left = true;
          if (!stepsReady(m, s)) break;
          if (memberProgress_[m].claimed.compare_exchange_weak(s, s + 1, std::memory_order_relaxed)) {
            member = m;
            step = s;
            break;
          }
        }
      }
      if (member < 0) {
        if (!left) return;
        awaitProgress(seen);
        continue;
      }
      const BandSchedule::Unit& unit = schedule_.unit(member, step);
      if (unit.first < unit.end) shadeRows(*queue_[chainBase_ + member], buffers, unit.first, unit.end);
      unitDone_[static_cast<std::size_t>(step) * members + member].store(true);
      // The member's count of finished steps moves on over every finished
      // unit in a row; whoever finishes the unit it stopped at takes it on.
      std::atomic<int>& done = memberProgress_[member].done;
      int count = done.load();
      while (count < steps && unitDone_[static_cast<std::size_t>(count) * members + member].load())
        if (done.compare_exchange_weak(count, count + 1)) ++count;
      progressed_.fetch_add(1);
      if (progressWaiters_.load() > 0) progressed_.notify_all();
    }
  }

  // Whether the units of member's step `step` may run.
  bool stepsReady(int member, int step) const {
    for (int earlier : schedule_.waitsFor(member))
      if (memberProgress_[earlier].done.load(std::memory_order_acquire) <= step) return false;
    return true;
  }

  // Waits until a unit has finished since progressed_ read `seen`: briefly
  // on the CPU, since units take tens of microseconds, then asleep, so that
  // a slot with nothing to do leaves its CPU to other threads.
  void awaitProgress(unsigned seen) {
    for (int spins = 0; spins < kProgressSpins; ++spins) {
      if (progressed_.load(std::memory_order_relaxed) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    // Counted before the check, as units finished are before their count of
    // waiters is read: one of the two sees the other.
    progressWaiters_.fetch_add(1);
    progressed_.wait(seen);
    progressWaiters_.fetch_sub(1);
  }

  // One slot's share of a draw: bands of rows until none are left.
  void runBands(int slot) {
    SlotBuffers& buffers = slotBuffers_[slot];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int band = nextBand_.fetch_add(1, std::memory_order_relaxed);
      if (band >= bandCount_) break;
      const int first = running_->firstRow + band * bandRows_;
      const int end = std::min(first + bandRows_, running_->lastRow + 1);
      shadeRows(*running_, buffers, first, end);
      buffers.rows += end - first;
    }
    buffers.nanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }

  // The covered pieces of row y, adjacent pieces of one group merged.
  static int rowPieces(const QueuedWork& work, int y, RowPiece* pieces) {
    int count = 0;
    for (int i = 0; i < static_cast<int>(work.triangles.size()); ++i) {
      const Triangle& triangle = work.triangles[i];
      int x0, x1;
      if (y < triangle.firstRow || y > triangle.lastRow || !coverRow(triangle, y, work.width, x0, x1)) continue;
      if (count > 0 && pieces[count - 1].x1 == x0 && work.groups[pieces[count - 1].triangle] == work.groups[i]) {
        pieces[count - 1].x1 = x1;
      } else {
        pieces[count++] = {x0, x1, i};
      }
    }
    return count;
  }

  static void shadeRows(const QueuedWork& work, SlotBuffers& buffers, int firstRow, int endRow) {
    SpanTargets targets;
    targets.count = work.targetCount;
    for (int t = 0; t < work.targetCount; ++t) {
      targets.rows[t].format = work.formats[t];
      targets.rows[t].writeMask = work.writeMasks[t];
      targets.scratch[t] = buffers.colors.data() + std::size_t{static_cast<unsigned>(t)} * work.width;
    }
    targets.kept = buffers.kept.data();
    targets.keptBytes = buffers.kept.size();
    RowPiece* pieces = buffers.pieces.data();
    for (int y = firstRow; y < endRow; ++y) {
      for (int t = 0; t < work.targetCount; ++t) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * work.pitches[t];
        targets.rows[t].pixels = work.bits[t] + row;
        // A draw that stores every pixel it covers takes the carried bytes
        // as it stores its own; for any other draw the row is copied first.
        if (!work.carried[t]) continue;
        if (work.program->neverDiscards)
          targets.rows[t].keptFrom = work.carried[t]->bits() + row;
        else
          std::memcpy(targets.rows[t].pixels, work.carried[t]->bits() + row,
                      std::size_t{static_cast<unsigned>(work.width)} * bytesPerTexel(work.formats[t]));
      }
      if (const RowSpans* kept = work.rowSpans) {
        const int k = y - work.firstRow;
        for (int s = kept->starts[k]; s < kept->starts[k + 1]; ++s) shadeSpan(work, kept->spans[s], targets, buffers);
        continue;
      }
      const int count = rowPieces(work, y, pieces);
      for (int p = 0; p < count; ++p) {
        const Triangle& triangle = work.triangles[pieces[p].triangle];
        if (triangle.perspective) {
          for (int x = pieces[p].x0; x < pieces[p].x1; ++x)
            shadeSpan(work, perspectivePixel(triangle, y, x), targets, buffers);
        } else {
          shadeSpan(work, affineSpan(triangle, y, pieces[p].x0, pieces[p].x1), targets, buffers);
        }
      }
    }
  }

  static void shadeSpan(const QueuedWork& work, const Span& span, const SpanTargets& targets, SlotBuffers& buffers) {
    if (!work.span) {
      shadeSpanByReference(work.program->reference, work.context, span, targets);
      return;
    }
    if (work.everyChannel || work.program->masksWrites) {
      work.program->span(work.context, span, targets);
      return;
    }
    // Every channel into rows of the slot's own, holding the kept bytes,
    // then the channels of the masks into the targets, which take the other
    // channels from their kept rows.
    SpanTargets unmasked = targets;
    for (int t = 0; t < targets.count; ++t) {
      const TargetRow& target = targets.rows[t];
      const int bytes = bytesPerTexel(target.format);
      const std::size_t at = std::size_t{static_cast<unsigned>(span.x0)} * bytes;
      const std::size_t length = std::size_t{static_cast<unsigned>(span.x1 - span.x0)} * bytes;
      std::uint8_t* own = buffers.unmasked.data() + std::size_t{static_cast<unsigned>(t)} * kMaxTexelBytes * work.width;
      const std::uint8_t* kept = target.keptRow();
      std::memcpy(own + at, kept + at, length);
      if (target.keptFrom) std::memcpy(target.pixels + at, kept + at, length);
      unmasked.rows[t] = {target.format, own, kEveryChannel};
    }
    work.program->span(work.context, span, unmasked);
    for (int t = 0; t < targets.count; ++t)
      keepChannels(targets.rows[t], unmasked.rows[t].pixels, span.x0, span.x1);
  }

  // Pixels x0 <= x < x1 of `from`, a row of the target's format, into the
  // target's row, the channels of its write mask only.
  static void keepChannels(const TargetRow& target, const std::uint8_t* from, int x0, int x1) {
    const int bytes = bytesPerTexel(target.format);
    for (int c = 0; c < 4; ++c) {
      if ((target.writeMask >> c & 1u) == 0) continue;
      const ChannelBytes channel = channelBytes(target.format, c);
      for (int x = x0; x < x1; ++x) {
        const std::size_t at = static_cast<std::size_t>(x) * bytes + channel.offset;
        std::memcpy(target.pixels + at, from + at, channel.count);
      }
    }
  }

  CoreHandle core_;
  test::DeviceOptions options_;
  KeptValues<ProofKey, bool, 32> proofs_;
  KeptValues<ProofKey, RowSpans, kSpanSets> spans_;

  // Bindings, each holding a reference.
  Surface* targets_[kMaxRenderTargets] = {};
  Texture* stageTextures_[kSamplerStages] = {};
  VertexBuffer* stream_ = nullptr;
  UINT streamOffset_ = 0;
  UINT streamStride_ = 0;

  DWORD renderStates_[kRenderStateCount] = {};
  SamplerState samplerStates_[kSamplerStages];
  float constants_[kShaderConstantCount] = {};
  const VertexProgram* vertexProgram_ = nullptr;
  const PixelProgram* pixelProgram_ = nullptr;
  DWORD fvf_ = 0;
  bool inScene_ = false;

  // Draws and copies not yet run, queue_[0 .. queued_ - 1]; the entries and
  // every buffer below only grow, so steady frames allocate nothing.
  std::vector<std::unique_ptr<QueuedWork>> queue_;
  // The entries merged away in the run of the queue, in turn: each went from
  // `from` to the end of the `end` entries running then.
  struct MergeMove {
    std::size_t from;
    std::size_t end;
  };
  MergeMove merges_[kMaxQueued] = {};
  std::size_t mergeCount_ = 0;
  std::size_t queued_ = 0;
  std::vector<Vertex> vertices_;

  // The draw or chain running.
  QueuedWork* running_ = nullptr;
  bool chain_ = false;
  int bandRows_ = 1;
  int bandCount_ = 0;
  std::atomic<int> nextBand_{0};
  // The chain running: its members from queue_[chainBase_] on.
  BandSchedule schedule_;
  std::size_t chainBase_ = 0;
  std::unique_ptr<std::atomic<bool>[]> unitDone_;
  std::size_t unitCapacity_ = 0;
  std::unique_ptr<MemberProgress[]> memberProgress_;
  std::size_t memberCapacity_ = 0;
  std::atomic<unsigned> progressed_{0}; // units finished, wrapping
  std::atomic<int> progressWaiters_{0};
  WindowSet windowSets_[kWindowSets];
  unsigned nextWindowSet_ = 0;
  std::vector<SlotBuffers> slotBuffers_;
  std::array<ProgramCost, kProgramCosts> costs_{};
};

} // namespace detail

IDirect3DDevice9* createSoftwareDevice(const test::DeviceOptions& options) {
  return detail::SoftwareDevice::create(options);
}

namespace test {
namespace {
std::mutex optionsMutex;
DeviceOptions currentOptions;
} // namespace

void setDeviceOptions(const DeviceOptions& options) {
  std::lock_guard lock(optionsMutex);
  currentOptions = options;
}

DeviceOptions deviceOptions() {
  std::lock_guard lock(optionsMutex);
  return currentOptions;
}

void configureDevice(IDirect3DDevice9* device, const DeviceOptions& options) {
  if (auto* software = dynamic_cast<sw::detail::SoftwareDevice*>(device)) software->configure(options);
}

} // namespace test
} // namespace sw
