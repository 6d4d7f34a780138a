#pragma once
// The columns of network_nodes and network_edges, named once, in the order of the
// records' fields (NetworkNodeRow, NetworkEdgeRow). The network import's statements
// and the graph load's selects are spelt from these lists at compile time; the row
// readers and the import's parameter lists take the columns by position in this
// order.
//
// Each column says how it travels: the reads replace NULL where the record has no
// absent value, and the writes take every value as a text parameter and turn an
// empty text into NULL where the column may hold NULL.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvane::storage::network_table {

enum class Form {
  Text,          // text NOT NULL, read and written as it stands
  OptionalText,  // NULL reads as ""; "" is written as NULL
  Flag,          // boolean, read as it stands
  OptionalFlag,  // boolean; NULL reads as false
  Number,        // float8, read as it stands
  Position,      // float8; NULL reads as 0
  Cost,          // float8; NULL stays absent, "" is written as NULL
  Station,       // a station's row id, read and written as its station id
};

struct Column {
  std::string_view name;
  Form form;
  bool key = false;  // part of the key that ON CONFLICT names
};

inline constexpr std::string_view kNodes = "network_nodes";
inline constexpr std::string_view kEdges = "network_edges";

// What a station is known by to the files and the API, and the row id that links
// refer to it with.
inline constexpr std::string_view kStationID = "station_id";
inline constexpr std::string_view kNodeID = "id";

inline constexpr std::array<Column, 18> kNodeColumns = {{
    {kStationID, Form::Text, true},
    {"has_presence", Form::Flag},
    {"node_type", Form::Text},
    {"parent_station_id", Form::OptionalText},
    {"lat", Form::Position},
    {"lon", Form::Position},
    {"rack_nrc", Form::Cost},
    {"rack_mrc", Form::Cost},
    {"trunk_nrc", Form::Cost},
    {"trunk_mrc", Form::Cost},
    {"villa_trunk_nrc", Form::Cost},
    {"villa_trunk_mrc", Form::Cost},
    {"power_type", Form::OptionalText},
    {"power_tier", Form::OptionalText},
    {"provider", Form::OptionalText},
    {"telia_instance_id", Form::OptionalText},
    {"colo_partner", Form::OptionalText},
    {"colo_partner_interest", Form::OptionalText},
}};

// The network-graph file gives the first six columns; the colocation that the
// sites file gives is the rest.
inline constexpr std::size_t kNodeGraphColumnCount = 6;
inline constexpr auto kNodeGraphColumns = std::span(kNodeColumns).first<kNodeGraphColumnCount>();
inline constexpr auto kNodeColocationColumns = std::span(kNodeColumns).subspan<kNodeGraphColumnCount>();

inline constexpr std::array<Column, 8> kEdgeColumns = {{
    {"source_id", Form::Station, true},
    {"target_id", Form::Station, true},
    {"km", Form::Number},
    {"mrc", Form::Number},
    {"nrc", Form::Number},
    {"edge_type", Form::OptionalText},
    {"comment", Form::OptionalText},
    {"is_rented", Form::OptionalFlag},
}};

// Spelling pieces of statements. Everything here runs at compile time; Spelt turns
// a builder into a constant.
namespace spell {

template <typename... Parts>
constexpr std::string cat(const Parts&... parts) {
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// "$n"
constexpr std::string param(std::size_t n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
    n /= 10;
  } while (n > 0);
  return cat("$", digits);
}

// The 1-based place of the column named `name`, which is the number of its
// parameter when the columns are written from $1 on.
constexpr std::size_t position(std::span<const Column> columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) {
      return i + 1;
    }
  }
  return 0;
}

// The row id of the station whose station id is the parameter.
constexpr std::string stationLookup(std::size_t n) {
  return cat("(SELECT ", kNodeID, " FROM ", kNodes, " WHERE ", kStationID, " = ", param(n), ")");
}

// The column as a select list reads it; `column` is its name, qualified as the
// statement needs. Not for Station columns, which the statement joins.
constexpr std::string read(const Column& c, std::string_view column) {
  switch (c.form) {
    case Form::OptionalText: return cat("COALESCE(", column, ", '')");
    case Form::OptionalFlag: return cat("COALESCE(", column, ", false)");
    case Form::Position: return cat("COALESCE(", column, ", 0)");
    default: return std::string(column);
  }
}

// The value written to the column from parameter n.
constexpr std::string write(const Column& c, std::size_t n) {
  switch (c.form) {
    case Form::OptionalText: return cat("NULLIF(", param(n), ", '')");
    case Form::Flag:
    case Form::OptionalFlag: return cat(param(n), "::boolean");
    case Form::Number:
    case Form::Position: return cat(param(n), "::float8");
    case Form::Cost: return cat("NULLIF(", param(n), ", '')::float8");
    case Form::Station: return stationLookup(n);
    default: return param(n);
  }
}

// The columns' names, comma-separated; only the key's when `keys_only`.
constexpr std::string names(std::span<const Column> columns, bool keys_only = false) {
  std::string s;
  for (const Column& c : columns) {
    if (keys_only && !c.key) {
      continue;
    }
    s.append(s.empty() ? "" : ", ").append(c.name);
  }
  return s;
}

// The values of an INSERT for the columns, from $1 on.
constexpr std::string values(std::span<const Column> columns) {
  std::string s;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    s.append(i == 0 ? "" : ", ").append(write(columns[i], i + 1));
  }
  return s;
}

// "<column> = EXCLUDED.<column>" for each column outside the key.
constexpr std::string takeExcluded(std::span<const Column> columns) {
  std::string s;
  for (const Column& c : columns) {
    if (!c.key) {
      s.append(s.empty() ? "" : ", ").append(cat(c.name, " = EXCLUDED.", c.name));
    }
  }
  return s;
}

// "<column> = <value>" for each column, their parameters numbered from `first`.
constexpr std::string assign(std::span<const Column> columns, std::size_t first) {
  std::string s;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    s.append(i == 0 ? "" : ", ").append(cat(columns[i].name, " = ", write(columns[i], first + i)));
  }
  return s;
}

template <auto Build>
inline constexpr auto kText = [] {
  std::array<char, Build().size()> text{};
  const std::string built = Build();
  for (std::size_t i = 0; i < built.size(); ++i) {
    text[i] = built[i];
  }
  return text;
}();

}  // namespace spell

// The text that Build, a constexpr function returning std::string, spells.
template <auto Build>
inline constexpr std::string_view Spelt{spell::kText<Build>.data(), spell::kText<Build>.size()};

}  // namespace korvane::storage::network_table
