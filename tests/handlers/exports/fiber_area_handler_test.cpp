// The fibre-area endpoints over the real database: parameter checks and the two
// coordinate systems, the repeatable filters, what each radius selects, and the
// stream whole and cut short.
#include "internal/server/handlers/exports/fiber_area_handler.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/handlers/exports/export_test_support.hpp"
#include "tests/handlers/storage_suite.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testsupport::ExecSQL;

// The pairs stay in a list, so a name may occur more than once, which the repeatable source and
// area_type filters need.
Request areaQuery(std::vector<std::pair<std::string, std::string>> q) {
  Request r;
  r.query = std::move(q);
  return r;
}

// A current area covering the box, named after its id.
std::string fiberAreaSQL(const std::string& id, const std::string& source, const std::string& type, double lon1,
                         double lat1, double lon2, double lat2, const std::string& properties = "{}") {
  // ST_MakeEnvelope takes x before y, so longitude comes first here although the requests name lat
  // first.
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry) VALUES ('{}', 'p', '{}', '{}', 'Area {}', 'h', '{}',"
      " now(), true, now(), now(), ST_MakeEnvelope({}, {}, {}, {}, 4326));",
      source, id, type, id, properties, lon1, lat1, lon2, lat2);
}

// Around the SWEREF 99 TM point N 6580822, E 674032 (about 59.3302 N, 18.0592 E).
const std::string kStockholm =
    fiberAreaSQL("sthlm", "telia_twf", "fixed_price", 18.05, 59.32, 18.07, 59.34, R"({"tillhorand": "ST1"})");
// Starts 0.01 degrees east of the edge of `kStockholm`, about 570 metres at this latitude, so a
// point in the first box reaches this one only with a radius.
const std::string kNearby = fiberAreaSQL("near", "cesar2", "dark_fiber", 18.08, 59.32, 18.09, 59.34);
// The same box as `kStockholm` with another source and type, so a filter is what tells the two
// apart.
const std::string kFMO = fiberAreaSQL("fmo", "telia_fmo", "fmo", 18.05, 59.32, 18.07, 59.34);
// Hundreds of kilometres to the south-west, out of reach of the small radii used below.
const std::string kFar = fiberAreaSQL("far", "cesar2", "dark_fiber", 13.0, 55.6, 13.01, 55.61);

class FiberAreaHandlerTest : public testing::StorageSuite {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"fiber_areas"});
    handler_ = std::make_unique<FiberAreaHandler>(*storage_, plain_.Logger());
  }

  struct Answer {
    int status = 0;
    json body;
  };
  Answer lookup(std::vector<std::pair<std::string, std::string>> q) {
    Request r = areaQuery(std::move(q));
    const Response res = handler_->LookupAreas(r);
    // Refusals carry a JSON body too, so the text is parsed whatever the status.
    return {res.status, json::parse(res.body)};
  }
  // Keeps the order of the answer, which lets tests check nearest first. Tests that do not care
  // about order sort the result.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a["provider_area_id"]);
    return out;
  }

  testsupport::LogCapture logs_;
  testing::PlainLines plain_;
  // Declared after `plain_` so that it is destroyed first, since its logger points into `plain_`.
  std::unique_ptr<FiberAreaHandler> handler_;
};

