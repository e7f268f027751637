// The effect runtime: creates effects from compiled blobs (effect_format.h),
// holds their parameter values and runs their passes on a device.
//
// Choices the interface leaves open:
// - Begin accepts flags 0 only: it always saves the device state the passes
//   change, and End restores it.
// - SetTechnique fails between Begin and End, where it would change the pass
//   list of a pass sequence under way.
// - End inside a pass ends the pass first, so that a failed EndPass cannot
//   leave the effect begun for good.
// - SetFloatArray and GetFloatArray take 1 to the parameter's number of
//   floats and touch the leading ones; 0 or more fails.
// - GetTexture hands out a reference, which the caller releases.
// - An injected fault (test_hooks.h) makes its call fail with E_FAIL
//   (E_OUTOFMEMORY for CreateEffect) before it changes anything.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/effect_format.h"
#include "platform/fault_injection.h"
#include "platform/program.h"
#include "platform/program_store.h"
#include "platform/resources.h"

namespace sw {
namespace {

namespace fmt = fxformat;
using test::Op;
using test::detail::shouldFail;

// ------------------------------------------------------------------ layout --

struct ParameterInfo {
  std::string name;
  // Decides which setters accept the parameter: SetFloat takes Float alone, SetTexture takes
  // Texture alone.
  fmt::ParameterType type = fmt::ParameterType::Texture;
  // Floats the parameter holds, one register each; 0 for textures and samplers.
  std::uint32_t elements = 0;
  // First register of a numeric parameter, an index into the effect's register file; kNone for
  // textures and samplers.
  std::uint32_t reg = fmt::kNone;
};

// What is left of a sampler once checked. Its own parameter index is dropped, since passes need
// just the stage, the texture and the states.
struct SamplerInfo {
  std::uint32_t stage = 0;
  // Index into EffectLayout::parameters, and so also into Effect::textures_, which has one slot
  // per parameter.
  std::uint32_t textureParameter = 0;
  std::vector<fmt::SamplerStateSetting> states;
};

// The programs come from the find functions and are not released here. Both pointers are set in
// any pass of a layout that read successfully.
struct PassInfo {
  const VertexProgram* vertexProgram = nullptr;
  const PixelProgram* pixelProgram = nullptr;
};

struct TechniqueInfo {
  std::string name;
  // Copies of pass table entries, so two techniques may name overlapping ranges of that table.
  std::vector<PassInfo> passes;
};

// Everything an effect keeps of its blob.
struct EffectLayout {
  std::uint32_t registerCount = 0;
  std::vector<float> initialRegisters; // registerCount values
  std::vector<ParameterInfo> parameters;
  std::vector<SamplerInfo> samplers;
  std::vector<TechniqueInfo> techniques;
};

// ------------------------------------------------------------------ reader --

// Reads a blob and checks all of it; the first fault found ends the reading
// with `error` saying what it was.
class BlobReader {
 public:
  BlobReader(const unsigned char* bytes, std::size_t length) : bytes_(bytes), length_(length) {}

  // The order matters: the header gives the register count and vouches for the length, the tables
  // must be bounded before field() is used, and samplers refer to parameters by index. On false
  // the layout may be partly filled and must be dropped.
  bool read(EffectLayout& layout) {
    return readHeader(layout) && readTables() && readParameters(layout) && readSamplers(layout) &&
           readTechniques(layout);
  }

  const std::string& error() const { return error_; }

 private:
  // The count is in entries; for the string table readString uses it as a number of bytes.
  struct TableSpan {
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
  };

  // Returns false in every case, so that a check can record its message and leave in one
  // statement.
  bool fail(std::string message) {
    error_ = "effect blob: " + std::move(message);
    return false;
  }

  std::uint32_t word(std::size_t offset) const { return fmt::readWord(bytes_, offset); }

  // Word `field` of entry `index` of a record table.
  std::uint32_t field(fmt::Table table, std::uint32_t index, std::size_t field) const {
    // Nothing is checked here: readTables must have passed and `index` must be below the table's
    // count. With 16-byte entries and a table at offset 100, field 2 of entry 3 is at 100 + 48 + 8
    // = 156.
    return word(tables_[table].offset + index * fmt::kEntryBytes[table] + 4 * field);
  }

