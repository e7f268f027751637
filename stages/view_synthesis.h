/*
 * Renders view B, then view A, through one shared scratch texture.
 */
#pragma once

#include "converter/StereoConv.h"

void synthesizeViews(StereoConv& converter, IDirect3DTexture9* viewBSource, IDirect3DTexture9* currentFrame,
                     IDirect3DTexture9* viewA, IDirect3DTexture9* viewB);
