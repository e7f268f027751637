// Creating effects: the converter's blob, its declared contents, and blobs
// damaged in every way the reader must catch.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/effect_format.h"
#include "tests/effect/catalogue.h"
#include "tests/effect/effect_fixture.h"

namespace test {
namespace {

namespace fmt = sw::fxformat;

using Blob = std::vector<unsigned char>;

// Each caller gets bytes of its own, so a test can damage them while effectBlob stays whole for
// the tests that follow.
Blob blobCopy() { return Blob(effectBlob, effectBlob + effectBlobSize); }

// Offsets here count bytes, not words, and must leave four bytes inside the blob. fieldAt and the
// header helpers give them in this form.
std::uint32_t word(const Blob& blob, std::size_t offset) { return fmt::readWord(blob.data(), offset); }
void setWord(Blob& blob, std::size_t offset, std::uint32_t value) { fmt::writeWord(blob.data(), offset, value); }

// Offset and count are read from the blob's own header on each call, so a patch that has moved or
// resized a table changes what later calls return for it.
std::uint32_t tableOffset(const Blob& blob, fmt::Table table) { return word(blob, fmt::header::tableOffset(table)); }
std::uint32_t tableCount(const Blob& blob, fmt::Table table) { return word(blob, fmt::header::tableCount(table)); }

// Byte offset of word `field` of entry `index` of a record table.
std::size_t fieldAt(const Blob& blob, fmt::Table table, std::uint32_t index, std::size_t field) {
  // Whole records are skipped first, then 4 bytes for each 32-bit word: entry 2, field 1 lies two
  // record sizes plus 4 bytes after the table's start. Neither index is checked against the
  // table's count.
  return tableOffset(blob, table) + index * fmt::kEntryBytes[table] + 4 * field;
}
std::uint32_t fieldOf(const Blob& blob, fmt::Table table, std::uint32_t index, std::size_t field) {
  return word(blob, fieldAt(blob, table, index, field));
}

std::string stringAt(const Blob& blob, std::uint32_t offset) {
  // The conversion to std::string stops at the first zero byte, so this is for blobs whose strings
  // are still terminated.
  return reinterpret_cast<const char*>(blob.data() + tableOffset(blob, fmt::Strings) + offset);
}

// Byte offset in the blob of a string the string table holds.
std::size_t stringByte(const Blob& blob, std::uint32_t stringOffset) {
  // Records hold string offsets relative to the string table. A patch that changes a character
  // needs the position counted from the start of the blob.
  return tableOffset(blob, fmt::Strings) + stringOffset;
}

// Plain copies of what a creation gave. They outlive the effect and the error buffer, which must
// be released before the live objects can be compared.
struct Outcome {
  HRESULT result = D3D_OK;
  bool effectMade = false;
  std::string error;
  bool heldNothing = false; // live objects as before, once the error buffer is gone
};

// The tests share one way to try a blob: create hands it to D3DXCreateEffect and releases whatever
// comes back, and expectRejected judges the outcome. Both need the device that SetUp makes.
class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the device is made as well as in TearDown, so a fault that was armed but
    // never reached does not carry over into another test.
    sw::test::clearFaults();
    // Counted before makeDevice, so that a test can prove the device itself is gone and not only
    // the effect.
    withoutDevice = sw::test::liveObjects();
    device = makeDevice();
    ASSERT_TRUE(device);
  }
  void TearDown() override { sw::test::clearFaults(); }

  Outcome create(const void* bytes, UINT length) {
    // The device already exists here, so the comparison at the end covers this one creation and
    // nothing else.
    const sw::test::LiveObjects before = sw::test::liveObjects();
    Outcome outcome;
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    outcome.result = D3DXCreateEffect(device.get(), bytes, length, nullptr, nullptr, 0, nullptr, &effect, &errors);
    outcome.effectMade = effect != nullptr;
    // An effect that was made is released too, so a good blob goes through the same count as a
    // rejected one.
    if (effect != nullptr) effect->Release();
    if (errors != nullptr) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      // The buffer's size includes the terminating zero, which is left out: a text of 12
      // characters comes in a buffer of 13 bytes. A buffer must therefore hold at least one byte.
      outcome.error.assign(text, errors->GetBufferSize() - 1);
      errors->Release();
    }
    // This has to follow both releases, or the error buffer itself would count as something left
    // behind.
    outcome.heldNothing = sw::test::liveObjects() == before;
    return outcome;
  }
  // The length passed is the vector's size, so resizing a blob is enough to make it disagree with
  // the length in its header.
  Outcome create(const Blob& blob) { return create(blob.data(), static_cast<UINT>(blob.size())); }

  // A failure that leaves nothing behind and says why.
  void expectRejected(const Outcome& outcome, const std::string& reason) {
    EXPECT_EQ(outcome.result, D3DERR_INVALIDCALL);
    EXPECT_FALSE(outcome.effectMade);
    EXPECT_TRUE(outcome.heldNothing);
    // The reason needs to be only a part of the text. It ties the failure to the check under test,
    // since the result code is the same for each rejection.
    EXPECT_NE(outcome.error.find(reason), std::string::npos) << "error: " << outcome.error;
  }

  sw::test::LiveObjects withoutDevice;
  Ref<IDirect3DDevice9> device;
};