  bool readHeader(EffectLayout& layout) {
    // Has to come first, because the checks below read words of the header.
    if (bytes_ == nullptr || length_ < fmt::header::size) return fail("shorter than its header");
    if (word(fmt::header::magic) != fmt::kMagic) return fail("not a compiled effect");
    if (word(fmt::header::version) != fmt::kVersion)
      return fail("format version " + std::to_string(word(fmt::header::version)) + " is not supported");
    // The length must match exactly, so trailing bytes are refused as well as a cut-off blob. It
    // also settles the range that the checksum covers.
    if (word(fmt::header::length) != length_)
      return fail("holds " + std::to_string(word(fmt::header::length)) + " bytes, given " + std::to_string(length_));
    if (fmt::storedChecksum(bytes_) != fmt::checksumOf(bytes_, length_)) return fail("checksum mismatch");
    layout.registerCount = word(fmt::header::registerCount);
    // begin, pass and end move the whole register file in one device call, so its size is limited
    // here once.
    if (layout.registerCount > static_cast<std::uint32_t>(kShaderConstantCount))
      return fail("more registers than the device has");
    return true;
  }

  bool readTables() {
    for (std::size_t t = 0; t < fmt::TableCount; ++t) {
      const auto table = static_cast<fmt::Table>(t);
      TableSpan& span = tables_[t];
      span.offset = word(fmt::header::tableOffset(table));
      span.count = word(fmt::header::tableCount(table));
      // Summed in 64 bits, since 32 would wrap: offset 0xFFFFFFF0 plus 0x20 bytes would give 0x10
      // and pass the test below.
      const std::uint64_t end = std::uint64_t{span.offset} + std::uint64_t{span.count} * fmt::kEntryBytes[t];
      // An empty table is held to this too: its offset must still lie between the end of the
      // header and the end of the blob.
      if (span.offset < fmt::header::size || end > length_)
        return fail("table " + std::to_string(t) + " lies outside the blob");
      // Strings are read byte by byte and may start anywhere; the other tables hold 4-byte words.
      if (table != fmt::Strings && span.offset % 4 != 0) return fail("table " + std::to_string(t) + " is misaligned");
    }
    return true;
  }

  // A string of the string table: in range, terminated inside the table, not empty.
  bool readString(std::uint32_t offset, std::string& out) {
    const TableSpan& strings = tables_[fmt::Strings];
    if (offset >= strings.count) return fail("string reference out of range");
    const char* first = reinterpret_cast<const char*>(bytes_ + strings.offset + offset);
    // At least 1 after the check above. The search is limited to the table, so a missing NUL
    // cannot lead it into the bytes that follow.
    const std::size_t room = strings.count - offset;
    const void* end = std::memchr(first, '\0', room);
    if (end == nullptr) return fail("unterminated string");
    out.assign(first, static_cast<const char*>(end));
    if (out.empty()) return fail("empty name");
    return true;
  }

  // readParameters asks this for numeric types alone, so there 0 means an array, whose size the
  // blob chooses.
  static std::uint32_t elementsOf(fmt::ParameterType type) {
    switch (type) {
      case fmt::ParameterType::Float: return 1;
      case fmt::ParameterType::Float2: return 2;
      case fmt::ParameterType::Float4: return 4;
      default: return 0; // arrays: any size from 1; textures and samplers: none
    }
  }