TEST_F(FiberAreaHandlerTest, ParametersAndCoordinateSystems) {
  ExecSQL(kStockholm + kNearby + kFar);
  // Missing values are reported one at a time, lat before lon. "NaN" is refused although many
  // number parsers accept it, "1,5" is not read as 1, and a leading plus is allowed. With crs
  // 3006, lat carries the northing and lon the easting, so 59.3 fails the range check. The two 200
  // cases without a radius give the same place in both systems and find the same area.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> query;
    int status;
    std::string message;  // the 400 text, or for 200 the areas found joined by ","
  } cases[] = {
      {"nothing", {}, 400, "lat is required"},
      {"lat only", {{"lat", "59.33"}}, 400, "lon is required"},
      {"lat abc", {{"lat", "abc"}, {"lon", "18"}}, 400, "lat: must be a valid number"},
      {"lat NaN", {{"lat", "NaN"}, {"lon", "18"}}, 400, "lat: must be a valid number"},
      {"lon 1,5", {{"lat", "59"}, {"lon", "1,5"}}, 400, "lon: must be a valid number"},
      {"radius -1", {{"lat", "59"}, {"lon", "18"}, {"radius", "-1"}}, 400, "radius: must be >= 0"},
      {"radius 1.5", {{"lat", "59"}, {"lon", "18"}, {"radius", "1.5"}}, 400, "radius: must be a valid integer"},
      {"crs abc", {{"lat", "59"}, {"lon", "18"}, {"crs", "abc"}}, 400, "crs: must be a valid integer"},
      {"crs 3857", {{"lat", "59"}, {"lon", "18"}, {"crs", "3857"}}, 400, "crs: must be 4326 or 3006"},
      {"radius checked before crs",
       {{"lat", "59"}, {"lon", "18"}, {"crs", "1"}, {"radius", "x"}},
       400,
       "radius: must be a valid integer"},
      {"crs 3006 with degrees",
       {{"lat", "59.3"}, {"lon", "18.06"}, {"crs", "3006"}},
       400,
       "coordinate conversion failed: northing out of Swedish range: 59.300000 (expected 6100000-7700000)"},
      {"crs 4326", {{"lat", "59.3302"}, {"lon", "+18.0592"}, {"crs", "4326"}}, 200, "sthlm"},
      {"crs 3006", {{"lat", "6580822"}, {"lon", "674032"}, {"crs", "3006"}}, 200, "sthlm"},
      {"crs 3006 with a radius",
       {{"lat", "6580822"}, {"lon", "674032"}, {"crs", "3006"}, {"radius", "2000"}},
       200,
       "sthlm,near"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = lookup(c.query);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status == 400) {
      // The whole body is compared, so a refusal must not carry a data or meta key.
      EXPECT_EQ(a.body, json({{"success", false}, {"error", {{"code", "API_ERROR"}, {"message", c.message}}}}));
      continue;
    }
    std::string found;
    // Joined in the order of the answer, so "sthlm,near" also checks that the area holding the
    // point comes before the one about 1.2 km away.
    for (const auto& id : ids(a.body["data"])) found += (found.empty() ? "" : ",") + id;
    EXPECT_EQ(found, c.message);
  }
}

