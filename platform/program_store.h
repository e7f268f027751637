// The programs this build's device can run, found by the names a compiled
// effect gives them. The effect library supplies the store
// (effect/program_table.cpp), as a driver supplies its instruction set.
#pragma once

#include <string_view>

#include "platform/program.h"

namespace sw {

const PixelProgram* findPixelProgram(std::string_view name);   // null if unknown
const VertexProgram* findVertexProgram(std::string_view name); // null if unknown

} // namespace sw
