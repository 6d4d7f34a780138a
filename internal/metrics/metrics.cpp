// The collectors, their registry and the exposition.
//
// The collectors are defined here in registration order, after the registry they
// register with; the registry is a function-local static so that it exists before
// the first of them whatever the order of start-up elsewhere.

#include "internal/metrics/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>

namespace korvane::metrics {
namespace {

prometheus::Registry& registry() {
  static prometheus::Registry r;
  return r;
}

prometheus::Labels labelsOf(std::span<const std::string_view> names, std::span<const std::string_view> values) {
  prometheus::Labels labels;
  for (std::size_t i = 0; i < names.size(); ++i) {
    labels.emplace(std::string(names[i]), std::string(values[i]));
  }
  return labels;
}

// The series of a family for these label values, found once per thread and then
// kept: finding it through the family builds a label map and takes the family's
// lock, and the HTTP metrics are updated for every request. Series are never
// removed, so a series found stays valid; the label values of every family are a
// bounded set, so the cache is too.
template <typename Metric, typename Find>
Metric& cachedSeries(const void* family, std::span<const std::string_view> values, Find&& find) {
  thread_local std::unordered_map<std::string, void*> cache;
  // Built in a buffer of the thread's, so that a series found costs no allocation.
  thread_local std::string key;
  key.assign(reinterpret_cast<const char*>(&family), sizeof family);
  for (const std::string_view v : values) {
    const auto size = static_cast<std::uint32_t>(v.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(v);
  }
  if (const auto it = cache.find(key); it != cache.end()) {
    return *static_cast<Metric*>(it->second);
  }
  Metric& series = find();
  cache.emplace(key, &series);
  return series;
}

}  // namespace

namespace detail {

prometheus::Family<prometheus::Counter>& registerCounter(std::string_view name, std::string_view help) {
  return prometheus::BuildCounter().Name(std::string(name)).Help(std::string(help)).Register(registry());
}

prometheus::Family<prometheus::Histogram>& registerHistogram(std::string_view name, std::string_view help) {
  return prometheus::BuildHistogram().Name(std::string(name)).Help(std::string(help)).Register(registry());
}

void addToCounter(prometheus::Family<prometheus::Counter>& family, std::span<const std::string_view> names,
                  std::span<const std::string_view> values, double amount) {
  // Add returns the existing series for labels it has seen before.
  cachedSeries<prometheus::Counter>(&family, values, [&]() -> prometheus::Counter& {
    return family.Add(labelsOf(names, values));
  }).Increment(amount);
}

void observeHistogram(prometheus::Family<prometheus::Histogram>& family, std::span<const std::string_view> names,
                      std::span<const std::string_view> values, const std::vector<double>& buckets, double value) {
  cachedSeries<prometheus::Histogram>(&family, values, [&]() -> prometheus::Histogram& {
    return family.Add(labelsOf(names, values), buckets);
  }).Observe(value);
}

}  // namespace detail

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> buckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return buckets;
}

const CounterVec<3> HTTPRequestsTotal{
    "http_requests_total", "Total number of HTTP requests", {"method", "endpoint", "status"}};
const HistogramVec<2> HTTPRequestDuration{
    "http_request_duration_seconds", "HTTP request duration in seconds", {"method", "endpoint"}, DefaultBuckets()};
const CounterVec<3> BackendRequestsTotal{
    "backend_requests_total", "Total number of backend requests", {"backend", "operation", "status"}};
const HistogramVec<2> BackendRequestDuration{"backend_request_duration_seconds",
                                             "Backend request duration in seconds",
                                             {"backend", "operation"},
                                             DefaultBuckets()};
const CounterVec<1> CacheHitsTotal{"cache_hits_total", "Total number of cache hits", {"cache_type"}};
const CounterVec<1> CacheMissesTotal{"cache_misses_total", "Total number of cache misses", {"cache_type"}};
const CounterVec<1> OrdersCreatedTotal{"orders_created_total", "Total number of orders created", {"backend"}};
const CounterVec<2> OrdersCompletedTotal{
    "orders_completed_total", "Total number of orders completed", {"backend", "status"}};
const CounterVec<3> DispatcherRequestsTotal{"dispatcher_requests_total",
                                            "Total number of dispatcher requests by backend and status",
                                            {"backend", "operation", "status"}};
const HistogramVec<2> DispatcherRequestDuration{"dispatcher_request_duration_seconds",
                                                "Dispatcher request latency by backend and operation",
                                                {"backend", "operation"},
                                                DefaultBuckets()};
const CounterVec<3> DispatcherErrorsTotal{"dispatcher_errors_total",
                                          "Total number of dispatcher errors by backend, operation, and error type",
                                          {"backend", "operation", "error_type"}};
const CounterVec<2> SyncRequestsTotal{
    "sync_requests_total", "Total number of sync operations by organization and status", {"org_id", "status"}};
const HistogramVec<1> SyncDuration{
    "sync_duration_seconds", "Sync operation duration by organization", {"org_id"}, {1, 5, 10, 30, 60, 120, 300, 600}};

std::string TextExposition() {
  auto families = registry().Collect();
  // An unused collector must show nothing at all, not even HELP and TYPE lines.
  // prometheus-cpp 1.0 already leaves such families out; other versions have not.
  std::erase_if(families, [](const prometheus::MetricFamily& f) { return f.metric.empty(); });
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace korvane::metrics
