#pragma once
// The columns of telia_af34_cache, named once. Every full select list, the full
// upsert's column and SET lists and the export's select list are spelt from
// kAF34CacheColumns at compile time. The row reader (scanAF34Columns, under
// scanAF34CacheRow and the export's scanAF34Entry) and the full upsert's values
// (fullUpsertParams) take the columns by position in this order.

#include <array>
#include <cstddef>
#include <string_view>

namespace korvane::telia {

// Every column in record order (the order of AF34CacheRow's fields), id first.
// The last three are the timestamps.
inline constexpr std::array<std::string_view, 48> kAF34CacheColumns = {
    "id",
    "street",
    "street_number",
    "entrance",
    "city",
    "postal_code",
    "point_id",
    "twf_connection_point",
    "twf_o_node",
    "twf_o_node_fqn",
    "twf_delivery_normal",
    "twf_delivery_fast",
    "twf_fixed_price",
    "twf_class",
    "twf_capacity_color",
    "twf_offers",
    "twf_walkway",
    "twc_max_bandwidth",
    "twc_delivery_time",
    "eth_se_max_bandwidth",
    "eth_se_max_sla",
    "eth_se_delivery_time",
    "copper_coverage_area",
    "copper_line_length",
    "copper_cabinet",
    "copper_period",
    "ipse_max_bandwidth",
    "coord_x",
    "coord_y",
    "raw_response",
    "twf_o_node_site_id",
    "twf_distance",
    "twf_free_single",
    "twf_free_pair",
    "fiber_area",
    "fiber_area_phase",
    "fiber_area_products",
    "fiber_area_orderable",
    "eth_nordic_max_bw",
    "eth_nordic_max_sla",
    "eth_nordic_del_time",
    "cap_basic_max_sla",
    "cap_basic_municipality",
    "cap_basic_county",
    "source",
    "imported_at",
    "updated_at",
    "twf_refreshed_at",
};

namespace af34_table {

// The comma-separated lists spelt from kAF34CacheColumns.
enum class List {
  Read,           // every column; timestamps as "extract(epoch from <column>)"
  AfterID,        // every column but id, each as it stands
  Write,          // every column but id and imported_at
  FullUpsertSet,  // "<column> = EXCLUDED.<column>" for Write's columns but point_id
};

constexpr bool isTimestamp(std::size_t i) { return i + 3 >= kAF34CacheColumns.size(); }

constexpr bool keeps(List list, std::string_view column) {
  switch (list) {
    case List::Read: return true;
    case List::AfterID: return column != "id";
    case List::Write: return column != "id" && column != "imported_at";
    case List::FullUpsertSet: return column != "id" && column != "imported_at" && column != "point_id";
  }
  return false;
}

// Writes the list's text to `out` when it is not null; returns its length either way.
constexpr std::size_t spell(List list, char* out) {
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (const char c : s) {
      if (out != nullptr) {
        out[n] = c;
      }
      ++n;
    }
  };
  bool first = true;
  for (std::size_t i = 0; i < kAF34CacheColumns.size(); ++i) {
    const std::string_view column = kAF34CacheColumns[i];
    if (!keeps(list, column)) {
      continue;
    }
    if (!first) {
      put(", ");
    }
    first = false;
    if (list == List::Read && isTimestamp(i)) {
      put("extract(epoch from ");
      put(column);
      put(")");
    } else if (list == List::FullUpsertSet) {
      put(column);
      put(" = EXCLUDED.");
      put(column);
    } else {
      put(column);
    }
  }
  return n;
}

constexpr std::size_t count(List list) {
  std::size_t n = 0;
  for (const std::string_view column : kAF34CacheColumns) {
    n += keeps(list, column) ? 1 : 0;
  }
  return n;
}

template <List L>
inline constexpr auto kText = [] {
  std::array<char, spell(L, nullptr)> text{};
  spell(L, text.data());
  return text;
}();

template <List L>
inline constexpr std::string_view kView{kText<L>.data(), kText<L>.size()};

}  // namespace af34_table

// The 47 columns but id, in record order, each in its own form (timestamps as
// the session delivers them).
inline constexpr std::string_view kAF34ColumnsAfterID = af34_table::kView<af34_table::List::AfterID>;
inline constexpr std::size_t kAF34ColumnsAfterIDCount = af34_table::count(af34_table::List::AfterID);

namespace detail {

// The 48 columns in record order, id first; timestamps as epoch seconds.
inline constexpr std::string_view kAF34ReadColumns = af34_table::kView<af34_table::List::Read>;

// The 46 columns the full upsert writes (all but id and imported_at), in record
// order, comma-separated.
inline constexpr std::string_view kAF34WriteColumns = af34_table::kView<af34_table::List::Write>;
inline constexpr int kAF34WriteColumnCount = static_cast<int>(af34_table::count(af34_table::List::Write));

// The SET list of the full upsert's ON CONFLICT (point_id) DO UPDATE: every
// written column but point_id takes the inserted value.
inline constexpr std::string_view kAF34FullUpsertSet = af34_table::kView<af34_table::List::FullUpsertSet>;

}  // namespace detail

}  // namespace korvane::telia