  bool readParameters(EffectLayout& layout) {
    const std::uint32_t count = tables_[fmt::Parameters].count;
    // Registers that no parameter claims stay 0.0f and are still sent to the device with the rest.
    layout.initialRegisters.assign(layout.registerCount, 0.0f);
    std::vector<bool> registerTaken(layout.registerCount, false);
    for (std::uint32_t i = 0; i < count; ++i) {
      namespace rec = fmt::parameter_record;
      ParameterInfo p;
      if (!readString(field(fmt::Parameters, i, rec::name), p.name)) return false;
      // Parameters are looked up by name and the first match wins, so a second one of the same
      // name could not be reached.
      for (const ParameterInfo& other : layout.parameters)
        if (other.name == p.name) return fail("parameter " + p.name + " declared twice");
      const std::uint32_t type = field(fmt::Parameters, i, rec::type);
      // Tested before the cast. It treats each value from Texture to Sampler as a known type, so a
      // new enumerator outside that range needs a change here.
      if (type < static_cast<std::uint32_t>(fmt::ParameterType::Texture) ||
          type > static_cast<std::uint32_t>(fmt::ParameterType::Sampler))
        return fail("parameter " + p.name + " has an unknown type");
      p.type = static_cast<fmt::ParameterType>(type);
      p.elements = field(fmt::Parameters, i, rec::elements);
      p.reg = field(fmt::Parameters, i, rec::reg);
      const std::uint32_t firstFloat = field(fmt::Parameters, i, rec::firstFloat);
      if (!fmt::isNumeric(p.type)) {
        // A texture or sampler must say plainly that it has no floats; stray values are refused,
        // not ignored.
        if (p.elements != 0 || p.reg != fmt::kNone || firstFloat != fmt::kNone)
          return fail("parameter " + p.name + " carries values it cannot have");
      } else {
        const std::uint32_t expected = elementsOf(p.type);
        // Zero floats are refused for arrays too, while the fixed types must match their size
        // exactly.
        if (p.elements == 0 || (expected != 0 && p.elements != expected))
          return fail("parameter " + p.name + " has a wrong size");
        // With 16 registers a Float4 at 12 ends at 16 and fits; at 13 it would end at 17 and
        // fails. This also bounds the indexing of registerTaken below.
        if (std::uint64_t{p.reg} + p.elements > layout.registerCount)
          return fail("parameter " + p.name + " lies outside the register file");
        if (std::uint64_t{firstFloat} + p.elements > tables_[fmt::Floats].count)
          return fail("parameter " + p.name + " has no initial values");
        for (std::uint32_t e = 0; e < p.elements; ++e) {
          // Even a partial overlap fails: a Float4 at 0 and a Float at 3 both claim register 3,
          // and setting one would change the other.
          if (registerTaken[p.reg + e]) return fail("parameter " + p.name + " shares a register");
          registerTaken[p.reg + e] = true;
          const std::uint32_t bits = word(tables_[fmt::Floats].offset + 4 * (std::size_t{firstFloat} + e));
          // The stored word is taken as the bits of the float, with no numeric conversion.
          layout.initialRegisters[p.reg + e] = std::bit_cast<float>(bits);
        }
      }
      layout.parameters.push_back(std::move(p));
    }
    return true;
  }

  // Accepts five state types, each with its own values; no filter at all is allowed for mip levels
  // alone. The cast to D3DSAMPLERSTATETYPE in readSamplers relies on this check.
  static bool validState(std::uint32_t type, std::uint32_t value) {
    switch (type) {
      case D3DSAMP_ADDRESSU:
      case D3DSAMP_ADDRESSV: return value == D3DTADDRESS_WRAP || value == D3DTADDRESS_CLAMP;
      case D3DSAMP_MINFILTER:
      case D3DSAMP_MAGFILTER: return value == D3DTEXF_POINT || value == D3DTEXF_LINEAR;
      case D3DSAMP_MIPFILTER: return value == D3DTEXF_NONE || value == D3DTEXF_POINT || value == D3DTEXF_LINEAR;
      default: return false;
    }
  }

