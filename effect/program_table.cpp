/*
 * Looks programs up by name for the device: a linear scan over the effect's tables, comparing
 * whole names, with the first match winning and null for an unknown name.
 */
#include "effect/program_table.h"

#include "platform/program_store.h"

namespace sw {

const PixelProgram* findPixelProgram(std::string_view name) {
  using Group = std::span<const PixelProgram> (*)();
  static constexpr Group groups[] = {
      fx::inputPreparationPrograms, fx::blockSearchPrograms,      fx::motionFieldPrograms,
      fx::viewSynthesisPrograms,    fx::compositionPrograms,      fx::displayPrograms,
      fx::synthesisVariantPrograms, fx::imageProcessingPrograms,
  };
  // Entries are bound by reference, so the pointer returned is to the table's own entry, not a
  // loop copy.
  for (Group group : groups)
    for (const PixelProgram& program : group())
      if (name == program.name) return &program;
  return nullptr;
}

const VertexProgram* findVertexProgram(std::string_view name) {
  for (const VertexProgram& program : fx::vertexPrograms())
    if (name == program.name) return &program;
  return nullptr;
}

} // namespace sw
