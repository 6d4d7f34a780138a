#pragma once
// CESAR2's geometry records as they arrive on the wire, and the two ways the
// mappings read them: an area's shape re-encoded as compact JSON, and a node's
// point position.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/backend/cesar2/json_stream.hpp"
#include "internal/core/error.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::cesar2 {

// A shape kind ("Point", "Polygon", ...) and its coordinates, kept as the compact
// JSON of whatever they held.
struct Shape {
  std::string type;
  detail::CapturedJSON coordinates;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("type", r.type);
    v("coordinates", r.coordinates);
  }
  bool operator==(const Shape&) const = default;
};

struct Geometry {
  std::int32_t dp_ctype = 0;
  std::optional<Shape> shape;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dp_ctype", r.dp_ctype);
    v("shape", r.shape);
  }
  bool operator==(const Geometry&) const = default;
};

// A list of geometries. CESAR2 sends either an array of geometry objects or one
// geometry object alone; null is an empty list, and any other kind fails the answer.
struct GeometryList {
  std::vector<Geometry> items;

  static const detail::Ops& wireOps();
  bool operator==(const GeometryList&) const = default;
};

// The first shape of the local list, else of the regional one, as compact JSON
// {"type":...,"coordinates":...}; empty when neither first element has a shape.
// Only the first element of each list is looked at.
models::RawJSON extractGeometryJSON(const GeometryList& local, const GeometryList& regional);

struct PointCoordinates {
  double northing = 0;
  double easting = 0;
};

// A "Point" with at least two coordinates, the first two numbers: CESAR2 lists
// (easting, northing); the values are copied unconverted. Anything else is an error.
[[nodiscard]] core::Result<PointCoordinates> extractPointCoordinates(const Shape& shape);

// extractPointCoordinates of the first local geometry; zeros when there is none or
// it is not a usable point.
PointCoordinates extractPointCoordinatesSafe(const GeometryList& local);

}  // namespace korvane::cesar2
