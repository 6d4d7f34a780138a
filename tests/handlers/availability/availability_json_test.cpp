// The exact bytes of the availability answer's envelope and of the callback body:
// key order, which members are left out when empty, which are null, and number
// forms.
#include "internal/server/handlers/availability/availability_callback.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/server/handlers/availability/availability_records.hpp"

namespace korvane::handlers {
namespace {

// Works for each type with a WriteJSON overload, here Quote and FiberAvailabilityCallback. A new
// writer per call keeps one case's text out of the next.
template <typename T>
std::string callbackJSON(const T& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

// The node is written even when empty. The totals are left out only when unset, so an explicit 0
// appears, whereas unset delivery days and a false is_same_as_local disappear.
TEST(AvailabilityJSONTest, QuoteForms) {
  struct Case {
    Quote quote;
    std::string want;
  };
  const Case cases[] = {
      {Quote{}, R"({"bside_node":""})"},
      {Quote{.BSideNode = "B", .TotalNRC = 0, .TotalMRC = 0}, R"({"bside_node":"B","total_nrc":0,"total_mrc":0})"},
      {Quote{.BSideNode = "B", .TotalMRC = -1.25, .DeliveryDays = -3},
       R"({"bside_node":"B","total_mrc":-1.25,"delivery_days":-3})"},
      {Quote{.BSideNode = "B\"1",
             .TotalNRC = 1e21,
             .TotalMRC = 0.1,
             .DeliveryDays = 7,
             .InstanceID = "I<1>",
             .IsSameAsLocal = true},
       R"({"bside_node":"B\"1","total_nrc":1e+21,"total_mrc":0.1,"delivery_days":7,"instance_id":"I\u003c1\u003e",)"
       R"("is_same_as_local":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(callbackJSON(c.quote), c.want);
  }
}

// fiber_available has three states and is written in each of them: unset gives null, so a receiver
// can tell "not known" from false. Other unset members are left out instead.
TEST(AvailabilityJSONTest, CallbackForms) {
  struct Case {
    FiberAvailabilityCallback body;
    std::string want;
  };
  // The first two cases differ in how absence is shown. Without a provider the default telia_twf
  // is written, but an explicit empty one stays empty. Zero delivery days vanish while a zero
  // total_nrc is kept. A member object that is set but blank is still written: the quote as its
  // empty node, the NTP part as {}.
  const Case cases[] = {
      {FiberAvailabilityCallback{.Ref = "r", .Confidence = "api_failed"},
       R"({"ref":"r","provider":"telia_twf","confidence":"api_failed","fiber_available":null})"},
      {FiberAvailabilityCallback{.Ref = "r",
                                 .Provider = "",
                                 .Confidence = "",
                                 .FiberAvailable = false,
                                 .DeliveryDays = 0,
                                 .TotalNRC = 0,
                                 .LocalQuote = Quote{}},
       R"({"ref":"r","provider":"","confidence":"","fiber_available":false,"total_nrc":0,)"
       R"("local_quote":{"bside_node":""}})"},
      {FiberAvailabilityCallback{.Ref = "r",
                                 .Confidence = "api_confirmed",
                                 .FiberAvailable = true,
                                 .TeliaReference = "REF",
                                 .DataQualityNotes = {"a", "b"},
                                 .Zone = AvailZoneInfo{.Name = "Z", .FiberAvailable = false},
                                 .Transport = TransportInfo{.Status = "mapped", .Path = {"S1"}, .TransportMRC = 5},
                                 .NTP = telia::NTPInfo{.Status = "green", .CapacityColor = 1},
                                 .DeliveryDays = 12,
                                 .TotalNRC = 1500.5,
                                 .TotalMRC = 250,
                                 .LocalQuote = Quote{.BSideNode = "HOME"},
                                 .SellableQuote = Quote{.BSideNode = "POP", .IsSameAsLocal = true}},
       R"({"ref":"r","provider":"telia_twf","confidence":"api_confirmed","fiber_available":true,)"
       R"("telia_reference":"REF","data_quality_notes":["a","b"],"zone":{"name":"Z","area_type":"",)"
       R"("price_category":"","engangsniva":"","fiber_available":false},"transport":{"status":"mapped",)"
       R"("path":["S1"],"transport_mrc":5},"ntp":{"status":"green","capacity_color":1},"delivery_days":12,)"
       R"("total_nrc":1500.5,"total_mrc":250,"local_quote":{"bside_node":"HOME"},)"
       R"("sellable_quote":{"bside_node":"POP","is_same_as_local":true}})"},
      {FiberAvailabilityCallback{.Ref = "r", .Confidence = "c", .NTP = telia::NTPInfo{}, .TotalMRC = 0},
       R"({"ref":"r","provider":"telia_twf","confidence":"c","fiber_available":null,"ntp":{},"total_mrc":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(callbackJSON(c.body), c.want);
  }
}

// Empty lists are not treated alike: no results gives [], while a result without providers gives
// null. In a product, an unset price is null rather than left out, as access_mrc shows beside
// access_otc 0.5.
TEST(AvailabilityJSONTest, AnswerEnvelope) {
  struct Case {
    std::vector<AvailabilityResult> results;
    // The counts are written as passed in and not derived from the results: one result with Total
    // -1 yields "total":-1. Keeping them in step is up to the caller.
    AvailabilityMeta meta;
    std::string want;
  };
  const Case cases[] = {
      {{}, {}, R"({"data":{"results":[],"meta":{"total":0,"queued":0}}})"},
      {{AvailabilityResult{}},
       {.Total = -1, .Queued = 3},
       R"({"data":{"results":[{"ref":"","query_type":"","resolved":false,"providers":null}],)"
       R"("meta":{"total":-1,"queued":3}}})"},
      {{AvailabilityResult{.Ref = "a",
                           .Providers = {ProviderResult{
                               .Provider = "p", .Areas = {AreaInfo{}}, .Products = {ProductInfo{.AccessOTC = 0.5}}}}},
        AvailabilityResult{.Ref = "b", .DataQualityNotes = {"n"}}},
       {.Total = 2},
       R"({"data":{"results":[{"ref":"a","query_type":"","resolved":false,"providers":[{"provider":"p",)"
       R"("confidence":"","queried_at":null,"areas":[{"name":"","area_type":""}],"products":[{"type":"",)"
       R"("name":"","access_otc":0.5,"access_mrc":null,"currency":"","direct_order":false}]}]},)"
       R"({"ref":"b","query_type":"","resolved":false,"providers":null,"data_quality_notes":["n"]}],)"
       R"("meta":{"total":2,"queued":0}}})"},
  };
  for (const auto& c : cases) {
    // The expected text doubles as the case's name in failure output, since the table has no name
    // column.
    SCOPED_TRACE(c.want);
    // The envelope writer takes results and meta as two arguments, so callbackJSON with its single
    // value does not fit here.
    core::JSONWriter w;
    WriteAvailabilityAnswer(w, c.results, c.meta);
    EXPECT_EQ(w.Take(), c.want);
  }
}

}  // namespace
}  // namespace korvane::handlers
