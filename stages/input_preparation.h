/*
 * Uploads a frame and derives its frame, analysis and packed textures in turn.
 */
#pragma once

#include "converter/StereoConv.h"
#include "pipeline/frame_image.h"

bool prepareInput(StereoConv& converter, const FrameImage& image);
bool prepareFrame(StereoConv& converter, const FrameImage& image, IDirect3DTexture9* frame,
                  IDirect3DTexture9* analysis, IDirect3DTexture9* packed);
