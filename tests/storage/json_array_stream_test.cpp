/*
 * Runs scripted record sequences through StreamJSONArray and compares the bytes that reach the
 * sink, the record count and the final status. A test builds a ScriptedSource from its items,
 * passes it with a sink and a StreamTexts, and holds the result against text from areaJSON or
 * written out by hand. The layout is an opening bracket, a newline after a record, a comma in
 * front of the next one and a closing bracket after a successful end. Failures, refusals and
 * cancellation leave the array open, so a cut-off body can be told from a finished one.
 */
#include "internal/storage/json_array_stream.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::storage::detail {
namespace {

// Hands out a scripted sequence: records, then an end or an error.
template <typename Record>
class ScriptedSource : public RecordSource<Record> {
 public:
  // One scripted step. record is used for a Record step and error for a failing one, so
  // {StepKind::IterateError, {}, "conn lost"} leaves the record empty.
  struct Item {
    StepKind kind = StepKind::End;
    Record record{};
    std::string error{};
  };
  explicit ScriptedSource(std::vector<Item> items, std::function<void(std::size_t)> on_next = nullptr)
      : items_(std::move(items)), on_next_(std::move(on_next)) {}

  // on_next_ runs before the item is fetched and gets its index, so a hook that acts on 3 does so
  // during the fourth call, while that call still hands out its item.
  SourceStep Next(Record& record) override {
    if (on_next_) on_next_(next_);
    // Running off the script counts as a normal end and leaves next_ where it is, so a script
    // needs no End item of its own.
    if (next_ >= items_.size()) {
      return {StepKind::End, std::nullopt};
    }
    Item& item = items_[next_++];
    if (item.kind == StepKind::Record) {
      record = item.record;
      return {StepKind::Record, std::nullopt};
    }
    if (item.kind == StepKind::End) {
      return {StepKind::End, std::nullopt};
    }
    return {item.kind, core::Error(item.error)};
  }
  std::size_t calls() const { return next_; }

 private:
  std::vector<Item> items_;
  std::size_t next_ = 0;
  std::function<void(std::size_t)> on_next_;
};

// The fields derived from the id have to agree with areaJSON, which spells out the same values: id
// 7 gives provider area P7 and name Zon 7.
StreamFiberAreaJSON area(std::string id, std::string properties = "{}", std::string geometry = "") {
  StreamFiberAreaJSON a;
  a.ID = std::move(id);
  a.Source = "telia_twf";
  a.AreaType = "fixed_price";
  // Read from a.ID because id has been moved from by now.
  a.ProviderAreaID = "P" + a.ID;
  a.Name = "Zon " + a.ID;
  a.ConnectivityStatus = "unknown";
  a.Properties = std::move(properties);
  a.Geometry = std::move(geometry);
  return a;
}

// Expected encoding of area(id, properties) without a geometry. properties is pasted in as it
// stands, so callers pass the compacted and escaped form the stream writes, not the input form.
std::string areaJSON(const std::string& id, const std::string& properties = "{}") {
  return R"({"id":")" + id + R"(","source":"telia_twf","area_type":"fixed_price","provider_area_id":"P)" + id +
         R"(","name":"Zon )" + id + R"(","connectivity_status":"unknown","distance_meters":null,"properties":)" +
         properties + "}";
}

constexpr StreamTexts kAreaTexts{"scan fiber area row", "encode fiber area", "iterate fiber area rows"};
constexpr StreamTexts kZoneTexts{"scan TWF zone", "encode TWF zone", ""};

using AreaSource = ScriptedSource<StreamFiberAreaJSON>;
using AreaItem = AreaSource::Item;

struct Collector {
  std::string body;
  int calls = 0;
  // The sink keeps a pointer to this Collector, which has to stay in place until the stream has
  // returned.
  ByteSink Sink() {
    return [this](std::string_view chunk) {
      body.append(chunk);
      ++calls;
      return true;
    };
  }
};

