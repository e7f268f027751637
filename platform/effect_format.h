// The compiled effect format: what an effect declares (parameters, samplers,
// techniques and their passes), the byte layout of its blob, and the
// compile-time writer that turns a declaration into a blob. The effect
// runtime (effect_runtime.cpp) reads and validates the same layout.
//
// A blob is a sequence of little-endian 32-bit words:
//   header   magic, format version, total length in bytes, 64-bit checksum,
//            size of the effect's register file, then an (offset, count)
//            pair per table
//   tables   strings (NUL-terminated, referred to by byte offset into the
//            table), initial float values, parameters, samplers, sampler
//            states, techniques, passes
// The checksum is FNV-1a-64 over every byte after the checksum field, so any
// damage to the directory or the tables shows; the header fields before it
// are checked one by one.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/d3d9.h"

namespace sw::fxformat {

// ------------------------------------------------------------- declaration --

enum class ParameterType : std::uint32_t {
  Texture = 1,
  Float = 2,
  Float2 = 3,
  Float4 = 4,
  FloatArray = 5,
  Sampler = 6,
};

constexpr bool isNumeric(ParameterType type) {
  return type == ParameterType::Float || type == ParameterType::Float2 || type == ParameterType::Float4 ||
         type == ParameterType::FloatArray;
}

// Marks a missing register or float index in a record.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct ParameterDeclaration {
  std::string_view name;
  ParameterType type = ParameterType::Texture;
  std::uint32_t elements = 0; // floats of a numeric parameter, 0 otherwise
  std::uint32_t reg = kNone;  // first float register of a numeric parameter
  float initial = 0;          // the starting value of each of its floats
};

struct SamplerStateSetting {
  D3DSAMPLERSTATETYPE type;
  DWORD value;
};

struct SamplerDeclaration {
  std::string_view parameter; // the sampler parameter this describes
  std::string_view texture;   // the texture parameter it reads
  std::uint32_t stage = 0;
  std::span<const SamplerStateSetting> states; // states it leaves out stay as the device has them
};

struct PassDeclaration {
  std::string_view name;
  std::string_view vertexProgram; // found with sw::findVertexProgram
  std::string_view pixelProgram;  // found with sw::findPixelProgram
};

struct TechniqueDeclaration {
  std::string_view name;
  std::span<const PassDeclaration> passes;
};

struct EffectDeclaration {
  std::uint32_t registerCount = 0; // float registers the effect uploads at each pass, from 0
  std::span<const ParameterDeclaration> parameters;
  std::span<const SamplerDeclaration> samplers;
  std::span<const TechniqueDeclaration> techniques;
};

// ------------------------------------------------------------------ layout --

constexpr std::uint32_t kMagic = 'S' | ('W' << 8) | ('F' << 16) | ('X' << 24); // bytes "SWFX"
constexpr std::uint32_t kVersion = 1;

enum Table : std::size_t {
  Strings,    // count in bytes
  Floats,     // 32-bit float bit patterns
  Parameters, // ParameterRecord
  Samplers,   // SamplerRecord
  States,     // StateRecord
  Techniques, // TechniqueRecord
  Passes,     // PassRecord
  TableCount,
};

// Byte offsets of the header fields.
namespace header {
constexpr std::size_t magic = 0;
constexpr std::size_t version = 4;
constexpr std::size_t length = 8;
constexpr std::size_t checksum = 12; // 64 bits, low word first
constexpr std::size_t checked = 20;  // the checksum covers the bytes from here to the end
constexpr std::size_t registerCount = 20;
constexpr std::size_t directory = 24;
constexpr std::size_t tableOffset(Table table) { return directory + 8 * table; }
constexpr std::size_t tableCount(Table table) { return directory + 8 * table + 4; }
constexpr std::size_t size = directory + 8 * TableCount;
} // namespace header

// Word indices inside each record; `words` is the record's length.
namespace parameter_record {
constexpr std::size_t name = 0, type = 1, elements = 2, reg = 3, firstFloat = 4, words = 5;
}
namespace sampler_record {
constexpr std::size_t parameter = 0, texture = 1, stage = 2, firstState = 3, stateCount = 4, words = 5;
}
namespace state_record {
constexpr std::size_t type = 0, value = 1, words = 2;
}
namespace technique_record {
constexpr std::size_t name = 0, firstPass = 1, passCount = 2, words = 3;
}
namespace pass_record {
constexpr std::size_t name = 0, vertexProgram = 1, pixelProgram = 2, words = 3;
}

// Bytes per entry of each table.
constexpr std::size_t kEntryBytes[TableCount] = {
    1, 4, 4 * parameter_record::words, 4 * sampler_record::words, 4 * state_record::words,
    4 * technique_record::words, 4 * pass_record::words,
};

