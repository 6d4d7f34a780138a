/*
 * Fills a GeometryList from parser events through the table in wireOps, then reads its front
 * geometry through firstShape. The area path writes that shape out with encodeShape; the node path
 * checks it in extractPointCoordinates, whose error becomes zeros in the Safe variant. Both rely
 * on what the capture noted while decoding, so coordinates are not parsed again.
 */
#include "internal/backend/cesar2/geometry.hpp"

#include "internal/core/json_writer.hpp"

namespace korvane::cesar2 {
namespace {

using detail::Kind;
using detail::Ops;
using detail::Scalar;
using detail::Slot;

// The shape of a list's first element, or nullptr.
const Shape* firstShape(const GeometryList& list) {
  if (list.items.empty() || !list.items.front().shape) {
    return nullptr;
  }
  return &*list.items.front().shape;
}

std::optional<std::string> encodeShape(const Shape& shape) {
  // No text for a too deep shape makes extractGeometryJSON go on to the regional list.
  if (shape.coordinates.too_deep) {
    return std::nullopt;
  }
  std::string out = "{\"type\":";
  core::AppendJSONString(out, shape.type);
  out += ",\"coordinates\":";
  // The captured text is already JSON and goes in unquoted; absent coordinates become null.
  out += shape.coordinates.text.empty() ? "null" : shape.coordinates.text;
  out += '}';
  return out;
}

}  // namespace

const Ops& GeometryList::wireOps() {
  static const Ops ops{
      .want = "an array or object",
      .scalar =
          [](void* t, Scalar& v) {
            static_cast<GeometryList*>(t)->items.clear();
            return v.kind == Kind::Null;
          },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        auto& list = static_cast<GeometryList*>(t)->items;
        // A repeated key replaces the earlier list instead of adding to it.
        list.clear();
        if (k == Kind::Array) {
          return detail::slotOf(list).ops->open(&list, k);
        }
        // One geometry object on its own: a list of one.
        return detail::slotOf(list.emplace_back()).ops->open(&list.back(), k);
      },
  };
  return ops;
}

models::RawJSON extractGeometryJSON(const GeometryList& local, const GeometryList& regional) {
  for (const GeometryList* list : {&local, &regional}) {
    if (const Shape* shape = firstShape(*list)) {
      if (auto text = encodeShape(*shape)) {
        return models::RawJSON{std::move(*text)};
      }
    }
  }
  return {};
}

core::Result<PointCoordinates> extractPointCoordinates(const Shape& shape) {
  if (shape.type != "Point") {
    return core::Fail(core::Errorf("shape type is {}, not Point", shape.type));
  }
  const auto& c = shape.coordinates;
  if (c.count < 2) {
    return core::Fail(core::Errorf("point has {} coordinates", c.count));
  }
  // The count alone is not enough: [[1,2],[3,4]] has two elements, but both are arrays.
  if (!c.first_is_number[0] || !c.first_is_number[1]) {
    return core::Fail(core::Error("point coordinates are not numbers"));
  }
  // The order is swapped here: [500000, 5700000] gives easting 500000 and northing 5700000.
  return PointCoordinates{.northing = c.first[1], .easting = c.first[0]};
}

PointCoordinates extractPointCoordinatesSafe(const GeometryList& local) {
  if (const Shape* shape = firstShape(local)) {
    if (auto point = extractPointCoordinates(*shape)) {
      return *point;
    }
  }
  return {};
}

}  // namespace korvane::cesar2
