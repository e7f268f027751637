/*
 * Fills rejectionTex from motionFieldTex, which must already hold the filtered field.
 */
#pragma once

#include "converter/StereoConv.h"

HRESULT markRejections(StereoConv& converter);
