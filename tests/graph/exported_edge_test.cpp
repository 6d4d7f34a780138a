// The JSON form of a listed link.

#include "internal/graph/edge.hpp"

#include <gtest/gtest.h>

#include "internal/core/json_writer.hpp"

namespace korvane::graph {
namespace {

TEST(ExportedEdgeTest, JSON) {
  struct Case {
    const char* name;
    ExportedEdge edge;
    const char* want;
  };
  const Case cases[] = {
      {"without comment",
       {"A", "B", 1.5, 100, 0, "fiber", "", false},
       R"({"source":"A","target":"B","km":1.5,"mrc":100,"nrc":0,"type":"fiber","is_rented":false})"},
      {"with comment",
       {"A<1>", "B", 0.25, 12.5, 3000, "", "needs \"splice\"", true},
       R"({"source":"A\u003c1\u003e","target":"B","km":0.25,"mrc":12.5,"nrc":3000,"type":"",)"
       R"("comment":"needs \"splice\"","is_rented":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each case, so the buffer holds one edge only.
    core::JSONWriter out;
    WriteJSON(out, c.edge);
    EXPECT_EQ(out.Buffer(), c.want);
  }
}

}  // namespace
}  // namespace korvane::graph
