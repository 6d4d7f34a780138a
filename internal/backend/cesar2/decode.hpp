#pragma once
// Module-internal: the pure functions from a CESAR2 answer's bytes to domain
// records, one per answer shape. They stream the body (json_stream.hpp) and map
// each object as soon as it is complete, keeping the answer's order; nothing is
// filtered, sorted or merged. An error is the decoder's complaint (wrong kind,
// syntax); on error nothing is returned. A missing or null list gives no records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/cesar2/wire.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/product.hpp"

namespace korvane::cesar2 {

[[nodiscard]] core::Result<std::vector<models::Organization>> decodeOrganizations(std::string_view body);
template <AreaKind K>
[[nodiscard]] core::Result<std::vector<models::Area>> decodeAreas(std::string_view body);
template <NodeKind K>
[[nodiscard]] core::Result<std::vector<models::Node>> decodeNodes(std::string_view body);
template <ProductKind K>
[[nodiscard]] core::Result<models::Product> decodeProduct(std::string_view body);
template <ProductKind K>
[[nodiscard]] core::Result<std::vector<models::Product>> decodeProductsAtNode(std::string_view body);

// The mappings of single records.
models::Organization mapCompany(Company&& company);
template <AreaKind K>
models::Area mapArea(AreaWrapper<K>&& wrapper);
template <NodeKind K>
models::Node mapNode(NodeWrapper<K>&& wrapper);
models::Product parseDarkFiberProduct(DarkFiberProduct&& product);
models::Product parseEthernetProduct(EthernetProduct&& product);
models::Product parseWDMProduct(ActiveWDMProduct&& product);

template <NodeKind K>
models::NodeServices parseServices(const NodeObject<K>& node);

// How often `"key":` occurs in `body`: the objects under that key, used to size a
// result list once. The quoted key with its colon cannot occur inside a JSON
// string (whose quotes are escaped) nor as a value; a blank before the colon is
// missed, which only costs the list a regrowth.
std::size_t countKey(std::string_view body, std::string_view key);

// The records of a list answer: each element of `Response::list` mapped by `map`
// as soon as it is complete, in answer order. `expected` sizes the result once.
template <typename Out, typename Response, typename Map>
[[nodiscard]] core::Result<std::vector<Out>> decodeList(std::string_view body, Map map, std::size_t expected = 0) {
  std::vector<Out> out;
  out.reserve(expected);
  Response response;
  response.list.consume = [&](auto&& element) { out.push_back(map(std::move(element))); };
  if (auto st = detail::DecodeInto(body, response); !st) {
    return core::Fail(st.error());
  }
  return out;
}

// "%d-%d" of type code and object id.
std::string objectKey(std::int64_t dp_otype, std::int64_t dp_oid);

}  // namespace korvane::cesar2
