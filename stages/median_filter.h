/*
 * Filters motionFieldTex in place, with medianTexA and medianTexB as scratch.
 */
#pragma once

#include "converter/StereoConv.h"

HRESULT filterMotionField(StereoConv& converter);
