// Placeholder until the stage's host sequence is written.
#include "stages/motion_refinement.h"

HRESULT refineMotionField(StereoConv&) { return D3D_OK; }
