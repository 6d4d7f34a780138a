#pragma once
// A fake CESAR2 on loopback for the sync tests and benchmark: answers in CESAR2's
// JSON forms built from small specs, scripted per path (a body, a status, or
// nothing: 404), with an optional latency per answer, and a count of calls per
// path.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::sync::testing {

struct Ref {
  std::int32_t dp_otype = 0;
  std::int64_t dp_oid = 0;
};

struct AreaSpec {
  std::int64_t dp_oid = 0;
  std::string name;
  std::vector<Ref> linked_meetme;
  // Product references: dark fibre (mono) in dark-fibre areas, light in ethernet
  // areas, active WDM in WDM areas.
  std::vector<Ref> products;
};

struct NodeSpec {
  std::int64_t dp_oid = 0;
  std::int32_t dp_otype = 2915;
  std::string name;
  std::vector<Ref> nearest;
};

struct ProductSpec {
  std::int64_t dp_oid = 0;
  std::string name;
};

struct OrgSpec {
  std::int64_t org_unit_id = 0;
  std::string name;
  bool supplier = true;
};

// Kinds by their path names: "dark-fiber", "sales", "ethernet", "active-wdm".
std::string AreasBody(const std::string& kind, std::int64_t org, const std::vector<AreaSpec>& areas);
// Kinds: "area", "connection", "asset", "meetme".
std::string NodesBody(const std::string& kind, std::int64_t org, const std::vector<NodeSpec>& nodes);
// Families: "dark-fiber", "ethernet", "active-wdm".
std::string ProductBody(const std::string& family, std::int64_t org, const ProductSpec& p);
std::string ProductsBody(const std::string& family, std::int64_t org, const std::vector<ProductSpec>& products);
std::string OrgsBody(const std::vector<OrgSpec>& orgs);

// Paths as the client asks for them (no query).
std::string AreasPath(const std::string& kind, std::int64_t org);
std::string NodesPath(const std::string& kind, std::int64_t org);
std::string ProductPath(const std::string& family, std::int64_t dp_oid);
std::string ProductsAtNodePath(const std::string& family, std::int32_t dp_otype, std::int64_t dp_oid);

class FakeCESAR2 {
 public:
  FakeCESAR2();

  // A 200 answer with this body at `path`; a later call replaces it.
  void Serve(const std::string& path, std::string body);
  // The same, answered only after `delay` (on top of the common latency).
  void ServeSlow(const std::string& path, std::string body, std::chrono::milliseconds delay);
  // An answer of this status (404 gives CESAR2's not-found).
  void Fail(const std::string& path, int status);
  // Every answer waits this long before its head goes out.
  void SetLatency(std::chrono::milliseconds latency) { latency_ms_ = latency.count(); }

  // Requests made for `path` (routed or not), and in all.
  int Calls(const std::string& path) const;
  int TotalCalls() const;
  // Calls under a path prefix ("/dpwholesale/product/").
  int CallsUnder(const std::string& prefix) const;
  void ResetCalls();

  // Settings for a client of this fake (generous time-outs).
  config::CESAR2Config Settings() const;

 private:
  void route(const std::string& path, int status, std::string body, std::chrono::milliseconds delay = {});

  testsupport::FakePeer peer_;
  std::atomic<long> latency_ms_{0};
};

}  // namespace korvane::sync::testing
