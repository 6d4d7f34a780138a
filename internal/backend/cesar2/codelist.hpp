#pragma once
// Module-internal: CESAR2 codelist entries and object references, and the rules
// that read them. Many CESAR2 attributes are entries of lists CESAR2 maintains (a
// code, a value, a display text and a label); the rules turn them into truths,
// texts and numbers. Every rule accepts an absent entry and never fails: unknown
// forms give false, "" or 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/backend/cesar2/json_stream.hpp"
#include "internal/models/node_ref.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::cesar2 {

struct CodelistEntry {
  std::string code;
  // Numbers arrive as 64-bit floating values, whatever their spelling.
  detail::AnyValue value;
  std::string text;
  detail::Unused<std::string> label;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("code", r.code);
    v("value", r.value);
    v("text", r.text);
    v("label", r.label);
  }
  bool operator==(const CodelistEntry&) const = default;
};

// A codelist-valued attribute: absent (or null) or one entry.
using Codelist = std::optional<CodelistEntry>;

// A reference to another CESAR2 object.
struct LinkedNodeRef {
  std::int32_t dp_otype = 0;
  std::int64_t dp_oid = 0;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dp_otype", r.dp_otype);
    v("dp_oid", r.dp_oid);
  }
  bool operator==(const LinkedNodeRef&) const = default;
};

// A value that decides at once when present (boolean itself; number equal to 1;
// "Y", "YES", "1", "TRUE"), else the code ("Y", "YES", "1", "TRUE"), else the text
// ("Yes", "YES"). Case-sensitive throughout.
bool isCodelistTrue(const Codelist& entry);
// The display text, "" when absent.
std::string getCodelistText(const Codelist& entry);
// The value as an integer: floating values truncated toward zero, anything else 0.
std::int64_t parseCodelistValueToInt(const Codelist& entry);
// Days: a leading integer of the text ("10-15 days" gives 10), else the value.
std::int64_t parseDeliveryTime(const Codelist& entry);
// Months: "<n> months" in the text, else the value as a contract-time code (or
// "1_3", "1_7", "1_11").
std::int64_t parseContractTimeToMonths(const Codelist& entry);
// The contract-time code table: 1..11 give 1, 3, 12, 18, ..., 60 months; any other
// code is read as years.
std::int64_t contractTimeValueToMonths(std::int64_t code);
// One NodeRef per reference, in order, without names.
std::vector<models::NodeRef> parseNearestANodes(const std::vector<LinkedNodeRef>& refs);
// "onnet", "offnet", "nearnet" for values 0, 1, 2 (numbers only, truncated);
// "unknown" for anything else, an absent entry included.
models::ConnectivityStatus parseConnectionState(const Codelist& entry);

// A floating value truncated toward zero, held within the 64-bit range.
std::int64_t truncateToInt64(double value);

}  // namespace korvane::cesar2
