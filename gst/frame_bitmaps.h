// Video frames and the converter's packed bitmaps. A GstVideoFrame holds BGR
// rows top-down, each `stride` bytes apart; the converter wants a 40-byte
// BITMAPINFOHEADER, then the rows bottom-up and exactly width * 3 bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gst/video/video.h>

namespace stereoconv_gst {

inline constexpr std::size_t kBitmapHeaderBytes = 40;

// Sizes `bitmap` for a width x height picture, reusing its storage, and writes
// the header of a 24-bit bitmap; the pixels are left as they were.
void prepareBitmap(std::vector<std::uint8_t>& bitmap, int width, int height);

// The picture of a BGR frame into a bitmap of the frame's size.
void packFrame(const GstVideoFrame& frame, std::vector<std::uint8_t>& bitmap);

// The pixels of a bitmap prepared for the frame's size into the BGR frame.
void unpackFrame(const std::vector<std::uint8_t>& bitmap, GstVideoFrame& frame);

} // namespace stereoconv_gst
