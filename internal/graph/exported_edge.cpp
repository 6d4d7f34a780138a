// The JSON form of a listed link, as the network export writes it.

#include "internal/graph/edge.hpp"

#include "internal/core/json_writer.hpp"

namespace korvane::graph {
namespace {

constexpr std::string_view kKeySource = "source";
constexpr std::string_view kKeyTarget = "target";
constexpr std::string_view kKeyKm = "km";
constexpr std::string_view kKeyMRC = "mrc";
constexpr std::string_view kKeyNRC = "nrc";
constexpr std::string_view kKeyType = "type";
constexpr std::string_view kKeyComment = "comment";
constexpr std::string_view kKeyIsRented = "is_rented";

}  // namespace

// Fields are written in call order, so the optional comment has to come between the type and the
// rental flag, before the object is closed.
void WriteJSON(core::JSONWriter& out, const ExportedEdge& edge) {
  out.BeginObject()
      .Field(kKeySource, edge.SourceStation)
      .Field(kKeyTarget, edge.TargetStation)
      .Field(kKeyKm, edge.Km)
      .Field(kKeyMRC, edge.MRC)
      .Field(kKeyNRC, edge.NRC)
      .Field(kKeyType, edge.EdgeType);
  // The chain is split here because an empty comment must leave out its key as well, not just its
  // value.
  if (!edge.Comment.empty()) {
    out.Field(kKeyComment, edge.Comment);
  }
  out.Field(kKeyIsRented, edge.IsRented).EndObject();
}

}  // namespace korvane::graph