TEST_F(BlobTest, ConverterBlobCreatesAnEffectHoldingTheDevice) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  Ref<ID3DXEffect> effect;
  Ref<ID3DXBuffer> errors;
  ASSERT_EQ(D3DXCreateEffect(device.get(), effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, effect.out(),
                             errors.out()),
            D3D_OK);
  EXPECT_TRUE(effect);
  EXPECT_FALSE(errors);
  // The effect itself, its reference, and its reference on the device.
  EXPECT_EQ(sw::test::liveObjects().objects, before.objects + 1);
  EXPECT_EQ(sw::test::liveObjects().references, before.references + 2);

  // The effect keeps the device after the caller lets it go, and lets it go
  // in turn.
  IDirect3DDevice9* raw = device.get();
  // The device now has three references: the test's, the effect's and this one. Resetting `device`
  // leaves two, and the Release below returns 1, the effect's own.
  raw->AddRef();
  device.reset();
  EXPECT_EQ(raw->Release(), 1u);
  // The effect held the last reference on the device, so both go here and the counts fall back to
  // those taken before the device was made.
  effect.reset();
  EXPECT_EQ(sw::test::liveObjects(), withoutDevice);
}

TEST_F(BlobTest, DeclaresTheCatalogueWithItsPassNames) {
  const Blob blob = blobCopy();
  // The loop below indexes both tables with the same number, so differing lengths must end the
  // test here.
  ASSERT_EQ(tableCount(blob, fmt::Techniques), std::size(kCatalogue));
  std::uint32_t passes = 0;
  for (std::uint32_t t = 0; t < std::size(kCatalogue); ++t) {
    namespace rec = fmt::technique_record;
    const std::string name = stringAt(blob, fieldOf(blob, fmt::Techniques, t, rec::name));
    EXPECT_EQ(name, kCatalogue[t].technique);
    // A wrong pass count ends the test, because the inner loop would otherwise read passes that
    // belong to another technique.
    ASSERT_EQ(fieldOf(blob, fmt::Techniques, t, rec::passCount), static_cast<std::uint32_t>(kCatalogue[t].passes));
    // The passes of all techniques lie in one table. Pass p of a technique is entry first + p, not
    // entry p.
    const std::uint32_t first = fieldOf(blob, fmt::Techniques, t, rec::firstPass);
    for (int p = 0; p < kCatalogue[t].passes; ++p)
      EXPECT_EQ(stringAt(blob, fieldOf(blob, fmt::Passes, first + p, fmt::pass_record::name)), passNameOf(name, p))
          << name << " pass " << p;
    passes += kCatalogue[t].passes;
  }
  // The sum of the pass counts in kCatalogue. The 31 parameters below are 15 numeric ones, 6
  // textures and the 10 samplers.
  EXPECT_EQ(passes, 43u);
  EXPECT_EQ(tableCount(blob, fmt::Parameters), 31u);
  EXPECT_EQ(tableCount(blob, fmt::Samplers), 10u);
}

TEST_F(BlobTest, AnyFlippedByteIsRejected) {
  // Every byte, header and body: the header fields are checked one by one,
  // and the checksum covers everything after it.
  std::vector<std::size_t> accepted;
  Blob blob = blobCopy();
  for (std::size_t i = 0; i < blob.size(); ++i) {
    // One bit of one byte changes. The same operation at the end of the loop puts it back, so
    // damage never adds up and the blob is whole again after the last byte.
    blob[i] ^= 0x20;
    const Outcome outcome = create(blob);
    // Positions are collected instead of failing at once, so a single run tells how many bytes
    // escape the checks.
    if (outcome.result != D3DERR_INVALIDCALL || outcome.effectMade || !outcome.heldNothing || outcome.error.empty())
      accepted.push_back(i);
    blob[i] ^= 0x20;
  }
  // accepted[0] is read only when the expectation fails, and then the vector has at least one
  // element.
  EXPECT_TRUE(accepted.empty()) << accepted.size() << " damaged bytes not caught, the first at " << accepted[0];
  // The restored blob must still work. Otherwise a reader that refused everything would pass the
  // loop above.
  EXPECT_TRUE(create(blob).effectMade);
}

