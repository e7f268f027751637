// The pixel programs of each technique group. A program is named after the
// technique and pass that own it ("full_search/P0"); techniques that share a
// program refer to it under that one name.
#pragma once

#include <span>

#include "platform/program.h"

namespace fx {

std::span<const sw::PixelProgram> inputPreparationPrograms(); // input_preparation.cpp
std::span<const sw::PixelProgram> blockSearchPrograms();      // block_search.cpp
std::span<const sw::PixelProgram> motionFieldPrograms();      // motion_field.cpp
std::span<const sw::PixelProgram> viewSynthesisPrograms();    // view_synthesis.cpp
std::span<const sw::PixelProgram> compositionPrograms();      // composition.cpp
std::span<const sw::PixelProgram> displayPrograms();          // display.cpp
std::span<const sw::PixelProgram> synthesisVariantPrograms(); // synthesis_variants.cpp
std::span<const sw::PixelProgram> imageProcessingPrograms();  // image_processing.cpp

std::span<const sw::VertexProgram> vertexPrograms(); // vertex_stages.cpp: "common", "plain"

} // namespace fx
