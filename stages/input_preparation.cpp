// Placeholder until the stage's host sequence is written.
#include "stages/input_preparation.h"

bool prepareInput(StereoConv&, const FrameImage&) { return true; }
bool prepareFrame(StereoConv&, const FrameImage&, IDirect3DTexture9*, IDirect3DTexture9*, IDirect3DTexture9*) { return true; }
