// Placeholder until the stage's host sequence is written.
#include "stages/composition.h"

void composeRedCyan(StereoConv&, IDirect3DTexture9*, IDirect3DTexture9*) {}
void composeSideBySide(StereoConv&, IDirect3DTexture9*, IDirect3DTexture9*) {}
