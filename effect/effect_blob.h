// The compiled effect the converter carries in its read-only data: the
// bytes D3DXCreateEffect reads, produced at compile time from the effect's
// declaration (effect.cpp).
#pragma once

extern const unsigned char* const effectBlob;
extern const unsigned int effectBlobSize;
