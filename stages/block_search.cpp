// Placeholder until the stage's host sequence is written.
#include "stages/block_search.h"

HRESULT searchBlocks(StereoConv&) { return D3D_OK; }
