// The software device: state, resource creation, transfers and draws.
#include "platform/software_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/program.h"
#include "platform/rasterizer.h"
#include "platform/resources.h"
#include "platform/scratch_arena.h"
#include "platform/worker_pool.h"

namespace sw {
namespace detail {
namespace {

using test::Op;
using test::detail::shouldFail;

constexpr UINT kBackBufferSize = 64;
constexpr DWORD kRenderStateCount = 256;
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr UINT kVertexInputBytes = 5 * sizeof(float); // x, y, z, u, v
constexpr DWORD kKnownTextureUsage = D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC;
// A draw takes one more worker for every kSlotNanos of work it holds, so
// that small draws stay on the caller: waking a worker would cost more than
// it saves. The work of a program's pixel is learnt from its earlier draws;
// before its first one, a draw takes a worker for every kPixelsPerSlot.
constexpr double kSlotNanos = 100'000;
constexpr long kPixelsPerSlot = 16 * 1024;
// Bands of rows handed out per worker: small enough that a worker the system
// holds back delays the draw by little.
constexpr int kBandsPerSlot = 8;
constexpr std::size_t kProgramCosts = 64;
// Level copies take one more worker for every kCopySlotBytes and are handed
// out in pieces of kCopyPieceBytes. A few threads fill the memory bus; more
// only add waiting for the last of them.
constexpr std::size_t kCopySlotBytes = 2 << 20;
constexpr std::size_t kCopyPieceBytes = 256 * 1024;

bool validTextureFormat(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_A16B16G16R16F;
}

// A run of covered pixels of one row, from one triangle or from a chain of
// adjacent triangles with the same attribute planes.
struct RowPiece {
  int x0, x1;
  int triangle;
};

// What a pixel of a program costs on one thread, in nanoseconds.
struct ProgramCost {
  const PixelProgram* program = nullptr;
  bool span = false; // the span form, or the reference
  double nanosPerPixel = 0;
};

// What one slot of the worker pool needs to shade its rows.
struct SlotBuffers {
  std::vector<float4> colors; // kMaxRenderTargets rows of the target width
  std::vector<RowPiece> pieces;
  // Of the draw in progress: the rows this slot shaded and the time it took.
  long rows = 0;
  double nanos = 0;
};

} // namespace

class SoftwareDevice final : public Counted<IDirect3DDevice9>, private PoolJob {
 public:
  static SoftwareDevice* create(const test::DeviceOptions& options) {
    try {
      auto core = std::make_shared<const DeviceCore>();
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
    for (Surface*& target : targets_) rebind(target, static_cast<Surface*>(nullptr));
    for (Texture*& texture : stageTextures_) rebind(texture, static_cast<Texture*>(nullptr));
    rebind(stream_, static_cast<VertexBuffer*>(nullptr));
  }

  void configure(const test::DeviceOptions& options) { options_ = options; }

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
    copyLevel(dst, src);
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
    copyLevel(dst, src);
    return D3D_OK;
  }

  // A large level moves on the workers, a small one on the caller alone.
  void copyLevel(TextureStorage& to, const TextureStorage& from) {
    test::detail::addTraffic(texelBytes(from), texelBytes(to));
    const int slots = slotsFor(static_cast<long>(from.byteSize() / kCopySlotBytes));
    if (slots <= 1) {
      std::memcpy(to.bits(), from.bits(), from.byteSize());
      return;
    }
    CopyJob copy(to.bits(), from.bits(), from.byteSize(), kCopyPieceBytes);
    WorkerPool::shared().run(copy, slots);
  }

  // The threads a task worth `shares` workers may use, the caller included:
  // at least 1, at most the device's budget.
  int slotsFor(long shares) const {
    int budget = options_.workers;
    if (budget <= 0) budget = workerThreadsSet();
    if (budget <= 0) budget = cpus_;
    return static_cast<int>(std::clamp<long>(shares, 1, budget));
  }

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
    if (lastByte > stream_->length() || !bindTargets()) return D3DERR_INVALIDCALL;

    try {
      transformVertices(startVertex, static_cast<std::size_t>(vertexCount));
      setupTriangles(type, primitiveCount);
      if (triangles_.empty()) return D3D_OK;
      bindSamplers();
      arena_.rewind();
      context_ = DrawContext{};
      context_.constants = constants_;
      context_.samplers = samplers_;
      context_.width = targetWidth_;
      context_.height = targetHeight_;
      context_.targetCount = targetCount_;
      context_.scratchOwner = &arena_;
      if (pixelProgram_->prepare) pixelProgram_->prepare(context_);
      if (arena_.failed()) return E_OUTOFMEMORY;
      shade();
      countDrawTraffic();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return D3D_OK;
  }

 private:
  SoftwareDevice(std::shared_ptr<const DeviceCore> core, const test::DeviceOptions& options)
      : core_(std::move(core)), options_(options), cpus_(usableCpus()) {
    renderStates_[D3DRS_ZENABLE] = 1;
  }