  bool readSamplers(EffectLayout& layout) {
    const std::uint32_t count = tables_[fmt::Samplers].count;
    const auto parameterCount = static_cast<std::uint32_t>(layout.parameters.size());
    // Each sampler parameter needs exactly one record: the loop refuses a second one, and the pass
    // over the parameters after it finds those with none.
    std::vector<bool> described(parameterCount, false);
    // Two samplers on one stage would overwrite each other's texture when a pass is applied.
    std::vector<bool> stageTaken(kSamplerStages, false);
    for (std::uint32_t i = 0; i < count; ++i) {
      namespace rec = fmt::sampler_record;
      const std::uint32_t parameter = field(fmt::Samplers, i, rec::parameter);
      const std::uint32_t texture = field(fmt::Samplers, i, rec::texture);
      // The range test stands first because the two after it index with the same value.
      if (parameter >= parameterCount || layout.parameters[parameter].type != fmt::ParameterType::Sampler ||
          described[parameter])
        return fail("sampler " + std::to_string(i) + " describes no sampler parameter of its own");
      described[parameter] = true;
      const std::string& name = layout.parameters[parameter].name;
      // Several samplers may read the same texture parameter; there is no check for sharing here.
      if (texture >= parameterCount || layout.parameters[texture].type != fmt::ParameterType::Texture)
        return fail("sampler " + name + " reads no texture parameter");
      SamplerInfo s;
      s.stage = field(fmt::Samplers, i, rec::stage);
      s.textureParameter = texture;
      if (s.stage >= static_cast<std::uint32_t>(kSamplerStages) || stageTaken[s.stage])
        return fail("sampler " + name + " has no stage of its own");
      stageTaken[s.stage] = true;
      const std::uint32_t firstState = field(fmt::Samplers, i, rec::firstState);
      const std::uint32_t stateCount = field(fmt::Samplers, i, rec::stateCount);
      // Besides bounding the reads, this keeps the 32-bit sum in the loop below from wrapping, as
      // the table's count is itself 32 bits. A sampler with no states passes.
      if (std::uint64_t{firstState} + stateCount > tables_[fmt::States].count)
        return fail("sampler " + name + " has states outside the state table");
      for (std::uint32_t k = firstState; k < firstState + stateCount; ++k) {
        const std::uint32_t type = field(fmt::States, k, fmt::state_record::type);
        const std::uint32_t value = field(fmt::States, k, fmt::state_record::value);
        if (!validState(type, value)) return fail("sampler " + name + " has an invalid state");
        // A state type listed twice is kept twice. The later value wins in applyPass, and both
        // saved copies hold the value from Begin, so End still restores it.
        s.states.push_back({static_cast<D3DSAMPLERSTATETYPE>(type), value});
      }
      layout.samplers.push_back(std::move(s));
    }
    for (std::uint32_t p = 0; p < parameterCount; ++p)
      if (layout.parameters[p].type == fmt::ParameterType::Sampler && !described[p])
        return fail("sampler " + layout.parameters[p].name + " is not described");
    return true;
  }

  bool readPass(std::uint32_t index, PassInfo& pass) {
    namespace rec = fmt::pass_record;
    std::string name, vertexName, pixelName; // the host addresses passes by index only
    if (!readString(field(fmt::Passes, index, rec::name), name) ||
        !readString(field(fmt::Passes, index, rec::vertexProgram), vertexName) ||
        !readString(field(fmt::Passes, index, rec::pixelProgram), pixelName))
      return false;
    // Programs are looked up while the blob is read, so an unknown name fails the creation of the
    // effect and not a later BeginPass.
    pass.vertexProgram = findVertexProgram(vertexName);
    if (pass.vertexProgram == nullptr) return fail("no vertex program " + vertexName);
    pass.pixelProgram = findPixelProgram(pixelName);
    if (pass.pixelProgram == nullptr) return fail("no pixel program " + pixelName);
    return true;
  }

  bool readTechniques(EffectLayout& layout) {
    const std::uint32_t passCount = tables_[fmt::Passes].count;
    // The whole pass table is resolved first, so a bad pass fails the blob even if no technique
    // uses it.
    std::vector<PassInfo> passes(passCount);
    for (std::uint32_t i = 0; i < passCount; ++i)
      if (!readPass(i, passes[i])) return false;

    const std::uint32_t count = tables_[fmt::Techniques].count;
    // A new effect starts with technique 0 selected, so there must be one.
    if (count == 0) return fail("no technique");
    for (std::uint32_t i = 0; i < count; ++i) {
      namespace rec = fmt::technique_record;
      TechniqueInfo t;
      if (!readString(field(fmt::Techniques, i, rec::name), t.name)) return false;
      for (const TechniqueInfo& other : layout.techniques)
        if (other.name == t.name) return fail("technique " + t.name + " declared twice");
      const std::uint32_t first = field(fmt::Techniques, i, rec::firstPass);
      const std::uint32_t length = field(fmt::Techniques, i, rec::passCount);
      // With 5 passes, first 3 and length 2 end at 5 and fit; first 4 and length 2 would end at 6
      // and fail.
      if (length == 0 || std::uint64_t{first} + length > passCount)
        return fail("technique " + t.name + " has no passes in the pass table");
      t.passes.assign(passes.begin() + first, passes.begin() + first + length);
      layout.techniques.push_back(std::move(t));
    }
    return true;
  }

