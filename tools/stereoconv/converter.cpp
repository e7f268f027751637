/*
 * Ties one library handle to an object's lifetime, begun in the constructor, applied once per
 * frame and ended in the destructor.
 */
#include "tools/stereoconv/converter.h"

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {

LibraryConverter::LibraryConverter(int outputMode, int fieldMode, unsigned int depthPercent, const CpuSet& cpus) {
  const ScopedAffinity affinity(cpus);
  if (!roVI3D_ApplyBegin(&converter_, outputMode, fieldMode, depthPercent))
    throw ToolError("converter", "cannot be created (roVI3D_ApplyBegin failed)");
}

LibraryConverter::~LibraryConverter() { roVI3D_ApplyEnd(converter_); }

bool LibraryConverter::convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) {
  // The library takes the address of the image pointer, hence the local variable.
  void* const outputImage = output.data();
  return roVI3D_Apply(converter_, input.data(), &outputImage) != 0;
}

} // namespace stereoconv