TEST_F(BlobTest, WrongLengthsAreRejected) {
  // The null pointer comes with the full length, so the length alone cannot be what gets it
  // rejected.
  expectRejected(create(nullptr, effectBlobSize), "shorter than its header");
  // The last length is one byte below the header's size, the edge of this check.
  for (UINT length : {0u, 1u, UINT{fmt::header::size} - 1})
    expectRejected(create(effectBlob, length), "shorter than its header");
  // With exactly a header's worth of bytes the first check passes, and the length written in the
  // header is what disagrees with the length given.
  for (UINT length : {UINT{fmt::header::size}, effectBlobSize / 2, effectBlobSize - 1})
    expectRejected(create(effectBlob, length), "bytes, given");

  Blob longer = blobCopy();
  // The match must be exact: a single byte too many is refused like a missing one.
  longer.push_back(0);
  expectRejected(create(longer), "bytes, given");

  // Cut short with a header that agrees: the tables then run past the end.
  Blob shorter = blobCopy();
  shorter.resize(shorter.size() - 4);
  setWord(shorter, fmt::header::length, static_cast<std::uint32_t>(shorter.size()));
  // Sealed last and with the new size, so that length and checksum both agree and the bounds of
  // the tables are all that is left to fail.
  fmt::seal(shorter.data(), shorter.size());
  expectRejected(create(shorter), "lies outside the blob");
}

// Damage that keeps the checksum right: the blob is resealed after the patch,
// so only the reader's own checks can catch it.
struct Patch {
  const char* what;
  // Receives a whole, sealed copy and may leave the checksum stale, since the test seals the blob
  // again afterwards.
  std::function<void(Blob&)> apply;
  const char* reason; // part of the error text
};

void patchField(Blob& blob, fmt::Table table, std::uint32_t index, std::size_t field, std::uint32_t value) {
  setWord(blob, fieldAt(blob, table, index, field), value);
}

