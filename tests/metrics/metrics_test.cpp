// The collectors as a scraper sees them: nothing before the first update, then each
// family with its name, help text, type, labels and buckets.

#include "internal/metrics/metrics.hpp"

#include <limits>
#include <optional>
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

// Family names without the _bucket, _sum and _count suffixes; NoSeriesNoLines searches the first
// scrape for each of them, so a new collector is covered there once its name is added.
const char* const kFamilies[] = {
    "http_requests_total",       "http_request_duration_seconds",
    "backend_requests_total",    "backend_request_duration_seconds",
    "cache_hits_total",          "cache_misses_total",
    "orders_created_total",      "orders_completed_total",
    "dispatcher_requests_total", "dispatcher_request_duration_seconds",
    "dispatcher_errors_total",   "sync_requests_total",
    "sync_duration_seconds",
};

// The exposition before any test touched a collector, taken once before the tests
// run so that their order does not matter. A repeated run (--gtest_repeat) sets
// the environment up again, by then with series: the first scrape is kept.
std::optional<std::string> first_scrape;

class FirstScrape : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!first_scrape) {
      first_scrape = TextExposition();
    }
  }
};
// Static initialisation registers the environment before main can start the tests. GoogleTest
// takes ownership of the object and deletes it, so nothing here may do so.
const auto* const kFirstScrape = ::testing::AddGlobalTestEnvironment(new FirstScrape);

// Lines of one family in exposition order. The prefix match also takes in the _bucket, _sum and
// _count series of a histogram, and a caller may pass a name with the start of a label set to
// narrow it.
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

// The value of one series (name and labels as the exposition writes them), or
// nullopt when the exposition has no such series.
std::optional<double> valueOf(const std::string& text, std::string_view series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The blank must follow `series` at once, or a name would also match a longer one that begins
    // with it. The size test comes first so that the index stays inside the line.
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return std::nullopt;
}

// The collectors are process-wide and keep counting across tests and repeated runs,
// so each test compares with a scrape taken at its start.
class MetricsTest : public ::testing::Test {
 protected:
  // How much `series` grew since the test started; NaN when it is not exposed now.
  double change(std::string_view series) const {
    const auto now = valueOf(TextExposition(), series);
    if (!now) {
      ADD_FAILURE() << "no series " << series;
      return std::numeric_limits<double>::quiet_NaN();
    }
    // A series that first appeared during the test was absent from start_ and counts from zero:
    // two Inc calls on new labels give 2 - 0 = 2, and on a repeated run 4 - 2 = 2.
    return *now - valueOf(start_, series).value_or(0);
  }

  // GoogleTest builds a new fixture object for each test, so this initialiser runs before the test
  // body makes its first update.
  const std::string start_ = TextExposition();
};

TEST_F(MetricsTest, NoSeriesNoLines) {
  ASSERT_TRUE(first_scrape.has_value());
  for (const char* family : kFamilies) {
    SCOPED_TRACE(family);
    EXPECT_THAT(*first_scrape, Not(HasSubstr(family)));
  }
}

TEST_F(MetricsTest, CounterSeriesPerLabelValues) {
  // Arguments go in as method, endpoint, status, while the exposition writes the labels sorted by
  // name: endpoint, method, status.
  HTTPRequestsTotal.Inc("GET", "/metrics", "200");
  HTTPRequestsTotal.Inc("GET", "/metrics", "200");
  HTTPRequestsTotal.Inc("POST", "/api/v1/pricing/availability", "400");
  const auto lines = linesOf(TextExposition(), "http_requests_total");
  EXPECT_THAT(lines, ::testing::Contains("# HELP http_requests_total Total number of HTTP requests"));
  EXPECT_THAT(lines, ::testing::Contains("# TYPE http_requests_total counter"));
  // Repeated runs use the same label values and add no series, but a test that updates this family
  // with other labels would raise the count.
  EXPECT_EQ(lines.size(), 4u);  // HELP, TYPE and the two series
  EXPECT_EQ(change(R"(http_requests_total{endpoint="/metrics",method="GET",status="200"})"), 2);
  EXPECT_EQ(change(R"(http_requests_total{endpoint="/api/v1/pricing/availability",method="POST",status="400"})"), 1);
}

