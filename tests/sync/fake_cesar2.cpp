/*
 * Builds JSON bodies from small specs and hands them to a loopback peer that answers scripted
 * paths. A test makes a path and a body with the free functions, then scripts the pair through
 * Serve, ServeSlow or Fail, which all end in one private route. The client under test gets its
 * address and time-outs from Settings. The call counters scan the peer's log of requests, so they
 * cover what the client asked for, scripted or not, until ResetCalls empties that log.
 */
#include "tests/sync/fake_cesar2.hpp"

#include <thread>

#include <fmt/format.h>

namespace korvane::sync::testing {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

// Path names use hyphens and JSON keys use underscores, so one kind string serves both:
// "dark-fiber" becomes "dark_fiber" here.
std::string underscored(std::string s) {
  for (auto& c : s) {
    if (c == '-') c = '_';
  }
  return s;
}

// An empty list gives "[]", so a spec without references still yields a valid array. The doubled
// braces come out as single ones after formatting.
std::string refs(const std::vector<Ref>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"dp_otype":{},"dp_oid":{}}})", list[i].dp_otype, list[i].dp_oid);
  }
  return out + "]";
}

// Any family other than the first two gets the WDM code, so a misspelt family is not refused.
std::int32_t productType(const std::string& family) {
  if (family == "dark-fiber") return 2950;
  if (family == "ethernet") return 2951;
  return 2952;
}

// The wrapper key follows the family: "ethernet" gives "ethernet_product", with dp_otype 2951. The
// name is inserted without escaping, so it must already be valid inside a JSON string.
std::string productObject(const std::string& family, std::int64_t org, const ProductSpec& p) {
  const std::string wrapper = underscored(family) + "_product";
  return fmt::format(R"({{"{}":{{"dp_oid":{},"dp_otype":{},"dp_subtype":1,"dp_mod":"2024-04-04","org_unit_id":{},)"
                     R"("product_id":"P-{}","product_name":"{}","price_connection":15000,"product_price":125.5}},)"
                     R"("framework_product_area":true,"framework_product":false,"mandatory_fields_are_set":true}})",
                     wrapper, p.dp_oid, productType(family), org, p.dp_oid, p.name);
}

}  // namespace

std::string AreasBody(const std::string& kind, std::int64_t org, const std::vector<AreaSpec>& areas) {
  const std::string key = underscored(kind);
  std::string out = fmt::format(R"({{"{}_areas":[)", key);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& a = areas[i];
    if (i > 0) out += ',';
    // This leaves the area object open, because the keys that follow depend on the kind; the
    // single brace at the end of the loop body closes it. The ring repeats its first point as its
    // last, as a polygon must.
    out += fmt::format(R"({{"{}_area":{{"dp_oid":{},"dp_otype":12,"dp_subtype":2,"obj_name":"{}","org_unit_id":{}}},)"
                       R"("geometry_local":{{"dp_ctype":3,"shape":{{"type":"Polygon","coordinates":)"
                       R"([[[674000,6580800],[674100,6580800],[674100,6580900],[674000,6580800]]]}}}})",
                       key, a.dp_oid, a.name, org);
    // Sales areas carry neither link lists nor products, so those fields of the spec are ignored
    // for them.
    if (kind != "sales") {
      out += fmt::format(R"(,"linked_area_nodes":[],"linked_meetme_nodes":{})", refs(a.linked_meetme));
    }
    // Product references go under a key of their own for each kind. The pair list is always empty,
    // so dark-fibre references arrive as mono ones.
    if (kind == "dark-fiber") {
      out += fmt::format(R"(,"dark_fiber_products_mono":{},"dark_fiber_products_pair":[])", refs(a.products));
    } else if (kind == "ethernet") {
      out += fmt::format(R"(,"ethernet_products_light":{})", refs(a.products));
    } else if (kind == "active-wdm") {
      out += fmt::format(R"(,"active_wdm_products":{})", refs(a.products));
    }
    out += '}';
  }
  return out + "]}";
}

std::string NodesBody(const std::string& kind, std::int64_t org, const std::vector<NodeSpec>& nodes) {
  const std::string list = kind + "_nodes";
  // The meetme list is keyed "meetme_nodes" but each entry in it "meet_me_node", so the wrapper
  // can't be derived from the kind as for the others.
  const std::string wrapper = kind == "meetme" ? "meet_me_node" : kind + "_node";
  std::string out;
  // About 300 bytes a node is a rough size that spares regrowing the string for long lists; a
  // wrong guess costs only speed.
  out.reserve(nodes.size() * 300 + 64);
  out += fmt::format(R"({{"{}":[)", list);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (i > 0) out += ',';
    // Points fill rows of 1000, so no two nodes of a body coincide: index 1234 lands at 674266,
    // 6580823. Unlike an area's, a node's geometry_local is an array.
    out += fmt::format(R"({{"{}":{{"dp_oid":{},"dp_otype":{},"org_unit_id":{},"obj_name":"{}","street":"Storgatan {}",)"
                       R"("post_no":"85230","locality":"Sundsvall","dark_fiber":{{"value":1}}}},)"
                       R"("geometry_local":[{{"shape":{{"type":"Point","coordinates":[{},{}]}}}}])",
                       wrapper, n.dp_oid, n.dp_otype, org, n.name, i + 1, 674032 + static_cast<int>(i % 1000),
                       6580822 + static_cast<int>(i / 1000));
    // Asset nodes have no nearest list at all, not even an empty one.
    if (kind != "asset") {
      out += fmt::format(R"(,"nearest_a_nodes":{})", refs(n.nearest));
    }
    out += '}';
  }
  return out + "]}";
}