// The indices rely on the order in which the blob declares things: parameter 0 is tex0, 6 texdim
// and 7 rtdim, sampler 0 is texPoint and 9 texImg2, and technique 23 is the last. If that order
// changes, the indices and the names in the reasons have to change together.
const Patch kPatches[] = {
    {"format version", [](Blob& b) { setWord(b, fmt::header::version, 2); }, "version 2"},
    {"register file beyond the device",
     [](Blob& b) { setWord(b, fmt::header::registerCount, sw::kShaderConstantCount + 1); }, "more registers"},
    {"table past the end", [](Blob& b) { setWord(b, fmt::header::tableOffset(fmt::Passes), b.size()); },
     "table 6 lies outside"},
    {"table count that overflows 32 bits",
     [](Blob& b) { setWord(b, fmt::header::tableCount(fmt::Parameters), 0x40000000); }, "table 2 lies outside"},
    {"misaligned table",
     [](Blob& b) { setWord(b, fmt::header::tableOffset(fmt::Floats), tableOffset(b, fmt::Floats) + 1); },
     "table 1 is misaligned"},
    {"table over the header", [](Blob& b) { setWord(b, fmt::header::tableOffset(fmt::Strings), 0); },
     "table 0 lies outside"},
    {"string past its table",
     [](Blob& b) { patchField(b, fmt::Parameters, 0, fmt::parameter_record::name, tableCount(b, fmt::Strings)); },
     "out of range"},
    {"string without its terminator",
     [](Blob& b) { setWord(b, fmt::header::tableCount(fmt::Strings), tableCount(b, fmt::Strings) - 1); },
     "unterminated"},
    {"empty name",
     [](Blob& b) {
       // The terminator of tex0, the first string, is also an empty string.
       patchField(b, fmt::Parameters, 1, fmt::parameter_record::name, 4);
     },
     "empty name"},
    {"parameter named twice",
     [](Blob& b) {
       // Copies the string offset, not the text, so both records point at the same tex0.
       patchField(b, fmt::Parameters, 1, fmt::parameter_record::name,
                  fieldOf(b, fmt::Parameters, 0, fmt::parameter_record::name));
     },
     "tex0 declared twice"},
    {"unknown parameter type", [](Blob& b) { patchField(b, fmt::Parameters, 0, fmt::parameter_record::type, 7); },
     "unknown type"},
    {"float4 of three floats", [](Blob& b) { patchField(b, fmt::Parameters, 6, fmt::parameter_record::elements, 3); },
     "texdim has a wrong size"},
    {"texture with a register", [](Blob& b) { patchField(b, fmt::Parameters, 0, fmt::parameter_record::reg, 0); },
     "cannot have"},
    {"register past the file",
     [](Blob& b) { patchField(b, fmt::Parameters, 6, fmt::parameter_record::reg, 54); }, // 54 + 4 > 57
     "texdim lies outside the register file"},
    {"register far past the file",
     [](Blob& b) { patchField(b, fmt::Parameters, 6, fmt::parameter_record::reg, 0xFFFFFFFE); },
     "texdim lies outside the register file"},
    {"two parameters on one register",
     [](Blob& b) { patchField(b, fmt::Parameters, 7, fmt::parameter_record::reg, 2); }, "rtdim shares a register"},
    {"initial values past their table",
     [](Blob& b) {
       // texdim needs four floats and this start leaves three, so the range is too long by exactly
       // one.
       patchField(b, fmt::Parameters, 6, fmt::parameter_record::firstFloat, tableCount(b, fmt::Floats) - 3);
     },
     "texdim has no initial values"},
    {"sampler of a float parameter",
     [](Blob& b) { patchField(b, fmt::Samplers, 0, fmt::sampler_record::parameter, 6); }, "describes no sampler"},
    {"one sampler parameter described twice",
     [](Blob& b) {
       patchField(b, fmt::Samplers, 1, fmt::sampler_record::parameter,
                  fieldOf(b, fmt::Samplers, 0, fmt::sampler_record::parameter));
     },
     "describes no sampler"},
    {"sampler parameter not described",
     [](Blob& b) { setWord(b, fmt::header::tableCount(fmt::Samplers), 9); }, "texImg2 is not described"},
    {"sampler reading a float parameter",
     [](Blob& b) { patchField(b, fmt::Samplers, 0, fmt::sampler_record::texture, 6); },
     "texPoint reads no texture"},
    {"sampler stage beyond the device",
     [](Blob& b) { patchField(b, fmt::Samplers, 0, fmt::sampler_record::stage, sw::kSamplerStages); },
     "texPoint has no stage"},
    {"two samplers on one stage", [](Blob& b) { patchField(b, fmt::Samplers, 1, fmt::sampler_record::stage, 0); },
     "texPoint0 has no stage"},
    {"states past their table",
     [](Blob& b) {
       // Starting at the last entry leaves room for a single state, fewer than the sampler
       // declares.
       patchField(b, fmt::Samplers, 9, fmt::sampler_record::firstState, tableCount(b, fmt::States) - 1);
     },
     "texImg2 has states outside"},
    {"unknown sampler state", [](Blob& b) { patchField(b, fmt::States, 0, fmt::state_record::type, 4); },
     "invalid state"},
    {"invalid addressing", [](Blob& b) { patchField(b, fmt::States, 2, fmt::state_record::value, 7); },
     "invalid state"},
    {"no filter for minification",
     [](Blob& b) { patchField(b, fmt::States, 0, fmt::state_record::value, D3DTEXF_NONE); }, "invalid state"},
    {"no technique", [](Blob& b) { setWord(b, fmt::header::tableCount(fmt::Techniques), 0); }, "no technique"},
    {"technique without passes",
     [](Blob& b) { patchField(b, fmt::Techniques, 0, fmt::technique_record::passCount, 0); },
     "pack2x2_tech has no passes"},
    {"technique passes past their table",
     [](Blob& b) {
       // The count is the first index past the end, so not even one pass fits.
       patchField(b, fmt::Techniques, 23, fmt::technique_record::firstPass, tableCount(b, fmt::Passes));
     },
     "syn_sxs_for_kos_tech has no passes"},
    {"technique named twice",
     [](Blob& b) {
       patchField(b, fmt::Techniques, 1, fmt::technique_record::name,
                  fieldOf(b, fmt::Techniques, 0, fmt::technique_record::name));
     },
     "pack2x2_tech declared twice"},
    {"unknown pixel program",
     [](Blob& b) {
       // "pack2x2_tech/P0" becomes "pack2x2_tech/P9".
       const std::uint32_t name = fieldOf(b, fmt::Passes, 0, fmt::pass_record::pixelProgram);
       // The name has 12 characters before the slash, so the slash is at 12, the P at 13 and the
       // digit at 14. Overwriting in place keeps the length and the terminator.
       b[stringByte(b, name) + 14] = '9';
     },
     "no pixel program pack2x2_tech/P9"},
    {"unknown vertex program",
     [](Blob& b) {
       const std::uint32_t name = fieldOf(b, fmt::Passes, 0, fmt::pass_record::vertexProgram);
       // Program names are matched with case: "common" exists, "Common" does not.
       b[stringByte(b, name)] = 'C';
     },
     "no vertex program Common"},
};

