#pragma once
// Module-internal: the pure functions from a CESAR2 answer's bytes to domain
// records, one per answer shape. They stream the body (json_stream.hpp) and map
// each object as soon as it is complete, keeping the answer's order; nothing is
// filtered, sorted or merged. An error is the decoder's complaint (wrong kind,
// syntax); on error nothing is returned. A missing or null list gives no records.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
// The same mapping into a default-constructed record.
template <NodeKind K>
void mapNodeInto(NodeWrapper<K>&& wrapper, models::Node& out);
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

// Asks the kernel to back [data, data + bytes) with huge pages where it can. A
// large answer's record list is written once, front to back, into fresh memory;
// page by page that is one fault per 4 KiB, which on a virtual machine cost as
// much as filling the records. Only a hint: nothing changes where it is refused.
void adviseHugePages(void* data, std::size_t bytes);

// The records of a list answer: each element of `Response::list` mapped by `map`
// as soon as it is complete, in answer order. `expected` sizes the result once.
// A `map` that takes the record to fill as well writes straight into the list's
// next record: large records are then neither built aside nor moved.
template <typename Out, typename Response, typename Map>
[[nodiscard]] core::Result<std::vector<Out>> decodeList(std::string_view body, Map map, std::size_t expected = 0) {
  std::vector<Out> out;
  out.reserve(expected);
  adviseHugePages(out.data(), out.capacity() * sizeof(Out));
  Response response;
  response.list.consume = [&](auto&& element) {
    using Element = std::remove_reference_t<decltype(element)>;
    if constexpr (std::is_invocable_v<Map&, Element&&, Out&>) {
      map(std::move(element), out.emplace_back());
    } else {
      out.push_back(map(std::move(element)));
    }
  };
  if (auto st = detail::DecodeInto(body, response); !st) {
    return core::Fail(st.error());
  }
  return out;
}

// "%d-%d" of type code and object id.
std::string objectKey(std::int64_t dp_otype, std::int64_t dp_oid);

}  // namespace korvane::cesar2