  // Borrowed from the caller and needed during read() alone: names and floats are copied into the
  // layout.
  const unsigned char* bytes_;
  std::size_t length_;
  // Indexed by fmt::Table and filled by readTables; before that, field() has no valid base to work
  // from.
  TableSpan tables_[fmt::TableCount] = {};
  std::string error_;
};

// ------------------------------------------------------------ error buffer --

class TextBuffer final : public detail::Counted<ID3DXBuffer> {
 public:
  explicit TextBuffer(std::string text) : text_(std::move(text)) {}

  // Points into this object's own string, so it is good for as long as the buffer lives.
  void* GetBufferPointer() override { return text_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(text_.size() + 1); } // with its terminating NUL

 private:
  std::string text_;
};

// ------------------------------------------------------------------ effect --

class Effect final : public detail::Counted<ID3DXEffect> {
 public:
  // The members are built in the order they are declared: layout_ has to stay ahead of registers_
  // and textures_, which are built from it.
  Effect(IDirect3DDevice9* device, EffectLayout layout)
      : device_(device),
        layout_(std::move(layout)),
        registers_(layout_.initialRegisters),
        textures_(layout_.parameters.size(), nullptr) {
    // Sized once, so that a frame's Begin and End allocate nothing.
    saved_.textures.assign(layout_.samplers.size(), nullptr);
    // One flat list for all samplers: with 3 and 5 states it gets 8 slots, the second sampler's
    // starting at index 3.
    for (const SamplerInfo& sampler : layout_.samplers)
      saved_.states.resize(saved_.states.size() + sampler.states.size());
    saved_.registers.assign(layout_.registerCount, 0.0f);
    // Comes after everything that can throw, so a failed allocation leaves no device reference
    // behind.
    device_->AddRef();
  }

  // The handle is compared as text with each technique's name. A name that is not found leaves the
  // current selection as it was.
  HRESULT SetTechnique(D3DXHANDLE technique) override {
    if (shouldFail(Op::EffectSetTechnique)) return E_FAIL;
    if (begun_ || technique == nullptr) return D3DERR_INVALIDCALL;
    for (std::size_t t = 0; t < layout_.techniques.size(); ++t)
      if (layout_.techniques[t].name == technique) {
        technique_ = t;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }

  // The handle points at the name inside the layout, which does not change, so it lasts as long as
  // the effect and can be given back to SetTechnique.
  HRESULT GetCurrentTechnique(D3DXHANDLE* technique) override {
    if (technique == nullptr) return D3DERR_INVALIDCALL;
    *technique = layout_.techniques[technique_].name.c_str();
    return D3D_OK;
  }

  // Keeps a reference to the texture until it is replaced or the effect is destroyed; null empties
  // the slot. The device is not touched: the next BeginPass binds it.
  HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DTexture9* texture) override {
    if (shouldFail(Op::EffectSetTexture)) return E_FAIL;
    const int index = find(parameter);
    if (index < 0 || layout_.parameters[index].type != fmt::ParameterType::Texture) return D3DERR_INVALIDCALL;
    if (texture != nullptr) texture->AddRef(); // first, in case it is the texture being replaced
    if (textures_[index] != nullptr) textures_[index]->Release();
    textures_[index] = texture;
    return D3D_OK;
  }

  // A parameter with no texture set gives null and still succeeds. On failure the caller's pointer
  // is not written.
  HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DTexture9** texture) override {
    const int index = find(parameter);
    if (texture == nullptr || index < 0 || layout_.parameters[index].type != fmt::ParameterType::Texture)
      return D3DERR_INVALIDCALL;
    *texture = textures_[index];
    if (*texture != nullptr) (*texture)->AddRef();
    return D3D_OK;
  }

