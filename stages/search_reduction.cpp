// Placeholder until the stage's host sequence is written.
#include "stages/search_reduction.h"

HRESULT sumCells(StereoConv&) { return D3D_OK; }
HRESULT smoothCells(StereoConv&) { return D3D_OK; }
HRESULT chooseHorizontal(StereoConv&) { return D3D_OK; }
HRESULT reduceRows(StereoConv&, IDirect3DTexture9*, IDirect3DTexture9*) { return D3D_OK; }
