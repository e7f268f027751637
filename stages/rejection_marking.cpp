// Placeholder until the stage's host sequence is written.
#include "stages/rejection_marking.h"

HRESULT markRejections(StereoConv&) { return D3D_OK; }
