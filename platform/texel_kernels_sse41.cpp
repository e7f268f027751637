// The row kernels at 4 pixels per step, built with this level's flags.
#include "platform/texel_kernels_levels.h"

#if defined(__x86_64__)
#include "platform/texel_kernels_body.h"

void sw::levels::fillSse41(TexelKernels& kernels) { fillVectorForms(kernels); }
#endif
