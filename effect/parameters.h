// The effect's parameter layout as its programs read it: where each numeric
// parameter lives in the device's float registers, and which sampler stage
// each of the ten samplers occupies. The effect description (effect.cpp)
// declares the same layout by name for the host.
#pragma once

namespace fx {

// Float register of the first component of each numeric parameter.
namespace reg {
constexpr int texdim = 0;            // float4: width, height, 1/width, 1/height
constexpr int rtdim = 4;             // float4
constexpr int rangedim = 8;          // float4
constexpr int crop_screen = 12;      // float4: left, top, width, height
constexpr int motion_stable_pos = 16; // float2
constexpr int offset_range = 18;     // float
constexpr int deform_factor = 19;    // float
constexpr int g_fMotionThreshold = 20;
constexpr int g_fSSDThreshold = 21;
constexpr int g_CoefX = 22;
constexpr int g_CoefY = 23;
constexpr int gFlatDilation = 24;
constexpr int halfPI = 25;
constexpr int PI = 26;
constexpr int g_aGaussianWeight = 32; // 25 floats
constexpr int count = 57;
} // namespace reg

// Sampler stage of each sampler, in the effect's parameter order.
namespace sampler {
constexpr int texPoint = 0;       // tex0, point, clamp
constexpr int texPoint0 = 1;      // tex0, point, clamp
constexpr int texPoint1 = 2;      // tex1, point, clamp
constexpr int texPoint2 = 3;      // tex2, point, clamp
constexpr int texPoint3 = 4;      // tex3, point, clamp
constexpr int tex_show_point = 5; // tex_show, point with point mips, addressing left as is
constexpr int RGBSampler = 6;     // tex_show_rgb, point with point mips, addressing left as is
constexpr int texImg0 = 7;        // tex0, linear, clamp
constexpr int texImg1 = 8;        // tex1, linear, clamp
constexpr int texImg2 = 9;        // tex2, linear, clamp
constexpr int count = 10;
} // namespace sampler

} // namespace fx
