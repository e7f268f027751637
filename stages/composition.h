/*
 * Joins two views into composedTex, as red/cyan or side by side.
 */
#pragma once

#include "converter/StereoConv.h"

void composeRedCyan(StereoConv& converter, IDirect3DTexture9* first, IDirect3DTexture9* second);
void composeSideBySide(StereoConv& converter, IDirect3DTexture9* first, IDirect3DTexture9* second);