std::string ProductBody(const std::string& family, std::int64_t org, const ProductSpec& p) {
  return productObject(family, org, p);
}

std::string ProductsBody(const std::string& family, std::int64_t org, const std::vector<ProductSpec>& products) {
  std::string out = fmt::format(R"({{"{}_products":[)", underscored(family));
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i > 0) out += ',';
    out += productObject(family, org, products[i]);
  }
  return out + "]}";
}

std::string OrgsBody(const std::vector<OrgSpec>& orgs) {
  std::string out = R"({"companies":[)";
  for (std::size_t i = 0; i < orgs.size(); ++i) {
    const auto& o = orgs[i];
    if (i > 0) out += ',';
    // The company's dp_oid is derived from its organisation id, so 57 gives 9057 and the two can't
    // be mixed up unnoticed.
    out += fmt::format(R"({{"company":{{"dp_oid":{},"dp_otype":1,"org_unit_id":{},"org_name":"{}",)"
                       R"("cesar_supplier":{{"value":{}}},"cesar_customer":{{"value":1}}}}}})",
                       9000 + o.org_unit_id, o.org_unit_id, o.name, o.supplier ? 1 : 0);
  }
  return out + "]}";
}

std::string AreasPath(const std::string& kind, std::int64_t org) {
  return fmt::format("/dpwholesale/{}-areas/org/{}", kind, org);
}
std::string NodesPath(const std::string& kind, std::int64_t org) {
  return fmt::format("/dpwholesale/{}-nodes/org/{}", kind, org);
}
std::string ProductPath(const std::string& family, std::int64_t dp_oid) {
  return fmt::format("/dpwholesale/product/{}/{}", family, dp_oid);
}
// Shares the "/dpwholesale/product/" prefix with ProductPath, so CallsUnder on that prefix counts
// both ways of fetching products.
std::string ProductsAtNodePath(const std::string& family, std::int32_t dp_otype, std::int64_t dp_oid) {
  return fmt::format("/dpwholesale/product/{}/spatial/node/{}/{}", family, dp_otype, dp_oid);
}

FakeCESAR2::FakeCESAR2() = default;

void FakeCESAR2::route(const std::string& path, int status, std::string body, std::chrono::milliseconds delay) {
  // The body is held through a shared pointer, so copies of the handler share one string instead
  // of duplicating it.
  auto shared = std::make_shared<const std::string>(std::move(body));
  peer_.On("GET", path, [this, status, shared, delay](const RecordedRequest&) {
    // The peer's own slowness, not a wait for the test's sake.
    const auto wait = std::chrono::milliseconds(latency_ms_.load()) + delay;
    if (wait.count() > 0) {
      std::this_thread::sleep_for(wait);
    }
    FakeResponse r;
    r.status = status;
    r.body = *shared;
    return r;
  });
}

void FakeCESAR2::Serve(const std::string& path, std::string body) { route(path, 200, std::move(body)); }

void FakeCESAR2::ServeSlow(const std::string& path, std::string body, std::chrono::milliseconds delay) {
  route(path, 200, std::move(body), delay);
}

void FakeCESAR2::Fail(const std::string& path, int status) {
  // The client carries this body into its error text, and tests compare against "upstream trouble"
  // literally.
  route(path, status, status == 404 ? "not found" : "upstream trouble");
}

int FakeCESAR2::Calls(const std::string& path) const {
  int n = 0;
  for (const auto& r : peer_.Requests()) {
    if (r.path == path) n += 1;
  }
  return n;
}

int FakeCESAR2::TotalCalls() const { return CallsUnder("/"); }

// A plain prefix match: "/node/2915/15" would also count node 150, so end the prefix with a slash
// where that matters.
int FakeCESAR2::CallsUnder(const std::string& prefix) const {
  int n = 0;
  for (const auto& r : peer_.Requests()) {
    if (r.path.starts_with(prefix)) n += 1;
  }
  return n;
}

void FakeCESAR2::ResetCalls() { peer_.ClearRequests(); }

config::CESAR2Config FakeCESAR2::Settings() const {
  config::CESAR2Config cfg;
  cfg.BaseURL = peer_.BaseURL();
  cfg.Username = "korvane";
  cfg.Password = "secret";
  // Both limits are far above the delays the tests script, so a slow answer is not taken for a
  // time-out.
  cfg.Timeout = std::chrono::seconds(60);
  cfg.BulkTimeout = std::chrono::seconds(120);
  return cfg;
}

}  // namespace korvane::sync::testing