  // Changes the effect's own copy alone. A value set inside a pass reaches the device at the next
  // BeginPass.
  HRESULT SetFloat(D3DXHANDLE parameter, float value) override {
    const int index = find(parameter);
    if (index < 0 || layout_.parameters[index].type != fmt::ParameterType::Float) return D3DERR_INVALIDCALL;
    registers_[layout_.parameters[index].reg] = value;
    return D3D_OK;
  }

  HRESULT GetFloat(D3DXHANDLE parameter, float* value) override {
    const int index = find(parameter);
    if (value == nullptr || index < 0 || layout_.parameters[index].type != fmt::ParameterType::Float)
      return D3DERR_INVALIDCALL;
    *value = registers_[layout_.parameters[index].reg];
    return D3D_OK;
  }

  // With a Float4 at register 8 and a count of 2, registers 8 and 9 are written and 10 and 11 keep
  // their values.
  HRESULT SetFloatArray(D3DXHANDLE parameter, const float* values, UINT count) override {
    const ParameterInfo* p = numeric(parameter, values, count);
    if (p == nullptr) return D3DERR_INVALIDCALL;
    std::copy(values, values + count, registers_.begin() + p->reg);
    return D3D_OK;
  }

  // Reads the effect's copy and not the device's constants, so it gives what was last set even if
  // no pass has applied it yet.
  HRESULT GetFloatArray(D3DXHANDLE parameter, float* values, UINT count) override {
    const ParameterInfo* p = numeric(parameter, values, count);
    if (p == nullptr) return D3DERR_INVALIDCALL;
    std::copy(registers_.begin() + p->reg, registers_.begin() + p->reg + count, values);
    return D3D_OK;
  }

  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (shouldFail(Op::EffectBegin)) return E_FAIL;
    if (begun_ || flags != 0) return D3DERR_INVALIDCALL;
    const HRESULT hr = saveDeviceState();
    if (FAILED(hr)) {
      // The save may have stopped halfway with some textures already referenced. Releasing and
      // clearing them leaves the slots null for the next Begin.
      releaseSavedTextures();
      return hr;
    }
    // Set once the whole state is saved, so that End and the destructor cannot restore a partial
    // one.
    begun_ = true;
    if (passes != nullptr) *passes = static_cast<UINT>(layout_.techniques[technique_].passes.size());
    return D3D_OK;
  }

  HRESULT BeginPass(UINT pass) override {
    if (shouldFail(Op::EffectBeginPass)) return E_FAIL;
    const TechniqueInfo& technique = layout_.techniques[technique_];
    if (!begun_ || inPass_ || pass >= technique.passes.size()) return D3DERR_INVALIDCALL;
    // A failure may leave part of the pass bound. inPass_ stays false, so the host can try
    // BeginPass again, or call End to get the old state back.
    const HRESULT hr = applyPass(technique.passes[pass]);
    if (FAILED(hr)) return hr;
    inPass_ = true;
    return D3D_OK;
  }

  // Just closes the pass. Its programs, textures and states stay bound until the next BeginPass
  // replaces them or End restores the old ones.
  HRESULT EndPass() override {
    if (shouldFail(Op::EffectEndPass)) return E_FAIL;
    if (!inPass_) return D3DERR_INVALIDCALL;
    inPass_ = false;
    return D3D_OK;
  }

  // A failing End still closes the sequence and gives the device its state
  // back: otherwise one failure would make every later Begin fail too.
  HRESULT End() override {
    // Asked before the begun_ check so that a call out of sequence is counted and can use up an
    // armed fault as well.
    const bool failing = shouldFail(Op::EffectEnd);
    if (!begun_) return failing ? E_FAIL : D3DERR_INVALIDCALL;
    const HRESULT result = finish();
    return failing ? E_FAIL : result;
  }

