// The network-import command: the operator's station network (stations and
// priced links) from the network-graph JSON file.
//
// The document is one object with "nodes" and "edges" arrays. A member that is
// missing or null reads as empty text, false or 0; a member of another JSON type
// fails the whole import; other members are ignored.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/sync/app.hpp"
#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"

namespace korvane::synccmd {
namespace {

using nlohmann::json;

// A member of the wrong type, named by where it sits ("nodes[2].lat").
struct WrongType {
  // The finished text for the user. The type has no std::exception base, so decodeGraph needs a
  // handler of its own for it, and turns it into an Error there.
  std::string message;
};

std::string typeName(const json& v) { return v.type_name(); }

// A null pointer stands for both missing and null, which is how the readers below give one default
// for the two. Otherwise the result points into `object` and lives as long as that does.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const json& object, const char* key, const std::string& where) {
  const json* v = member(object, key);
  if (v == nullptr) return "";
  if (!v->is_string()) throw WrongType{fmt::format("{}.{}: want a string, got {}", where, key, typeName(*v))};
  return v->get<std::string>();
}

bool flag(const json& object, const char* key, const std::string& where) {
  const json* v = member(object, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) throw WrongType{fmt::format("{}.{}: want a boolean, got {}", where, key, typeName(*v))};
  return v->get<bool>();
}

// Integers and fractions both pass, so `"km": 12` reads as 12.0, while `"km": "12"` is refused. A
// missing number cannot be told from a written 0 afterwards.
double number(const json& object, const char* key, const std::string& where) {
  const json* v = member(object, key);
  if (v == nullptr) return 0;
  if (!v->is_number()) throw WrongType{fmt::format("{}.{}: want a number, got {}", where, key, typeName(*v))};
  return v->get<double>();
}

// The objects of the array `key` of the document; none when missing or null.
std::vector<const json*> objects(const json& doc, const char* key) {
  // These point into the document, which must outlive the list and stay unchanged meanwhile.
  std::vector<const json*> out;
  const json* list = member(doc, key);
  if (list == nullptr) return out;
  if (!list->is_array()) throw WrongType{fmt::format("{}: want an array, got {}", key, typeName(*list))};
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    if (item.is_null()) {
      // Like a missing member: an element of zero values.
      static const json kEmpty = json::object();
      // The shared empty object is static because its address leaves this function. Adding it
      // instead of skipping the null keeps positions equal to those in the file, so "nodes[2]" in
      // a message is the third element there.
      out.push_back(&kEmpty);
      continue;
    }
    if (!item.is_object()) {
      throw WrongType{fmt::format("{}[{}]: want an object, got {}", key, i, typeName(item))};
    }
    out.push_back(&item);
  }
  return out;
}

struct Graph {
  std::vector<storage::NetworkNodeImport> nodes;
  std::vector<storage::NetworkEdgeImport> edges;
};

// Works in two stages, parsing and then conversion, and gives either the complete graph or an
// error. One wrong member therefore stops the import before storage is called. Only JSON types are
// checked here; station ids pass on as read.
core::Result<Graph> decodeGraph(const std::string& bytes) {
  // Declared outside the try block because the second stage holds pointers into it.
  json doc;
  try {
    // Refused while parsing, before the tree can nest without limit.
    doc = json::parse(core::MendJSONText(bytes).Text(), [](int depth, json::parse_event_t, json&) {
      // The parser calls this on its events as it goes. Throwing leaves json::parse at once;
      // returning true keeps the value, where false would discard it.
      if (depth > core::kMaxJSONDepth) {
        throw WrongType{fmt::format("the document nests deeper than {} levels", core::kMaxJSONDepth)};
      }
      return true;
    });
  } catch (const WrongType& w) {
    return core::Fail(core::Error(w.message));
  } catch (const json::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  Graph g;
  // A document that is just `null` counts as an empty graph, and the import then runs with two
  // empty lists.
  if (doc.is_null()) {
    return g;
  }
  try {
    // `[]` or `5` is valid JSON and gets past the parser, so the outermost type is checked here.
    if (!doc.is_object()) {
      throw WrongType{fmt::format("the document: want an object, got {}", typeName(doc))};
    }
    const auto nodes = objects(doc, "nodes");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const json& n = *nodes[i];
      const std::string where = fmt::format("nodes[{}]", i);
      // The initialisers run in the order written, so of several wrong members in one node the
      // first in this order is reported: with both `id` and `lat` wrong in the third node, the
      // message names "nodes[2].id".
      g.nodes.push_back({.StationID = text(n, "id", where),
                         .HasPresence = flag(n, "presence", where),
                         .NodeType = text(n, "node_type", where),
                         .ParentStationID = text(n, "parent_node", where),
                         .Lat = number(n, "lat", where),
                         .Lon = number(n, "lon", where)});
    }
    // Edges are read after all nodes, so a mistake in both lists is reported for the node.
    const auto edges = objects(doc, "edges");
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const json& e = *edges[i];
      const std::string where = fmt::format("edges[{}]", i);
      g.edges.push_back({.SourceStation = text(e, "source", where),
                         .TargetStation = text(e, "target", where),
                         .Km = number(e, "km", where),
                         .MRC = number(e, "mrc", where),
                         .NRC = number(e, "nrc", where),
                         .EdgeType = text(e, "edge_type", where),
                         .Comment = text(e, "comment", where),
                         .IsRented = flag(e, "is_rented", where)});
    }
  } catch (const WrongType& w) {
    return core::Fail(core::Error(w.message));
  }
  return g;
}

}  // namespace

int runNetworkImport(App& app) {
  const std::string& path = app.options.file;
  if (path.empty()) {
    // Only this command's own form is shown, not the full usage, and the status is 1, not the 2 of
    // a refused flag.
    app.program.err << "Usage: korvane-sync network-import -file graph_data.json\n";
    return kExitFailure;
  }
  // Binary mode hands the parser the bytes as they are in the file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // Failing to open and failing to read share this exit and its "read" wording.
  if (!in || !(bytes << in.rdbuf())) {
    return importFatal(app, fmt::format("Read graph file: read {}: {}", path, std::strerror(errno)));
  }
  auto graph = decodeGraph(bytes.str());
  if (!graph) {
    return importFatal(app, fmt::format("Parse graph JSON: {}", graph.error().Message()));
  }
  // The context is a plain background one with no cancel of its own, so nothing in this command
  // cuts the import short. Both lists go in one call.
  auto result = app.storage.ImportNetworkGraph(core::Context::Background(), graph->nodes, graph->edges);
  if (!result) {
    return importFatal(app, fmt::format("Import failed: {}", result.error().Message()));
  }
  // The counts are those storage returns, not the lengths of the two lists. This line goes to
  // standard output, while the usage hint goes to the error stream.
  app.program.out << fmt::format("Imported {} nodes, {} edges\n", result->NodesUpserted, result->EdgesUpserted);
  app.program.out.flush();
  return 0;
}

}  // namespace korvane::synccmd