TEST_F(BlobTest, ConsistentButInvalidBlobsAreRejected) {
  // The patching itself leaves a good blob good.
  Blob resealed = blobCopy();
  fmt::seal(resealed.data(), resealed.size());
  // Proves that sealing alone does no harm, so each rejection in the loop comes from its patch.
  ASSERT_TRUE(create(resealed).effectMade);

  for (const Patch& patch : kPatches) {
    SCOPED_TRACE(patch.what);
    // A new copy for each patch keeps one damage from hiding another.
    Blob blob = blobCopy();
    patch.apply(blob);
    // Without this the stale checksum could be reported first, and the reason the patch expects
    // would not appear.
    fmt::seal(blob.data(), blob.size());
    expectRejected(create(blob), patch.reason);
  }
}

TEST_F(BlobTest, UnsupportedArgumentsAreRejected) {
  // Only its address matters: it is the non-null pointer for arguments that must be null.
  const int something = 0;
  struct Call {
    const char* what;
    std::function<HRESULT(ID3DXEffect**, ID3DXBuffer**)> run;
    bool givesEffect = true; // the call is handed the place for the effect
  };
  IDirect3DDevice9* dev = device.get();
  const Call calls[] = {
      {"no device",
       [](ID3DXEffect** e, ID3DXBuffer** b) {
         return D3DXCreateEffect(nullptr, effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, e, b);
       }},
      {"defines",
       [&](ID3DXEffect** e, ID3DXBuffer** b) {
         return D3DXCreateEffect(dev, effectBlob, effectBlobSize, &something, nullptr, 0, nullptr, e, b);
       }},
      {"include",
       [&](ID3DXEffect** e, ID3DXBuffer** b) {
         return D3DXCreateEffect(dev, effectBlob, effectBlobSize, nullptr, &something, 0, nullptr, e, b);
       }},
      {"flags",
       [&](ID3DXEffect** e, ID3DXBuffer** b) {
         return D3DXCreateEffect(dev, effectBlob, effectBlobSize, nullptr, nullptr, 1, nullptr, e, b);
       }},
      {"pool",
       [&](ID3DXEffect** e, ID3DXBuffer** b) {
         return D3DXCreateEffect(dev, effectBlob, effectBlobSize, nullptr, nullptr, 0, &something, e, b);
       }},
      {"nowhere to put the effect",
       [&](ID3DXEffect**, ID3DXBuffer** b) {
         return D3DXCreateEffect(dev, effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, nullptr, b);
       },
       false},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    const sw::test::LiveObjects before = sw::test::liveObjects();
    int notAnEffect = 0;
    // The pointer starts non-null and is never followed. It shows that a failing call clears the
    // caller's place instead of leaving it untouched.
    ID3DXEffect* effect = reinterpret_cast<ID3DXEffect*>(&notAnEffect); // must come back null
    Ref<ID3DXBuffer> errors;
    EXPECT_EQ(call.run(&effect, errors.out()), D3DERR_INVALIDCALL);
    // The call with nowhere to put the effect ignores the pointer it is given, so its old value
    // remains and says nothing.
    if (call.givesEffect) {
      EXPECT_EQ(effect, nullptr);
    }
    EXPECT_TRUE(errors);
    // The error buffer is a live object itself and has to go before the counts are compared.
    errors.reset();
    EXPECT_EQ(sw::test::liveObjects(), before);
    // Without an error buffer the failure is the same.
    EXPECT_EQ(call.run(&effect, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(sw::test::liveObjects(), before);
  }
}

TEST_F(BlobTest, InjectedCreationFaultFailsOnceAndHoldsNothing) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  // The counter is compared with its value here, not with zero, so earlier creations do not
  // matter.
  const int calls = sw::test::callCount(sw::test::Op::CreateEffect);
  sw::test::failNthCall(sw::test::Op::CreateEffect, 1);
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_TRUE(FAILED(D3DXCreateEffect(device.get(), effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, &effect,
                                      &errors)));
  EXPECT_EQ(effect, nullptr);
  // An injected fault gives no error text, unlike a rejected blob or argument.
  EXPECT_EQ(errors, nullptr);
  EXPECT_EQ(sw::test::liveObjects(), before);
  // The failing call is counted as well.
  EXPECT_EQ(sw::test::callCount(sw::test::Op::CreateEffect), calls + 1);

  // The fault was for one call only, so the same device and blob succeed on the next.
  EXPECT_TRUE(createEffect(device.get()));
}

} // namespace
} // namespace test