 private:
  // Private, so code outside cannot put an Effect on the stack or delete it directly.
  ~Effect() override {
    if (begun_) finish(); // gone mid-sequence: the device still gets its state back
    for (IDirect3DTexture9* texture : textures_)
      if (texture != nullptr) texture->Release();
    // Last, because finish() above still makes calls on the device.
    device_->Release();
  }

  // The device state a pass sequence changes, as it stood at Begin.
  struct SavedState {
    // The two programs are put back as plain pointers; unlike the textures, they are not released
    // here.
    const VertexProgram* vertexProgram = nullptr;
    const PixelProgram* pixelProgram = nullptr;
    std::vector<IDirect3DTexture9*> textures; // one per sampler, with a reference each
    std::vector<DWORD> states;                // every state of every sampler, in order
    std::vector<float> registers;
  };

  // Gives the index of the first parameter with this name, or -1 for a null or unknown one.
  // Callers must test the sign before indexing.
  int find(D3DXHANDLE name) const {
    if (name == nullptr) return -1;
    for (std::size_t i = 0; i < layout_.parameters.size(); ++i)
      if (layout_.parameters[i].name == name) return static_cast<int>(i);
    return -1;
  }

  // The numeric parameter `name` if `count` floats of it may be moved through `values`.
  const ParameterInfo* numeric(D3DXHANDLE name, const void* values, UINT count) const {
    const int index = find(name);
    if (index < 0 || values == nullptr) return nullptr;
    const ParameterInfo& p = layout_.parameters[index];
    if (!fmt::isNumeric(p.type) || count == 0 || count > p.elements) return nullptr;
    return &p;
  }

  // Reads just what applyPass can change: both programs, the samplers' stages and listed states,
  // and the leading registers. It stops at the first failure, and the caller then releases the
  // textures.
  HRESULT saveDeviceState() {
    // Counts on across samplers: after one with 2 states, the next starts at index 2. finish()
    // walks the same order, so the two loops must change together.
    std::size_t next = 0; // into saved_.states
    HRESULT hr = device_->GetVertexShader(&saved_.vertexProgram);
    if (SUCCEEDED(hr)) hr = device_->GetPixelShader(&saved_.pixelProgram);
    for (std::size_t s = 0; s < layout_.samplers.size() && SUCCEEDED(hr); ++s) {
      const SamplerInfo& sampler = layout_.samplers[s];
      hr = device_->GetTexture(sampler.stage, &saved_.textures[s]);
      for (const fmt::SamplerStateSetting& state : sampler.states) {
        // Also skips the states when the GetTexture above failed, so its error is not overwritten.
        if (FAILED(hr)) break;
        hr = device_->GetSamplerState(sampler.stage, state.type, &saved_.states[next++]);
      }
    }
    if (SUCCEEDED(hr) && layout_.registerCount > 0)
      hr = device_->GetShaderConstantF(0, saved_.registers.data(), layout_.registerCount);
    return hr;
  }

  // Clearing each slot makes a second call harmless. The vector keeps its size, which the next
  // Begin relies on.
  void releaseSavedTextures() {
    for (IDirect3DTexture9*& texture : saved_.textures) {
      if (texture != nullptr) texture->Release();
      texture = nullptr;
    }
  }

  // Puts the device back as Begin found it; the first failure is the result.
  HRESULT finish() {
    HRESULT result = D3D_OK;
    // The argument is evaluated before `keep` looks at the result, so each device call is made
    // even after an earlier one failed, and as much as possible is restored.
    auto keep = [&result](HRESULT hr) {
      if (SUCCEEDED(result)) result = hr;
    };
    if (layout_.registerCount > 0) keep(device_->SetShaderConstantF(0, saved_.registers.data(), layout_.registerCount));
    std::size_t next = 0;
    for (std::size_t s = 0; s < layout_.samplers.size(); ++s) {
      const SamplerInfo& sampler = layout_.samplers[s];
      for (const fmt::SamplerStateSetting& state : sampler.states)
        keep(device_->SetSamplerState(sampler.stage, state.type, saved_.states[next++]));
      // The saved reference must last until this call, which is why the textures are released
      // after the loop.
      keep(device_->SetTexture(sampler.stage, saved_.textures[s]));
    }
    keep(device_->SetPixelShader(saved_.pixelProgram));
    keep(device_->SetVertexShader(saved_.vertexProgram));
    releaseSavedTextures();
    // Cleared even if a restore step failed, so the effect can be begun again.
    begun_ = false;
    inPass_ = false;
    return result;
  }

