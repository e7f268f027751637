// Placeholder until the stage's host sequence is written.
#include "stages/view_synthesis.h"

void synthesizeViews(StereoConv&, IDirect3DTexture9*, IDirect3DTexture9*, IDirect3DTexture9*, IDirect3DTexture9*) {}
