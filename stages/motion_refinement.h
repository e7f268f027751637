/*
 * Refines searchStage5Tex into motionFieldTex by means of both packed images.
 */
#pragma once

#include "converter/StereoConv.h"

HRESULT refineMotionField(StereoConv& converter);