constexpr std::uint32_t readWord(const unsigned char* bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

constexpr void writeWord(unsigned char* bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr std::uint64_t fnv1a64(const unsigned char* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The checksum a blob of `length` bytes should carry.
constexpr std::uint64_t checksumOf(const unsigned char* blob, std::size_t length) {
  return fnv1a64(blob + header::checked, length - header::checked);
}

constexpr std::uint64_t storedChecksum(const unsigned char* blob) {
  return readWord(blob, header::checksum) | static_cast<std::uint64_t>(readWord(blob, header::checksum + 4)) << 32;
}

// Writes the checksum of the first `length` bytes of `blob` into its header.
constexpr void seal(unsigned char* blob, std::size_t length) {
  const std::uint64_t sum = checksumOf(blob, length);
  writeWord(blob, header::checksum, static_cast<std::uint32_t>(sum));
  writeWord(blob, header::checksum + 4, static_cast<std::uint32_t>(sum >> 32));
}

// ------------------------------------------------------------------ writer --

namespace detail {

// Reached only through a mistake in a declaration; not being constexpr,
// each turns its mistake into a compile error that names it.
void declarationNamesUnknownParameter();
void blobExceedsCapacity();

constexpr std::uint32_t parameterIndex(const EffectDeclaration& effect, std::string_view name, ParameterType type) {
  for (std::size_t i = 0; i < effect.parameters.size(); ++i)
    if (effect.parameters[i].name == name && effect.parameters[i].type == type) return static_cast<std::uint32_t>(i);
  declarationNamesUnknownParameter();
  return kNone;
}

// Each distinct string once, in order of first use.
struct StringTable {
  std::vector<std::string_view> strings;
  std::vector<std::uint32_t> offsets;
  std::uint32_t size = 0;

  constexpr std::uint32_t intern(std::string_view text) {
    for (std::size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == text) return offsets[i];
    strings.push_back(text);
    offsets.push_back(size);
    size += static_cast<std::uint32_t>(text.size() + 1);
    return offsets.back();
  }
};

struct WordTable {
  std::vector<std::uint32_t> words;
  constexpr void add(std::uint32_t word) { words.push_back(word); }
  constexpr std::uint32_t entries(std::size_t wordsPerEntry) const {
    return static_cast<std::uint32_t>(words.size() / wordsPerEntry);
  }
};

constexpr std::vector<unsigned char> compileBlob(const EffectDeclaration& effect) {
  StringTable strings;
  WordTable floats, parameters, samplers, states, techniques, passes;

  for (const ParameterDeclaration& p : effect.parameters) {
    parameters.add(strings.intern(p.name));
    parameters.add(static_cast<std::uint32_t>(p.type));
    parameters.add(p.elements);
    parameters.add(p.reg);
    parameters.add(isNumeric(p.type) ? floats.entries(1) : kNone);
    if (isNumeric(p.type))
      for (std::uint32_t i = 0; i < p.elements; ++i) floats.add(std::bit_cast<std::uint32_t>(p.initial));
  }
  for (const SamplerDeclaration& s : effect.samplers) {
    samplers.add(parameterIndex(effect, s.parameter, ParameterType::Sampler));
    samplers.add(parameterIndex(effect, s.texture, ParameterType::Texture));
    samplers.add(s.stage);
    samplers.add(states.entries(state_record::words));
    samplers.add(static_cast<std::uint32_t>(s.states.size()));
    for (const SamplerStateSetting& state : s.states) {
      states.add(state.type);
      states.add(state.value);
    }
  }
  for (const TechniqueDeclaration& t : effect.techniques) {
    techniques.add(strings.intern(t.name));
    techniques.add(passes.entries(pass_record::words));
    techniques.add(static_cast<std::uint32_t>(t.passes.size()));
    for (const PassDeclaration& pass : t.passes) {
      passes.add(strings.intern(pass.name));
      passes.add(strings.intern(pass.vertexProgram));
      passes.add(strings.intern(pass.pixelProgram));
    }
  }

  const std::uint32_t stringBytes = (strings.size + 3) & ~3u; // keeps the word tables aligned
  // Zeros given explicitly: some compilers reject the default-initialising
  // constructor and resize in constant evaluation.
  std::vector<unsigned char> blob(header::size + stringBytes, 0);
  writeWord(blob.data(), header::magic, kMagic);
  writeWord(blob.data(), header::version, kVersion);
  writeWord(blob.data(), header::registerCount, effect.registerCount);

  writeWord(blob.data(), header::tableOffset(Strings), header::size);
  writeWord(blob.data(), header::tableCount(Strings), strings.size);
  for (std::size_t i = 0; i < strings.strings.size(); ++i)
    std::copy(strings.strings[i].begin(), strings.strings[i].end(), blob.begin() + header::size + strings.offsets[i]);

  const WordTable* wordTables[] = {&floats, &parameters, &samplers, &states, &techniques, &passes};
  for (std::size_t table = Floats; table < TableCount; ++table) {
    const WordTable& words = *wordTables[table - Floats];
    const std::size_t offset = blob.size();
    writeWord(blob.data(), header::tableOffset(Table(table)), static_cast<std::uint32_t>(offset));
    writeWord(blob.data(), header::tableCount(Table(table)), words.entries(kEntryBytes[table] / 4));
    blob.resize(offset + 4 * words.words.size(), 0);
    for (std::size_t i = 0; i < words.words.size(); ++i) writeWord(blob.data(), offset + 4 * i, words.words[i]);
  }

  writeWord(blob.data(), header::length, static_cast<std::uint32_t>(blob.size()));
  seal(blob.data(), blob.size());
  return blob;
}

} // namespace detail

// Bytes of the blob compiled from `effect`.
consteval std::size_t compiledSize(const EffectDeclaration& effect) { return detail::compileBlob(effect).size(); }

// The blob compiled from `effect`, in an array of exactly compiledSize(effect) bytes
// (a larger `Capacity` pads with zeros).
template <std::size_t Capacity>
consteval std::array<unsigned char, Capacity> compile(const EffectDeclaration& effect) {
  const std::vector<unsigned char> blob = detail::compileBlob(effect);
  std::array<unsigned char, Capacity> bytes{};
  if (blob.size() > Capacity) detail::blobExceedsCapacity();
  std::copy(blob.begin(), blob.end(), bytes.begin());
  return bytes;
}

} // namespace sw::fxformat