  // Binds a pass's programs, its samplers' textures and states, and the whole
  // register file as the parameters stand now.
  HRESULT applyPass(const PassInfo& pass) {
    HRESULT hr = device_->SetVertexShader(pass.vertexProgram);
    if (SUCCEEDED(hr)) hr = device_->SetPixelShader(pass.pixelProgram);
    for (const SamplerInfo& sampler : layout_.samplers) {
      // Binds null if the host set no texture, which also removes whatever the stage had before.
      if (SUCCEEDED(hr)) hr = device_->SetTexture(sampler.stage, textures_[sampler.textureParameter]);
      for (const fmt::SamplerStateSetting& state : sampler.states)
        if (SUCCEEDED(hr)) hr = device_->SetSamplerState(sampler.stage, state.type, state.value);
    }
    // Sends the registers as one block from 0. Setters called after this do not reach the device
    // until the next BeginPass.
    if (SUCCEEDED(hr) && layout_.registerCount > 0)
      hr = device_->SetShaderConstantF(0, registers_.data(), layout_.registerCount);
    return hr;
  }

  IDirect3DDevice9* device_;
  // Const because handles from GetCurrentTechnique point into it, and the sizes of the vectors
  // below were taken from it.
  const EffectLayout layout_;
  std::vector<float> registers_;              // the numeric parameters at their registers
  std::vector<IDirect3DTexture9*> textures_; // per parameter; set only for textures
  // Index into layout_.techniques. It is valid from the start, as a blob without techniques is
  // refused, and SetTechnique stores found indices alone.
  std::size_t technique_ = 0;
  bool begun_ = false;
  bool inPass_ = false;
  SavedState saved_;
};

HRESULT createEffect(IDirect3DDevice9* device, const void* blob, UINT blobLength, ID3DXEffect** effect,
                     std::string& error) {
  // Built outside the effect, so a blob that fails partway is simply dropped and `*effect` is not
  // written.
  EffectLayout layout;
  BlobReader reader(static_cast<const unsigned char*>(blob), blobLength);
  if (!reader.read(layout)) {
    error = reader.error();
    return D3DERR_INVALIDCALL;
  }
  *effect = new Effect(device, std::move(layout));
  return D3D_OK;
}

} // namespace
} // namespace sw

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* blob, UINT blobLength, const void* defines,
                         const void* include, DWORD flags, const void* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors) {
  // Both outputs are cleared before anything can fail, so a caller that tests them after an error
  // finds null and not an old pointer.
  if (errors != nullptr) *errors = nullptr;
  if (effect != nullptr) *effect = nullptr;
  if (sw::test::detail::shouldFail(sw::test::Op::CreateEffect)) return E_OUTOFMEMORY;

  // Stands for the two refusals below, which set just the text; createEffect replaces it.
  HRESULT hr = D3DERR_INVALIDCALL;
  std::string error;
  try {
    if (device == nullptr || effect == nullptr)
      error = "effect creation needs a device and a place for the effect";
    else if (defines != nullptr || include != nullptr || pool != nullptr || flags != 0)
      error = "macro definitions, include handlers, pools and flags are not supported";
    else
      hr = sw::createEffect(device, blob, blobLength, effect, error);
    // Without a place for the errors the text is dropped, and the result code is all the caller
    // gets.
    if (FAILED(hr) && errors != nullptr) *errors = new sw::TextBuffer(std::move(error));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY; // nothing was made: the effect is the last thing created
  }
  return hr;
}

// Null pointers write nothing and give null.
float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, UINT count) {
  if (out == nullptr || in == nullptr) return nullptr;
  // The arrays must not overlap: a float is twice as wide as a half, so converting in place would
  // write out[0] over in[1] before it is read.
  for (UINT i = 0; i < count; ++i) out[i] = sw::halfToFloat(in[i]);
  return out;
}
