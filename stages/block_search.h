/*
 * Scores the previous against the current packed image into searchStage0Tex.
 */
#pragma once

#include "converter/StereoConv.h"

HRESULT searchBlocks(StereoConv& converter);