TEST_F(FiberAreaHandlerTest, RepeatableSourceAndAreaType) {
  ExecSQL(kStockholm + kNearby + kFMO + kFar);
  // A radius of 500000 selects areas wherever the point is, as WhatEachRadiusSelects shows, so
  // what narrows the answer here is the filters.
  const std::vector<std::pair<std::string, std::string>> everywhere = {
      {"lat", "59"}, {"lon", "18"}, {"radius", "500000"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto q = everywhere;
    q.insert(q.end(), more.begin(), more.end());
    auto found = ids(lookup(q).body["data"]);
    // Sorted because the filters are under test here, not the order by distance.
    std::sort(found.begin(), found.end());
    return found;
  };
  // Values of one filter widen the result: either source will do.
  EXPECT_EQ(with({{"source", "telia_twf"}, {"source", "cesar2"}}), (std::vector<std::string>{"far", "near", "sthlm"}));
  EXPECT_EQ(with({{"source", "telia_fmo"}}), (std::vector<std::string>{"fmo"}));
  EXPECT_EQ(with({{"area_type", "fmo"}, {"area_type", "fixed_price"}}), (std::vector<std::string>{"fmo", "sthlm"}));
  // Different filters narrow it together. The cesar2 areas are dark_fiber, so none is also
  // fixed_price and the list is empty.
  EXPECT_EQ(with({{"source", "cesar2"}, {"area_type", "fixed_price"}}), std::vector<std::string>{});
}

TEST_F(FiberAreaHandlerTest, WhatEachRadiusSelects) {
  ExecSQL(kStockholm + kNearby + kFar);

  // The lookup is not paged: page_size repeats the number of rows found, 0 here and 1 below, and
  // total_pages is 1 even with no rows.
  const Answer none = lookup({{"lat", "60"}, {"lon", "15"}});
  EXPECT_EQ(none.body, json::parse(R"({"success": true, "data": [],
      "meta": {"total": 0, "page": 1, "page_size": 0, "total_pages": 1}, "errors": null})"));

  // Radius 0 asks for areas that contain the point. No distance is measured then, so the key is
  // there with null as its value.
  const Answer inside = lookup({{"lat", "59.33"}, {"lon", "18.06"}, {"radius", "0"}});
  ASSERT_EQ(inside.body["data"].size(), 1u);
  const json& area = inside.body["data"][0];
  EXPECT_EQ(area["source"], "telia_twf");
  EXPECT_EQ(area["area_type"], "fixed_price");
  EXPECT_EQ(area["name"], "Area sthlm");
  EXPECT_EQ(area["properties"], json({{"tillhorand", "ST1"}}));
  EXPECT_EQ(area["geometry"]["type"], "Polygon");
  EXPECT_TRUE(area.contains("distance_meters"));
  EXPECT_TRUE(area["distance_meters"].is_null());
  EXPECT_EQ(inside.body["meta"], json::parse(R"({"total": 1, "page": 1, "page_size": 1, "total_pages": 1})"));

  // Nearest first, with distances; the far one is out of reach.
  const Answer near = lookup({{"lat", "59.33"}, {"lon", "18.075"}, {"radius", "1000"}});
  ASSERT_EQ(ids(near.body["data"]), (std::vector<std::string>{"near", "sthlm"}));
  const double d0 = near.body["data"][0]["distance_meters"];
  const double d1 = near.body["data"][1]["distance_meters"];
  // Longitude 18.075 is midway between the edges at 18.07 and 18.08, about 280 metres from each.
  // The two distances may come out equal, which LE allows.
  EXPECT_LE(d0, d1);
  EXPECT_GT(d1, 0);
  // An empty properties object is left out.
  EXPECT_FALSE(near.body["data"][0].contains("properties"));

  // Whole country, wherever the point is.
  const Answer all = lookup({{"lat", "0.5"}, {"lon", "-120"}, {"radius", "500000"}});
  // The point is far outside Sweden and all three areas are still found, so this radius is not
  // applied as a distance.
  EXPECT_EQ(all.body["data"].size(), 3u);
  EXPECT_EQ(all.body["meta"]["total"], 3);
}

TEST_F(FiberAreaHandlerTest, StreamAreas) {
  ExecSQL(kStockholm + kNearby + kFar);
  Request bad = areaQuery({{"lat", "x"}, {"lon", "18"}});
  const Response refused = handler_->StreamAreas(bad);
  EXPECT_EQ(refused.status, 400);
  // Parameters are checked before a stream is set up. Once a body has begun, its status could no
  // longer become 400.
  EXPECT_FALSE(refused.stream);

  Request r = areaQuery({{"lat", "59.33"}, {"lon", "18.075"}, {"radius", "1000"}});
  const Response res = handler_->StreamAreas(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  const testing::Streamed s = testing::RunStream(res);
  EXPECT_TRUE(s.complete);
  const json body = json::parse(s.body);
  EXPECT_EQ(ids(body), (std::vector<std::string>{"near", "sthlm"}));
  EXPECT_TRUE(body[0]["distance_meters"].is_number());
  const auto lines = plain_.Lines();
  // One line for two requests: the refused one logged nothing here.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("PERF stream-fiber-areas: 2 rows in ")) << lines[0];
}

// The request's deadline is the write time-out counted from its arrival; it bounds
// each write of a stream, never the whole export.
TEST_F(FiberAreaHandlerTest, StreamOutlastsTheRequestDeadline) {
  ExecSQL(kStockholm + kNearby + kFar);
  Request r = areaQuery({{"lat", "59.33"}, {"lon", "18.075"}, {"radius", "1000"}});
  r.ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(50));
  const Response res = handler_->StreamAreas(r);
  // Waits out the 50 ms deadline, far short of the hour given, so the stream below starts with its
  // request already past the deadline.
  ASSERT_FALSE(r.ctx.WaitFor(std::chrono::hours(1)));
  const testing::Streamed s = testing::RunStream(res);
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(ids(json::parse(s.body)), (std::vector<std::string>{"near", "sthlm"}));
}

TEST_F(FiberAreaHandlerTest, StreamEndsEarlyWhenTheRequestEnds) {
  ExecSQL(testing::ManyAreasSQL("telia_twf", "telia", 300));
  // The largest radius selects all 300 areas, enough text that more chunks are due after the
  // first.
  Request r = areaQuery({{"lat", "59"}, {"lon", "18"}, {"radius", "500000"}});
  r.ctx = core::Context::Background().WithCancel();
  const Response res = handler_->StreamAreas(r);
  std::string body;
  // The request ends (the client went away, the server gave up) after the first chunk.
  const bool complete = res.stream([&](std::string_view chunk) {
    body.append(chunk);
    // The sink goes on accepting chunks, so it is the cancelled context alone that must stop the
    // stream.
    r.ctx.Cancel();
    return true;
  });
  EXPECT_FALSE(complete);
  EXPECT_TRUE(body.starts_with("["));
  EXPECT_FALSE(body.ends_with("]"));
  const auto lines = plain_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR streaming fiber areas (after ")) << lines[0];
  // The ending names the cancelled request as the cause. A refused write ends in "export sink
  // closed" in the CESAR2 stream test.
  EXPECT_TRUE(lines[0].ends_with("context canceled")) << lines[0];
}

}  // namespace
}  // namespace korvane::handlers