TEST_F(MetricsTest, HistogramWithDefaultBuckets) {
  // 0.003 lies under the lowest bound, 0.005, and counts in each bucket; 0.7 passes 0.5 and joins
  // from le="1" on. Buckets are cumulative, so the counts stay at 1 up to 0.5, then 2, and +Inf
  // equals _count.
  HTTPRequestDuration.Observe(0.003, "GET", "/health");
  HTTPRequestDuration.Observe(0.7, "GET", "/health");
  const std::string labels = R"(endpoint="/health",method="GET")";
  const std::string bucket = "http_request_duration_seconds_bucket{" + labels + ",";
  // The series in the order the exposition lists them, with their growth.
  struct Case {
    std::string series;
    double want;
  } cases[] = {
      {"http_request_duration_seconds_count{" + labels + "}", 2},
      {"http_request_duration_seconds_sum{" + labels + "}", 0.703},
      {bucket + R"(le="0.005"})", 1},
      {bucket + R"(le="0.01"})", 1},
      {bucket + R"(le="0.025"})", 1},
      {bucket + R"(le="0.05"})", 1},
      {bucket + R"(le="0.1"})", 1},
      {bucket + R"(le="0.25"})", 1},
      {bucket + R"(le="0.5"})", 1},
      {bucket + R"(le="1"})", 2},
      {bucket + R"(le="2.5"})", 2},
      {bucket + R"(le="5"})", 2},
      {bucket + R"(le="10"})", 2},
      {bucket + R"(le="+Inf"})", 2},
  };
  std::vector<std::string> want_lines = {
      "# HELP http_request_duration_seconds HTTP request duration in seconds",
      "# TYPE http_request_duration_seconds histogram",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series);
    // A tolerance, because the sum is a difference of binary fractions and 0.003 + 0.7 need not
    // come out as exactly 0.703.
    EXPECT_NEAR(change(c.series), c.want, 1e-9);
    want_lines.push_back(c.series);
  }
  std::vector<std::string> lines = linesOf(TextExposition(), "http_request_duration_seconds");
  // Starts at 2 to leave HELP and TYPE whole. Values are cut off because they keep growing on
  // repeated runs; their growth was compared above.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    lines[i].resize(lines[i].rfind(' '));  // the series without its value
  }
  EXPECT_EQ(lines, want_lines);
}

TEST_F(MetricsTest, EveryFamilyNameHelpTypeAndLabels) {
  // The two http families have tests of their own; each other name in kFamilies gets one update
  // here.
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
    // For a histogram the row names one bucket: 1 second is above le="0.005", so that bucket is
    // exposed with growth 0, while 2 falls under le="2.5" and 7 under le="10".
    double growth;
  } cases[] = {
      {"backend_requests_total", "Total number of backend requests", "counter",
       R"(backend_requests_total{backend="cesar2",operation="GetOrder",status="ok"})", 1},
      {"backend_request_duration_seconds", "Backend request duration in seconds", "histogram",
       R"(backend_request_duration_seconds_bucket{backend="cesar2",operation="GetOrder",le="0.005"})", 0},
      {"cache_hits_total", "Total number of cache hits", "counter", R"(cache_hits_total{cache_type="af34"})", 1},
      {"cache_misses_total", "Total number of cache misses", "counter", R"(cache_misses_total{cache_type="af34"})", 1},
      {"orders_created_total", "Total number of orders created", "counter", R"(orders_created_total{backend="telia"})",
       1},
      {"orders_completed_total", "Total number of orders completed", "counter",
       R"(orders_completed_total{backend="telia",status="delivered"})", 1},
      {"dispatcher_requests_total", "Total number of dispatcher requests by backend and status", "counter",
       R"(dispatcher_requests_total{backend="telia",operation="CreateOrder",status="error"})", 1},
      {"dispatcher_request_duration_seconds", "Dispatcher request latency by backend and operation", "histogram",
       R"(dispatcher_request_duration_seconds_bucket{backend="telia",operation="CreateOrder",le="2.5"})", 1},
      {"dispatcher_errors_total", "Total number of dispatcher errors by backend, operation, and error type", "counter",
       R"(dispatcher_errors_total{backend="telia",error_type="timeout",operation="CreateOrder"})", 1},
      {"sync_requests_total", "Total number of sync operations by organization and status", "counter",
       R"(sync_requests_total{org_id="42",status="success"})", 1},
      {"sync_duration_seconds", "Sync operation duration by organization", "histogram",
       R"(sync_duration_seconds_bucket{org_id="42",le="10"})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_THAT(text, HasSubstr(std::string("# HELP ") + c.family + " " + c.help + "\n"));
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + c.family + " " + c.type + "\n"));
    EXPECT_EQ(change(c.series), c.growth);
  }
}

TEST_F(MetricsTest, SyncDurationBuckets) {
  SyncDuration.Observe(45, "7");
  std::vector<std::string> bounds;
  // The closing quote after 7 keeps out organisations such as 70; _bucket keeps out the sum, the
  // count, HELP and TYPE.
  for (const auto& line : linesOf(TextExposition(), "sync_duration_seconds_bucket{org_id=\"7\"")) {
    const auto le = line.find("le=\"");
    // Takes the text between the quotes: `le + 4` skips le=" itself, and the length is the closing
    // quote's position less that start, so le="10" gives 10.
    bounds.push_back(line.substr(le + 4, line.find('"', le + 4) - le - 4));
  }
  EXPECT_EQ(bounds, (std::vector<std::string>{"1", "5", "10", "30", "60", "120", "300", "600", "+Inf"}));
}

TEST_F(MetricsTest, ConcurrentUpdatesAllCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  {
    // jthread joins in its destructor, so closing the inner scope waits for all the threads;
    // reading the counter before that could miss updates.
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
  // 8 threads times 1000 increments: 8000, which a double holds exactly, so one lost update shows.
  EXPECT_EQ(change(R"(cache_hits_total{cache_type="concurrent"})"), kThreads * kEach);
}

}  // namespace
}  // namespace korvane::metrics
