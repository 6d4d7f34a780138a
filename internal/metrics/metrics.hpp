#pragma once
// The process's Prometheus collectors and their text exposition.
//
// Thirteen labelled collectors live in one process-wide registry, registered in a
// fixed order when this module is loaded and never removed. A collector shows in the
// exposition only once it holds a series, that is after its first update with some
// label values. Updates and scrapes are safe from any thread at any time.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Counter;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

namespace korvane::metrics {

namespace detail {
prometheus::Family<prometheus::Counter>& registerCounter(std::string_view name, std::string_view help);
prometheus::Family<prometheus::Histogram>& registerHistogram(std::string_view name, std::string_view help);
void addToCounter(prometheus::Family<prometheus::Counter>& family, std::span<const std::string_view> names,
                  std::span<const std::string_view> values, double amount);
void observeHistogram(prometheus::Family<prometheus::Histogram>& family, std::span<const std::string_view> names,
                      std::span<const std::string_view> values, const std::vector<double>& buckets, double value);
}  // namespace detail

// A counter with N labels. Label values are given in the order of the label names;
// the count is checked when compiling.
template <std::size_t N>
class CounterVec {
 public:
  CounterVec(std::string_view name, std::string_view help, std::array<std::string_view, N> label_names)
      : family_(&detail::registerCounter(name, help)), names_(label_names) {}
  CounterVec(const CounterVec&) = delete;
  CounterVec& operator=(const CounterVec&) = delete;

  template <typename... V>
  requires(sizeof...(V) == N) void Inc(const V&... values) const { Add(1.0, values...); }
  // `amount` must not be negative.
  template <typename... V>
  requires(sizeof...(V) == N) void Add(double amount, const V&... values) const {
    const std::array<std::string_view, N> v{std::string_view(values)...};
    detail::addToCounter(*family_, names_, v, amount);
  }

 private:
  prometheus::Family<prometheus::Counter>* family_;
  std::array<std::string_view, N> names_;
};

// A histogram of seconds (or any value) with N labels and fixed bucket bounds.
template <std::size_t N>
class HistogramVec {
 public:
  HistogramVec(std::string_view name, std::string_view help, std::array<std::string_view, N> label_names,
               std::vector<double> buckets)
      : family_(&detail::registerHistogram(name, help)), names_(label_names), buckets_(std::move(buckets)) {}
  HistogramVec(const HistogramVec&) = delete;
  HistogramVec& operator=(const HistogramVec&) = delete;

  template <typename... V>
  requires(sizeof...(V) == N) void Observe(double value, const V&... values) const {
    const std::array<std::string_view, N> v{std::string_view(values)...};
    detail::observeHistogram(*family_, names_, v, buckets_, value);
  }

 private:
  prometheus::Family<prometheus::Histogram>* family_;
  std::array<std::string_view, N> names_;
  std::vector<double> buckets_;
};

// The standard bounds: 0.005 to 10 seconds.
const std::vector<double>& DefaultBuckets();

// Updated once per request by the HTTP server's request middleware.
extern const CounterVec<3> HTTPRequestsTotal;      // method, endpoint, status
extern const HistogramVec<2> HTTPRequestDuration;  // method, endpoint
// Registered for dashboards; nothing updates them yet.
extern const CounterVec<3> BackendRequestsTotal;         // backend, operation, status
extern const HistogramVec<2> BackendRequestDuration;     // backend, operation
extern const CounterVec<1> CacheHitsTotal;               // cache_type
extern const CounterVec<1> CacheMissesTotal;             // cache_type
extern const CounterVec<1> OrdersCreatedTotal;           // backend
extern const CounterVec<2> OrdersCompletedTotal;         // backend, status
extern const CounterVec<3> DispatcherRequestsTotal;      // backend, operation, status
extern const HistogramVec<2> DispatcherRequestDuration;  // backend, operation
extern const CounterVec<3> DispatcherErrorsTotal;        // backend, operation, error_type
extern const CounterVec<2> SyncRequestsTotal;            // org_id, status
extern const HistogramVec<1> SyncDuration;               // org_id

// The media type of TextExposition.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every collector that holds at least one series, in the Prometheus text format.
std::string TextExposition();

}  // namespace korvane::metrics
