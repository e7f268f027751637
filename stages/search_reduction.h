/*
 * Narrows the search costs pass by pass, stages 1 to 3 each reading the stage before.
 */
#pragma once

#include "converter/StereoConv.h"

HRESULT sumCells(StereoConv& converter);
HRESULT smoothCells(StereoConv& converter);
HRESULT chooseHorizontal(StereoConv& converter);
HRESULT reduceRows(StereoConv& converter, IDirect3DTexture9* source, IDirect3DTexture9* target);