TEST(JSONArrayStreamTest, ByteLayoutAndEndings) {
  const std::string rec1 = areaJSON("1");
  const std::string rec2 = areaJSON("2");
  // want_count covers the records completed before a failure, and want_body then ends with the
  // newline of the last of them. The comma belongs to the next record, so a record that fails to
  // encode leaves neither a comma nor a partial object behind.
  struct Case {
    const char* name;
    std::vector<AreaItem> items;
    StreamTexts texts;
    std::string want_body;
    std::int64_t want_count;
    std::string want_error;  // empty: success
  } cases[] = {
      {"no rows", {}, kAreaTexts, "[]", 0, ""},
      {"one row", {{StepKind::Record, area("1")}}, kAreaTexts, "[" + rec1 + "\n]", 1, ""},
      {"two rows",
       {{StepKind::Record, area("1")}, {StepKind::Record, area("2")}},
       kAreaTexts,
       "[" + rec1 + "\n," + rec2 + "\n]",
       2,
       ""},
      {"iteration failure after two rows",
       {{StepKind::Record, area("1")}, {StepKind::Record, area("2")}, {StepKind::IterateError, {}, "conn lost"}},
       kAreaTexts,
       "[" + rec1 + "\n," + rec2 + "\n",
       2,
       "iterate fiber area rows: conn lost"},
      // The zone export returns the iteration error as it is, and also leaves the
      // array open.
      {"zone-style iteration failure",
       {{StepKind::Record, area("1")}, {StepKind::Record, area("2")}, {StepKind::IterateError, {}, "conn lost"}},
       kZoneTexts,
       "[" + rec1 + "\n," + rec2 + "\n",
       2,
       "conn lost"},
      {"scan failure",
       {{StepKind::Record, area("1")}, {StepKind::ScanError, {}, "null in name"}},
       kAreaTexts,
       "[" + rec1 + "\n",
       1,
       "scan fiber area row: null in name"},
      {"encode failure writes nothing of the record",
       {{StepKind::Record, area("1")}, {StepKind::Record, area("2", "{broken")}},
       kAreaTexts,
       "[" + rec1 + "\n",
       1,
       "encode fiber area: properties is not valid JSON"},
      {"invalid geometry",
       {{StepKind::Record, area("1", "{}", "{\"type\":")}},
       kAreaTexts,
       "[",
       0,
       "encode fiber area: geometry is not valid JSON"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaSource source(c.items);
    Collector out;
    auto res = StreamJSONArray(core::Context::Background(), source, out.Sink(), c.texts, 16);
    EXPECT_EQ(out.body, c.want_body);
    EXPECT_EQ(res.count, c.want_count);
    if (c.want_error.empty()) {
      // The streamed message is evaluated when the check fails, so error() is not called on a
      // successful status.
      EXPECT_TRUE(res.status.has_value()) << res.status.error().Message();
    } else {
      ASSERT_FALSE(res.status.has_value());
      EXPECT_EQ(res.status.error().Message(), c.want_error);
    }
  }
}

TEST(JSONArrayStreamTest, RawMembersCompactedWithEscapes) {
  AreaSource source({{StepKind::Record, area("7", R"({"note": "a < b & c", "n": [1, 2]})",
                                             R"({"type": "Point", "coordinates": [18.05, 59.33]})")}});
  Collector out;
  auto res = StreamJSONArray(core::Context::Background(), source, out.Sink(), kAreaTexts);
  ASSERT_TRUE(res.status.has_value());
  EXPECT_EQ(out.body,
            "["
            R"({"id":"7","source":"telia_twf","area_type":"fixed_price","provider_area_id":"P7",)"
            R"("name":"Zon 7","connectivity_status":"unknown","distance_meters":null,)"
            R"("properties":{"note":"a \u003c b \u0026 c","n":[1,2]},)"
            R"("geometry":{"type":"Point","coordinates":[18.05,59.33]}})"
            "\n]");
}

TEST(JSONArrayStreamTest, DistanceAndStringEscapes) {
  StreamFiberAreaJSON a = area("1");
  a.Name = "Norr <1> & \"2\"";
  a.DistanceMeters = 499.25;
  AreaSource source({{StepKind::Record, a}});
  Collector out;
  auto res = StreamJSONArray(core::Context::Background(), source, out.Sink(), kAreaTexts);
  ASSERT_TRUE(res.status.has_value());
  EXPECT_NE(out.body.find(R"("name":"Norr \u003c1\u003e \u0026 \"2\"")"), std::string::npos) << out.body;
  EXPECT_NE(out.body.find(R"("distance_meters":499.25,)"), std::string::npos) << out.body;
}

TEST(JSONArrayStreamTest, ZoneRecords) {
  TWFZoneRow z;
  z.ZoneName = "Zon A";
  z.StationID = "S";
  z.ONode = "P";
  z.ANode = "S";
  z.AreaType = "fixed_price";
  z.BBox = {18, 59.5, 18.25, 60};
  z.GeometryWKB = "0103000020";
  TWFZoneRow o = z;
  // The copy differs in its two node fields, and its expected text has no a_node member.
  o.ONode = "S";
  o.ANode = "";
  ScriptedSource<TWFZoneRow> source({{StepKind::Record, z}, {StepKind::Record, o}});
  Collector out;
  auto res = StreamJSONArray(core::Context::Background(), source, out.Sink(), kZoneTexts);
  ASSERT_TRUE(res.status.has_value());
  EXPECT_EQ(res.count, 2);
  EXPECT_EQ(out.body,
            "["
            R"({"zone_name":"Zon A","station_id":"S","o_node":"P","a_node":"S","area_type":"fixed_price",)"
            R"("bbox":[18,59.5,18.25,60],"geometry":"0103000020"})"
            "\n,"
            R"({"zone_name":"Zon A","station_id":"S","o_node":"S","area_type":"fixed_price",)"
            R"("bbox":[18,59.5,18.25,60],"geometry":"0103000020"})"
            "\n]");
}

TEST(JSONArrayStreamTest, SinkRefusalCountsOnlyDeliveredRecords) {
  const std::string rec = areaJSON("1") + "\n";
  struct Case {
    const char* name;
    std::size_t accept_bytes;  // the sink takes chunks until this many bytes passed
    std::size_t chunk;
    std::int64_t want_count;
  } cases[] = {
      {"refuses the first chunk", 0, 16, 0},
      {"refuses after one full record", 1 + rec.size(), 1, 1},
      {"refuses in the middle of the third record", 1 + 2 * rec.size() + 1 + rec.size() / 2, 16, 2},
      {"large chunks, refusal at the end", 1 + 3 * (rec.size() + 1), 1 << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AreaItem> items;
    for (int i = 0; i < 5; ++i) items.push_back({StepKind::Record, area("1")});
    AreaSource source(items);
    std::size_t passed = 0;
    std::string body;
    ByteSink sink = [&](std::string_view chunk) {
      // A chunk is taken whole or not at all. With n as the size of a record and its newline, the
      // second case accepts 1 + n bytes, the bracket and one record, and refuses what follows. The
      // last case accepts 3n + 4 bytes but gets the five records in one larger chunk, so nothing
      // is delivered and the count is 0.
      if (passed + chunk.size() > c.accept_bytes) {
        return false;
      }
      passed += chunk.size();
      body.append(chunk);
      return true;
    };
    auto res = StreamJSONArray(core::Context::Background(), source, sink, kAreaTexts, c.chunk);
    ASSERT_FALSE(res.status.has_value());
    EXPECT_TRUE(res.status.error().Is(kSinkClosed));
    EXPECT_EQ(res.count, c.want_count);
    EXPECT_EQ(body.find(']'), std::string::npos);
    // Writing stops promptly: the source is not drained after the refusal.
    EXPECT_LT(source.calls(), 6u);
  }
}

TEST(JSONArrayStreamTest, CancelledContextStopsBetweenRecords) {
  std::vector<AreaItem> items;
  for (int i = 0; i < 10; ++i) items.push_back({StepKind::Record, area(std::to_string(i))});
  for (const StreamTexts& texts : {kAreaTexts, kZoneTexts}) {
    auto ctx = core::Context::Background().WithCancel();
    Collector out;
    AreaSource fresh(items, [&](std::size_t next) {
      // Cancelling while the fourth record is fetched lets that record still go out, hence a count
      // of at most 4 below, and the body has to end at a record boundary.
      if (next == 3) ctx.Cancel();
    });
    auto res = StreamJSONArray(ctx, fresh, out.Sink(), texts, 16);
    ASSERT_FALSE(res.status.has_value());
    EXPECT_TRUE(res.status.error().Is(core::kCanceled)) << res.status.error().Message();
    EXPECT_LE(res.count, 4);
    EXPECT_EQ(out.body.back(), '\n');
    EXPECT_EQ(out.body.find(']'), std::string::npos);
  }
}

TEST(JSONArrayStreamTest, EncodeRecordJSONMatchesStream) {
  auto enc = EncodeRecordJSON(area("1", R"({"a": "<"})"));
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(*enc, areaJSON("1", R"({"a":"\u003c"})"));
  EXPECT_FALSE(EncodeRecordJSON(area("1", "nope")).has_value());
  TWFZoneRow z;
  // JSON has no number for infinity, so the record has to be rejected.
  z.BBox = {0, 0, std::numeric_limits<double>::infinity(), 1};
  EXPECT_FALSE(EncodeRecordJSON(z).has_value());
}

}  // namespace
}  // namespace korvane::storage::detail
