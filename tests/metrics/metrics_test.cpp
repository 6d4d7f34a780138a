// The collectors as a scraper sees them: nothing before the first update, then each
// family with its name, help text, type, labels and buckets.

#include "internal/metrics/metrics.hpp"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kFamilies[] = {
    "http_requests_total",       "http_request_duration_seconds", "backend_requests_total",
    "backend_request_duration_seconds", "cache_hits_total",       "cache_misses_total",
    "orders_created_total",      "orders_completed_total",        "dispatcher_requests_total",
    "dispatcher_request_duration_seconds", "dispatcher_errors_total", "sync_requests_total",
    "sync_duration_seconds",
};

// The exposition before any test touched a collector, taken once before the tests
// run so that their order does not matter.
std::string* first_scrape = nullptr;

class FirstScrape : public ::testing::Environment {
 public:
  void SetUp() override { first_scrape = new std::string(TextExposition()); }
  void TearDown() override { delete first_scrape; }
};
const auto* const kFirstScrape = ::testing::AddGlobalTestEnvironment(new FirstScrape);

std::vector<std::string> linesOf(const std::string& text, std::string_view family) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Series lines start with the family name; HELP and TYPE lines name it second.
    if (line.starts_with(family) || line.find(" " + std::string(family) + " ") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(MetricsTest, NoSeriesNoLines) {
  ASSERT_NE(first_scrape, nullptr);
  for (const char* family : kFamilies) {
    SCOPED_TRACE(family);
    EXPECT_THAT(*first_scrape, Not(HasSubstr(family)));
  }
}

TEST(MetricsTest, CounterSeriesPerLabelValues) {
  HTTPRequestsTotal.Inc("GET", "/metrics", "200");
  HTTPRequestsTotal.Inc("GET", "/metrics", "200");
  HTTPRequestsTotal.Inc("POST", "/api/v1/pricing/availability", "400");
  // The order of series within a family is the library's own.
  EXPECT_THAT(linesOf(TextExposition(), "http_requests_total"),
              ::testing::UnorderedElementsAre(
                  "# HELP http_requests_total Total number of HTTP requests", "# TYPE http_requests_total counter",
                  R"(http_requests_total{endpoint="/metrics",method="GET",status="200"} 2)",
                  R"(http_requests_total{endpoint="/api/v1/pricing/availability",method="POST",status="400"} 1)"));
}

TEST(MetricsTest, HistogramWithDefaultBuckets) {
  HTTPRequestDuration.Observe(0.003, "GET", "/health");
  HTTPRequestDuration.Observe(0.7, "GET", "/health");
  const auto lines = linesOf(TextExposition(), "http_request_duration_seconds");
  const std::string series = R"(http_request_duration_seconds_bucket{endpoint="/health",method="GET",)";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "# HELP http_request_duration_seconds HTTP request duration in seconds",
                       "# TYPE http_request_duration_seconds histogram",
                       R"(http_request_duration_seconds_count{endpoint="/health",method="GET"} 2)",
                       R"(http_request_duration_seconds_sum{endpoint="/health",method="GET"} 0.703)",
                       series + R"(le="0.005"} 1)",
                       series + R"(le="0.01"} 1)",
                       series + R"(le="0.025"} 1)",
                       series + R"(le="0.05"} 1)",
                       series + R"(le="0.1"} 1)",
                       series + R"(le="0.25"} 1)",
                       series + R"(le="0.5"} 1)",
                       series + R"(le="1"} 2)",
                       series + R"(le="2.5"} 2)",
                       series + R"(le="5"} 2)",
                       series + R"(le="10"} 2)",
                       series + R"(le="+Inf"} 2)",
                   }));
}

TEST(MetricsTest, EveryFamilyNameHelpTypeAndLabels) {
  BackendRequestsTotal.Inc("cesar2", "GetOrder", "ok");
  BackendRequestDuration.Observe(1, "cesar2", "GetOrder");
  CacheHitsTotal.Inc("af34");
  CacheMissesTotal.Inc("af34");
  OrdersCreatedTotal.Inc("telia");
  OrdersCompletedTotal.Inc("telia", "delivered");
  DispatcherRequestsTotal.Inc("telia", "CreateOrder", "error");
  DispatcherRequestDuration.Observe(2, "telia", "CreateOrder");
  DispatcherErrorsTotal.Inc("telia", "CreateOrder", "timeout");
  SyncRequestsTotal.Inc("42", "success");
  SyncDuration.Observe(7, "42");

  const std::string text = TextExposition();
  struct Case {
    const char* family;
    const char* help;
    const char* type;
    const char* series;
  } cases[] = {
      {"backend_requests_total", "Total number of backend requests", "counter",
       R"(backend_requests_total{backend="cesar2",operation="GetOrder",status="ok"} 1)"},
      {"backend_request_duration_seconds", "Backend request duration in seconds", "histogram",
       R"(backend_request_duration_seconds_bucket{backend="cesar2",operation="GetOrder",le="0.005"} 0)"},
      {"cache_hits_total", "Total number of cache hits", "counter", R"(cache_hits_total{cache_type="af34"} 1)"},
      {"cache_misses_total", "Total number of cache misses", "counter", R"(cache_misses_total{cache_type="af34"} 1)"},
      {"orders_created_total", "Total number of orders created", "counter",
       R"(orders_created_total{backend="telia"} 1)"},
      {"orders_completed_total", "Total number of orders completed", "counter",
       R"(orders_completed_total{backend="telia",status="delivered"} 1)"},
      {"dispatcher_requests_total", "Total number of dispatcher requests by backend and status", "counter",
       R"(dispatcher_requests_total{backend="telia",operation="CreateOrder",status="error"} 1)"},
      {"dispatcher_request_duration_seconds", "Dispatcher request latency by backend and operation", "histogram",
       R"(dispatcher_request_duration_seconds_bucket{backend="telia",operation="CreateOrder",le="2.5"} 1)"},
      {"dispatcher_errors_total", "Total number of dispatcher errors by backend, operation, and error type",
       "counter", R"(dispatcher_errors_total{backend="telia",error_type="timeout",operation="CreateOrder"} 1)"},
      {"sync_requests_total", "Total number of sync operations by organization and status", "counter",
       R"(sync_requests_total{org_id="42",status="success"} 1)"},
      {"sync_duration_seconds", "Sync operation duration by organization", "histogram",
       R"(sync_duration_seconds_bucket{org_id="42",le="10"} 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_THAT(text, HasSubstr(std::string("# HELP ") + c.family + " " + c.help + "\n"));
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + c.family + " " + c.type + "\n"));
    EXPECT_THAT(text, HasSubstr(std::string(c.series) + "\n"));
  }
}

TEST(MetricsTest, SyncDurationBuckets) {
  SyncDuration.Observe(45, "7");
  std::vector<std::string> bounds;
  for (const auto& line : linesOf(TextExposition(), "sync_duration_seconds_bucket{org_id=\"7\"")) {
    const auto le = line.find("le=\"");
    bounds.push_back(line.substr(le + 4, line.find('"', le + 4) - le - 4));
  }
  EXPECT_EQ(bounds, (std::vector<std::string>{"1", "5", "10", "30", "60", "120", "300", "600", "+Inf"}));
}

TEST(MetricsTest, ConcurrentUpdatesAllCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kEach; ++i) {
          CacheHitsTotal.Inc("concurrent");
          (void)TextExposition();
        }
      });
    }
  }
  EXPECT_THAT(TextExposition(), HasSubstr(R"(cache_hits_total{cache_type="concurrent"} 8000)"));
}

}  // namespace
}  // namespace korvane::metrics
