// Every entity declaration against the migrated database: the same tables, the
// same columns in the same order with the same types and NULL rules, the constant
// defaults as column defaults, and no column the declarations do not know except
// those reserved for hand-written SQL. A change on either side that the other does
// not follow fails here.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/ent/entities.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::ent {
namespace {

struct DBColumn {
  std::string name;
  std::string data_type;
  std::optional<int> max_length;
  bool nullable = false;
  std::optional<std::string> default_text;
  bool identity = false;
};

std::vector<DBColumn> tableColumns(pqxx::connection& conn, std::string_view table) {
  pqxx::work tx(conn);
  const auto rows = tx.exec_params(
      "SELECT column_name, data_type, character_maximum_length, is_nullable, column_default, is_identity "
      "FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1 "
      "ORDER BY ordinal_position",
      std::string(table));
  std::vector<DBColumn> out;
  for (const auto& row : rows) {
    DBColumn c;
    c.name = row[0].as<std::string>();
    c.data_type = row[1].as<std::string>();
    c.max_length = row[2].get<int>();
    c.nullable = row[3].as<std::string>() == "YES";
    c.default_text = row[4].get<std::string>();
    c.identity = row[5].as<std::string>() == "YES";
    out.push_back(std::move(c));
  }
  return out;
}

// How PostgreSQL prints the declaration's constant default as a column default.
std::optional<std::string> expectedDefault(const ColumnDesc& column) {
  if (column.def.kind != DefaultKind::Constant || column.kind == Kind::JSON) {
    // Times, UUIDs and the JSON default are the entity layer's alone.
    return std::nullopt;
  }
  switch (column.kind) {
    case Kind::Int64:
    case Kind::Int32: return std::to_string(column.def.integer);
    case Kind::Bool: return column.def.boolean ? "true" : "false";
    default: return "'" + std::string(column.def.text) + "'::character varying";
  }
}

// Columns that only hand-written SQL uses.
const std::map<std::string, std::set<std::string>> kHandWritten = {
    {"cached_nodes", {"location", "kommun"}},
    {"fiber_areas", {"backend_id", "synced_at", "geometry", "geometry_3d"}},
};

TEST(SchemaTest, DeclarationsMatchTheMigratedDatabase) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  std::set<std::string> tables;
  for (const auto& schema : kAllEntities) {
    SCOPED_TRACE(schema.table);
    EXPECT_TRUE(tables.insert(std::string(schema.table)).second) << "declared twice";
    const auto db = tableColumns(conn, schema.table);
    ASSERT_FALSE(db.empty()) << "no such table";

    ASSERT_EQ(db[0].name, "id");
    EXPECT_EQ(db[0].data_type, "bigint");
    EXPECT_TRUE(db[0].identity);
    EXPECT_FALSE(db[0].nullable);

    std::size_t pos = 1;
    for (const auto& column : schema.columns) {
      SCOPED_TRACE(column.name);
      ASSERT_LT(pos, db.size()) << "column missing from the table";
      const DBColumn& have = db[pos++];
      ASSERT_EQ(have.name, column.name) << "columns out of order or missing";
      EXPECT_EQ(have.data_type, SQLTypeName(column.kind));
      if (column.kind == Kind::Text64) {
        EXPECT_EQ(have.max_length, 64);
      } else if (column.kind == Kind::Text) {
        EXPECT_EQ(have.max_length, std::nullopt);
      }
      EXPECT_EQ(have.nullable, column.Optional());
      EXPECT_EQ(have.default_text, expectedDefault(column));
    }

    std::set<std::string> extra;
    for (; pos < db.size(); ++pos) {
      extra.insert(db[pos].name);
    }
    const auto allowed = kHandWritten.find(std::string(schema.table));
    EXPECT_EQ(extra, allowed == kHandWritten.end() ? std::set<std::string>{} : allowed->second);
  }
  EXPECT_EQ(tables.size(), 21u);
}

// The conflict targets the system names must be unique indexes on exactly those
// columns, or an upsert fails at run time.
TEST(SchemaTest, UpsertTargetsAreUniqueIndexes) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  struct Case {
    std::string table;
    std::string columns;  // in index order
  } cases[] = {
      {"cached_nodes", "backend,backend_id"},
      {"tracked_organizations", "backend,backend_id"},
      {"fiber_areas", "provider,provider_area_id,is_current"},
      {"telia_ability_quotes", "reference"},
      {"telia_orders", "supplier_order_id"},
      {"telia_order_events", "message_id"},
      {"cached_area_node_links", "area_dp_oid,area_dp_otype,link_type,target_dp_oid,target_dp_otype"},
      {"cached_node_nearest_links", "source_dp_oid,source_dp_otype,target_dp_oid,target_dp_otype"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " (" + c.columns + ")");
    pqxx::work tx(conn);
    const auto row = tx.exec_params1(
        "SELECT count(*) FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
        "WHERE t.relname = $1 AND i.indisunique AND i.indpred IS NULL AND "
        "(SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM unnest(i.indkey) WITH ORDINALITY AS k(attnum, ord) "
        " JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum) = $2",
        c.table, c.columns);
    EXPECT_EQ(row[0].as<int>(), 1);
  }
}

}  // namespace
}  // namespace korvane::ent
