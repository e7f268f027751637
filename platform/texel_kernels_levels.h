// The vector forms of the row kernels, one fill function per instruction-set
// level; each lives in a file built with that level's compile flags.
#pragma once

#include "platform/texel_kernels.h"

namespace sw::levels {

#if defined(__x86_64__)
void fillSse41(TexelKernels& kernels);
void fillAvx2(TexelKernels& kernels);
void fillAvx512(TexelKernels& kernels);
#endif

} // namespace sw::levels
