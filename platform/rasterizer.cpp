/*
 * Turns triangles into runs of pixels on a row, with the texture coordinates those pixels receive.
 * setupTriangle projects three vertices to the screen, sorts the edges into kinds and builds the
 * attribute planes; its Triangle is complete only when it returns true. The later functions read
 * that Triangle without changing it: coverRow finds a row's pixels, then affineSpan or
 * perspectivePixel evaluates the planes there, depending on Triangle::perspective. No state is
 * kept between calls.
 */
#include "platform/rasterizer.h"

#include <algorithm>
#include <cmath>

namespace sw::detail {
namespace {

// Screen positions beyond this are not rasterised: without clipping, the
// crossings of far-away edges would lose the precision the edge rule needs.
constexpr double kGuardBand = 1e12;
// Relative difference below which two planes count as the same.
constexpr double kPlaneTolerance = 1e-12;

struct ScreenPoint {
  double x, y, w, u, v;
};

// The tests are written so that NaN fails them as well. At width 640, x / w of -1, 0 and 1 lands
// on 0, 320 and 640.
bool toScreen(const Vertex& vertex, int width, int height, ScreenPoint& out) {
  if (!(vertex.w > 0) || !std::isfinite(vertex.w)) return false;
  out.x = (vertex.x / vertex.w + 1.0) * 0.5 * width;
  out.y = (1.0 - vertex.y / vertex.w) * 0.5 * height;
  out.w = vertex.w;
  out.u = vertex.u;
  out.v = vertex.v;
  return std::fabs(out.x) <= kGuardBand && std::fabs(out.y) <= kGuardBand && std::isfinite(out.u) &&
         std::isfinite(out.v);
}

TriangleEdge makeEdge(const ScreenPoint& p, const ScreenPoint& q, const ScreenPoint& third) {
  const bool pFirst = p.y < q.y || (p.y == q.y && p.x < q.x);
  const ScreenPoint& a = pFirst ? p : q;
  const ScreenPoint& b = pFirst ? q : p;
  TriangleEdge edge;
  edge.ax = a.x;
  edge.ay = a.y;
  edge.dx = b.x - a.x;
  edge.dy = b.y - a.y;
  if (edge.dy == 0) {
    // third.y cannot equal a.y here, because setupTriangle has already rejected a zero
    // determinant.
    edge.kind = third.y > a.y ? TriangleEdge::Top : TriangleEdge::Bottom;
  } else {
    // With a above b (screen y grows downwards), a negative cross product
    // puts the third vertex to the right: the edge bounds the triangle on
    // its left.
    const double cross = edge.dx * (third.y - a.y) - edge.dy * (third.x - a.x);
    // For a = (0, 0), b = (0, 4) and third = (4, 0), cross is 0 * 0 - 4 * 4 = -16, so the edge is
    // Left. The winding of the triangle plays no part.
    edge.kind = cross < 0 ? TriangleEdge::Left : TriangleEdge::Right;
  }
  return edge;
}

// Solves for the plane through three values by Cramer's rule but leaves nx and ny undivided by
// det; users must divide by the det of the same triangle.
AttributePlane makePlane(const ScreenPoint (&p)[3], double a0, double a1, double a2) {
  AttributePlane plane;
  plane.origin = a0;
  plane.nx = (a1 - a0) * (p[2].y - p[0].y) - (a2 - a0) * (p[1].y - p[0].y);
  plane.ny = (p[1].x - p[0].x) * (a2 - a0) - (p[2].x - p[0].x) * (a1 - a0);
  return plane;
}

double valueAt(const Triangle& t, const AttributePlane& plane, double x, double y) {
  // One division of the combined numerator keeps values exact where they
  // can be: the full-screen quad gives exactly j / H on row j.
  return plane.origin + (plane.nx * (x - t.x0) + plane.ny * (y - t.y0)) / t.det;
}

// The first pixel centre at or after x, limited to 0 .. width.
int ceilWithin(double x, int width) {
  // Also takes NaN. Settling both ends before the cast keeps huge crossings out of the int
  // conversion.
  if (!(x > 0)) return 0;
  if (x >= width) return width;
  return static_cast<int>(std::ceil(x));
}

bool closeEnough(double a, double b, double scale) { return std::fabs(a - b) <= kPlaneTolerance * scale; }

bool samePlane(const Triangle& s, const AttributePlane& p, const Triangle& t, const AttributePlane& q,
               int width, int height) {
  // The triangles may differ in first vertex, area and winding, so both planes are reduced to true
  // slopes and a value at (0, 0) before comparing.
  const double sx = p.nx / s.det, sy = p.ny / s.det, tx = q.nx / t.det, ty = q.ny / t.det;
  const double sAtOrigin = p.origin - sx * s.x0 - sy * s.y0;
  const double tAtOrigin = q.origin - tx * t.x0 - ty * t.y0;
  // Compare on the scale of the values the plane takes over the target.
  const double scale = 1 + std::fabs(sAtOrigin) + std::fabs(sx) * width + std::fabs(sy) * height;
  return closeEnough(sAtOrigin, tAtOrigin, scale) && closeEnough(sx * width, tx * width, scale) &&
         closeEnough(sy * height, ty * height, scale);
}

} // namespace

bool setupTriangle(const Vertex& a, const Vertex& b, const Vertex& c, int width, int height, Triangle& out) {
  ScreenPoint p[3];
  if (!toScreen(a, width, height, p[0]) || !toScreen(b, width, height, p[1]) || !toScreen(c, width, height, p[2]))
    return false;
  const double det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
  // Either sign passes, so both windings are set up.
  if (det == 0 || !std::isfinite(det)) return false;

  const double minY = std::min({p[0].y, p[1].y, p[2].y});
  const double maxY = std::max({p[0].y, p[1].y, p[2].y});
  // Clamping in double comes first, since guard-band positions exceed an int. A triangle between y
  // = 2.3 and 2.8 gets rows 3 to 2 and is rejected as empty.
  out.firstRow = minY <= 0 ? 0 : static_cast<int>(std::min(std::ceil(minY), static_cast<double>(height)));
  out.lastRow = maxY >= height ? height - 1 : maxY < 0 ? -1 : static_cast<int>(std::floor(maxY));
  if (out.firstRow > out.lastRow) return false;

  out.edges[0] = makeEdge(p[0], p[1], p[2]);
  out.edges[1] = makeEdge(p[1], p[2], p[0]);
  out.edges[2] = makeEdge(p[2], p[0], p[1]);
  out.x0 = p[0].x;
  out.y0 = p[0].y;
  out.det = det;
  out.perspective = !(p[0].w == p[1].w && p[1].w == p[2].w);
  if (out.perspective) {
    // Only u / w, v / w and 1 / w are linear on the screen; perspectivePixel divides them again.
    out.u = makePlane(p, p[0].u / p[0].w, p[1].u / p[1].w, p[2].u / p[2].w);
    out.v = makePlane(p, p[0].v / p[0].w, p[1].v / p[1].w, p[2].v / p[2].w);
    out.q = makePlane(p, 1 / p[0].w, 1 / p[1].w, 1 / p[2].w);
  } else {
    out.u = makePlane(p, p[0].u, p[1].u, p[2].u);
    out.v = makePlane(p, p[0].v, p[1].v, p[2].v);
    out.q = {};
  }
  return true;
}

// Intersects the edges' half-planes. For (0, 0), (4, 0), (0, 4), row 1 gives 0 from the left edge
// and 4 - 4 / 4 = 3 from the right: pixels 0 to 2. A horizontal edge that rejects the row leaves
// x0 and x1 unset.
bool coverRow(const Triangle& triangle, int y, int width, int& x0, int& x1) {
  int first = 0, end = width;
  const double row = y;
  for (const TriangleEdge& edge : triangle.edges) {
    switch (edge.kind) {
      case TriangleEdge::Top:
        if (row < edge.ay) return false;
        break;
      case TriangleEdge::Bottom:
        if (row >= edge.ay) return false;
        break;
      case TriangleEdge::Left:
        first = std::max(first, ceilWithin(edge.ax + (row - edge.ay) * edge.dx / edge.dy, width));
        break;
      case TriangleEdge::Right:
        end = std::min(end, ceilWithin(edge.ax + (row - edge.ay) * edge.dx / edge.dy, width));
        break;
    }
  }
  x0 = first;
  x1 = end;
  return first < end;
}

bool samePlanes(const Triangle& first, const Triangle& second, int width, int height) {
  return !first.perspective && !second.perspective &&
         samePlane(first, first.u, second, second.u, width, height) &&
         samePlane(first, first.v, second, second.v, width, height);
}

Span affineSpan(const Triangle& triangle, int y, int x0, int x1) {
  Span span;
  span.y = y;
  span.x0 = x0;
  span.x1 = x1;
  span.u0 = valueAt(triangle, triangle.u, x0, y);
  span.v0 = valueAt(triangle, triangle.v, x0, y);
  span.du = triangle.u.nx / triangle.det;
  span.dv = triangle.v.nx / triangle.det;
  return span;
}

// Leaves du and dv at 0: the quotient does not change evenly along a row, so each pixel needs its
// own span.
Span perspectivePixel(const Triangle& triangle, int y, int x) {
  const double q = valueAt(triangle, triangle.q, x, y);
  Span span;
  span.y = y;
  span.x0 = x;
  span.x1 = x + 1;
  span.u0 = valueAt(triangle, triangle.u, x, y) / q;
  span.v0 = valueAt(triangle, triangle.v, x, y) / q;
  return span;
}

} // namespace sw::detail
