// Triangle rasterisation with Direct3D 9's conventions: clip x in [-1, 1]
// maps to screen X in [0, W] and clip y in [1, -1] to Y in [0, H]; pixel
// (i, j) is covered when its centre, the whole-number position (i, j), lies
// inside the triangle, where centres on an edge belong to the triangle only
// on its top and left edges, so triangles sharing an edge cover each pixel
// along it once. Attributes are interpolated in screen space in double
// precision, perspective-correct when the vertices' w differ.
#pragma once

#include <cstdint>

#include "platform/program.h"

namespace sw::detail {

// An attribute as a function of the screen position:
// value(X, Y) = origin + (nx * (X - x0) + ny * (Y - y0)) / det,
// with (x0, y0) the triangle's first vertex and det twice its signed area.
struct AttributePlane {
  double origin = 0;
  double nx = 0;
  double ny = 0;
};

struct TriangleEdge {
  enum Kind : std::uint8_t { Left, Right, Top, Bottom };
  // Endpoints in a canonical order (upper first, or left first when
  // horizontal), so that two triangles sharing the edge compute the same
  // crossing for every row.
  double ax = 0, ay = 0, dx = 0, dy = 0;
  Kind kind = Left;
};

struct Triangle {
  int firstRow = 0; // rows the triangle may cover, inside the target
  int lastRow = -1;
  TriangleEdge edges[3];
  double x0 = 0, y0 = 0, det = 1;
  bool perspective = false; // u, v hold u/w, v/w and q holds 1/w
  AttributePlane u, v, q;
};

// Sets up the triangle a, b, c for a width x height target. False when it
// cannot cover a pixel: degenerate, outside the rows of the target, behind
// the viewer (w <= 0) or beyond the guard band (the device does not clip).
bool setupTriangle(const Vertex& a, const Vertex& b, const Vertex& c, int width, int height, Triangle& out);

// The pixels x0 <= x < x1 of row y the triangle covers, inside the target.
bool coverRow(const Triangle& triangle, int y, int width, int& x0, int& x1);

// Whether two affine triangles interpolate the same planes, so that spans
// of one may run on into the other.
bool samePlanes(const Triangle& first, const Triangle& second, int width, int height);

// Pixels x0 <= x < x1 of row y of an affine triangle as one span.
Span affineSpan(const Triangle& triangle, int y, int x0, int x1);
// Pixel (x, y) of a perspective triangle as a one-pixel span.
Span perspectivePixel(const Triangle& triangle, int y, int x);

} // namespace sw::detail
