// Placeholder until the stage's host sequence is written.
#include "stages/median_filter.h"

HRESULT filterMotionField(StereoConv&) { return D3D_OK; }