  static bool sameShape(const TextureStorage& a, const TextureStorage& b) {
    return a.desc().Width == b.desc().Width && a.desc().Height == b.desc().Height &&
           a.desc().Format == b.desc().Format;
  }

  static long long texelBytes(const TextureStorage& storage) {
    return static_cast<long long>(storage.desc().Width) * storage.desc().Height * bytesPerTexel(storage.desc().Format);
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

  // Targets 0 .. targetCount_ - 1 must all be bound and of one size.
  bool bindTargets() {
    targetCount_ = 0;
    while (targetCount_ < kMaxRenderTargets && targets_[targetCount_]) ++targetCount_;
    for (int t = targetCount_; t < kMaxRenderTargets; ++t)
      if (targets_[t]) return false;
    const D3DSURFACE_DESC& first = targets_[0]->storage().desc();
    for (int t = 0; t < targetCount_; ++t) {
      const TextureStorage& storage = targets_[t]->storage();
      if (storage.desc().Width != first.Width || storage.desc().Height != first.Height) return false;
      targetFormats_[t] = storage.desc().Format;
      targetBits_[t] = storage.bits();
      targetPitches_[t] = storage.pitch();
    }
    targetWidth_ = static_cast<int>(first.Width);
    targetHeight_ = static_cast<int>(first.Height);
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

  void setupTriangles(D3DPRIMITIVETYPE type, UINT primitiveCount) {
    triangles_.clear();
    triangleGroups_.clear();
    for (UINT k = 0; k < primitiveCount; ++k) {
      const std::size_t first = type == D3DPT_TRIANGLESTRIP ? k : std::size_t{k} * 3;
      Triangle triangle;
      if (!setupTriangle(vertices_[first], vertices_[first + 1], vertices_[first + 2], targetWidth_, targetHeight_,
                         triangle))
        continue;
      // Consecutive triangles with the same planes form a group whose
      // adjacent pieces of a row merge into one span.
      const bool joins = !triangles_.empty() &&
                         samePlanes(triangles_.back(), triangle, targetWidth_, targetHeight_);
      triangleGroups_.push_back(joins ? triangleGroups_.back() : static_cast<int>(triangles_.size()));
      triangles_.push_back(triangle);
    }
  }

  void bindSamplers() {
    for (int s = 0; s < kSamplerStages; ++s) {
      samplers_[s].texture = stageTextures_[s] ? stageTextures_[s]->storage().view() : TextureView{};
      samplers_[s].state = samplerStates_[s];
    }
  }

  // A target that is also read through a sampler makes the outcome depend
  // on the order pixels are shaded in; such draws run on one thread so it
  // does not also depend on the number of workers.
  bool targetIsSampled() const {
    for (int t = 0; t < targetCount_; ++t)
      for (const Sampler& sampler : samplers_)
        if (sampler.texture.bits == targetBits_[t]) return true;
    return false;
  }

  void countDrawTraffic() const {
    long long read = 0;
    for (int s = 0; s < kSamplerStages; ++s) {
      const Texture* texture = stageTextures_[s];
      bool counted = texture == nullptr;
      for (int earlier = 0; earlier < s && !counted; ++earlier) counted = stageTextures_[earlier] == texture;
      if (!counted) read += texelBytes(texture->storage());
    }
    long long written = 0;
    for (int t = 0; t < targetCount_; ++t)
      written += static_cast<long long>(lastRow_ - firstRow_ + 1) * targetWidth_ * bytesPerTexel(targetFormats_[t]);
    test::detail::addTraffic(read, written);
  }

  void shade() {
    firstRow_ = targetHeight_;
    lastRow_ = -1;
    long pixels = 0; // an upper bound: whole rows of every triangle
    for (const Triangle& triangle : triangles_) {
      firstRow_ = std::min(firstRow_, triangle.firstRow);
      lastRow_ = std::max(lastRow_, triangle.lastRow);
      pixels += static_cast<long>(triangle.lastRow - triangle.firstRow + 1) * targetWidth_;
    }
    const int rows = lastRow_ - firstRow_ + 1;
    useSpan_ = options_.path == test::ProgramPath::Fast && pixelProgram_->span != nullptr;

    ProgramCost& cost = costOf(pixelProgram_, useSpan_);
    const long shares = cost.program == nullptr
                            ? pixels / kPixelsPerSlot
                            : static_cast<long>(std::min(1e9, pixels * cost.nanosPerPixel / kSlotNanos));
    const int slots = targetIsSampled() ? 1 : slotsFor(shares);
    // The share of work a draw is worth varies from draw to draw; a parallel
    // draw readies every slot and helper the device may use, so that steady
    // frames allocate nothing whichever number of slots they take.
    const int ready = slots > 1 ? slotsFor(std::numeric_limits<long>::max()) : 1;
    if (slots > 1) WorkerPool::shared().reserve(ready);
    if (slotBuffers_.size() < static_cast<std::size_t>(ready)) slotBuffers_.resize(ready);
    for (int s = 0; s < ready; ++s) {
      SlotBuffers& buffers = slotBuffers_[s];
      const std::size_t colors = std::size_t{kMaxRenderTargets} * targetWidth_;
      if (buffers.colors.size() < colors) buffers.colors.resize(colors);
      if (buffers.pieces.size() < triangles_.size()) buffers.pieces.resize(triangles_.size());
    }
    const int bands = std::min(rows, slots * kBandsPerSlot);
    bandRows_ = (rows + bands - 1) / bands;
    bandCount_ = (rows + bandRows_ - 1) / bandRows_;
    nextBand_.store(0, std::memory_order_relaxed);
    for (int s = 0; s < slots; ++s) slotBuffers_[s].rows = 0, slotBuffers_[s].nanos = 0;
    WorkerPool::shared().run(*this, slots);
    // The time the slots spent shading, not waiting: the work of the draw
    // on one thread.
    long shadedRows = 0;
    double nanos = 0;
    for (int s = 0; s < slots; ++s) shadedRows += slotBuffers_[s].rows, nanos += slotBuffers_[s].nanos;
    const double measured = nanos / (static_cast<double>(std::max(shadedRows, 1L)) * targetWidth_);
    cost.nanosPerPixel = cost.program == nullptr ? measured : 0.5 * (cost.nanosPerPixel + measured);
    cost.program = pixelProgram_;
    cost.span = useSpan_;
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

  // One slot's share of a draw: bands of rows until none are left.
  void run(int slot) override {
    SlotBuffers& buffers = slotBuffers_[slot];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int band = nextBand_.fetch_add(1, std::memory_order_relaxed);
      if (band >= bandCount_) break;
      const int first = firstRow_ + band * bandRows_;
      const int end = std::min(first + bandRows_, lastRow_ + 1);
      shadeRows(buffers, first, end);
      buffers.rows += end - first;
    }
    buffers.nanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }

  void shadeRows(SlotBuffers& buffers, int firstRow, int endRow) const {
    SpanTargets targets;
    targets.count = targetCount_;
    for (int t = 0; t < targetCount_; ++t) {
      targets.rows[t].format = targetFormats_[t];
      targets.scratch[t] = buffers.colors.data() + std::size_t{static_cast<unsigned>(t)} * targetWidth_;
    }
    RowPiece* pieces = buffers.pieces.data();
    for (int y = firstRow; y < endRow; ++y) {
      for (int t = 0; t < targetCount_; ++t)
        targets.rows[t].pixels = targetBits_[t] + static_cast<std::ptrdiff_t>(y) * targetPitches_[t];
      int count = 0;
      for (int i = 0; i < static_cast<int>(triangles_.size()); ++i) {
        const Triangle& triangle = triangles_[i];
        int x0, x1;
        if (y < triangle.firstRow || y > triangle.lastRow || !coverRow(triangle, y, targetWidth_, x0, x1))
          continue;
        if (count > 0 && pieces[count - 1].x1 == x0 &&
            triangleGroups_[pieces[count - 1].triangle] == triangleGroups_[i]) {
          pieces[count - 1].x1 = x1;
        } else {
          pieces[count++] = {x0, x1, i};
        }
      }
      for (int p = 0; p < count; ++p) {
        const Triangle& triangle = triangles_[pieces[p].triangle];
        if (triangle.perspective) {
          for (int x = pieces[p].x0; x < pieces[p].x1; ++x) shadeSpan(perspectivePixel(triangle, y, x), targets);
        } else {
          shadeSpan(affineSpan(triangle, y, pieces[p].x0, pieces[p].x1), targets);
        }
      }
    }
  }

  void shadeSpan(const Span& span, const SpanTargets& targets) const {
    if (useSpan_) {
      pixelProgram_->span(context_, span, targets);
      return;
    }
    shadeSpanByReference(pixelProgram_->reference, context_, span, targets);
  }

  CoreHandle core_;
  test::DeviceOptions options_;
  int cpus_; // of the creating thread's affinity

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

  // The draw in progress; buffers only grow, so steady draws allocate nothing.
  int targetCount_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  D3DFORMAT targetFormats_[kMaxRenderTargets] = {};
  std::uint8_t* targetBits_[kMaxRenderTargets] = {};
  int targetPitches_[kMaxRenderTargets] = {};
  std::vector<Vertex> vertices_;
  std::vector<Triangle> triangles_;
  std::vector<int> triangleGroups_;
  Sampler samplers_[kSamplerStages];
  DrawContext context_;
  ScratchArena arena_;
  bool useSpan_ = false;
  int firstRow_ = 0;
  int lastRow_ = -1;
  int bandRows_ = 1;
  int bandCount_ = 0;
  std::atomic<int> nextBand_{0};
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
