// Every entity declaration against the migrated database: the same tables, the
// same columns in the same order with the same types and NULL rules, the constant
// defaults as column defaults, and no column the declarations do not know except
// those reserved for hand-written SQL. A change on either side that the other does
// not follow fails here.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/ent/entities.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::ent {
namespace {

// Holds one row of information_schema.columns, filled by tableColumns and compared field by field
// with a ColumnDesc in the first test. The two optionals keep SQL NULL apart from a real value, so
// "no default" and "an empty default" never look the same.
struct DBColumn {
  std::string name;
  std::string data_type;
  // Set only for character types declared with a length; PostgreSQL reports NULL for a varchar
  // without a limit, for text and for the numeric types.
  std::optional<int> max_length;
  bool nullable = false;
  // The default as an expression in PostgreSQL's own spelling, not its value: a varchar default of
  // a comes back with its quotes and cast, 'a'::character varying.
  std::optional<std::string> default_text;
  // Needs a field of its own because an identity column has a NULL column_default, so default_text
  // cannot reveal it.
  bool identity = false;
};

// Reads the columns in table order. An unknown table is no error here but gives an empty vector,
// which the caller has to check before indexing. The transaction is opened inside and dropped
// uncommitted on return, which is enough for a read; a pqxx connection allows one such transaction
// at a time, so the caller must not hold another on conn.
std::vector<DBColumn> tableColumns(pqxx::connection& conn, std::string_view table) {
  pqxx::work tx(conn);
  // The test walks both sides by position, so ordinal_position order is essential. The row[0] to
  // row[5] reads below follow this select list; a column inserted in the middle shifts them.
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
    // get yields an empty optional for NULL, where as<int>() would throw.
    c.max_length = row[2].get<int>();
    // information_schema gives its flags as the texts YES and NO, not as booleans.
    c.nullable = row[3].as<std::string>() == "YES";
    c.default_text = row[4].get<std::string>();
    c.identity = row[5].as<std::string>() == "YES";
    out.push_back(std::move(c));
  }
  return out;
}

// How PostgreSQL prints the declaration's constant default as a column default.
std::optional<std::string> expectedDefault(const ColumnDesc& column) {
  // An empty result is an expectation too: the caller compares for equality, so a database default
  // on a column whose default belongs to the entity layer fails the test.
  if (column.def.kind != DefaultKind::Constant || column.kind == Kind::JSON) {
    // Times, UUIDs and the JSON default are the entity layer's alone.
    return std::nullopt;
  }
  // The text must match PostgreSQL's output character for character. An integer default 5 gives 5,
  // a boolean gives true or false unquoted, and a text default a gives 'a'::character varying,
  // cast included.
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

// Steps through the declared columns and the table's columns side by side. A failed ASSERT ends
// the whole test, later tables included, because after one misplaced column each further
// comparison would pair the wrong two; the EXPECT checks carry on and report several differences
// in one run.
TEST(SchemaTest, DeclarationsMatchTheMigratedDatabase) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  std::set<std::string> tables;
  for (const auto& schema : kAllEntities) {
    SCOPED_TRACE(schema.table);
    // insert reports false in second when the name is already there, so two entities declared on
    // one table are caught here.
    EXPECT_TRUE(tables.insert(std::string(schema.table)).second) << "declared twice";
    const auto db = tableColumns(conn, schema.table);
    ASSERT_FALSE(db.empty()) << "no such table";

    // The declarations do not list id, so it is checked by hand as the first column and the walk
    // below starts behind it.
    ASSERT_EQ(db[0].name, "id");
    EXPECT_EQ(db[0].data_type, "bigint");
    EXPECT_TRUE(db[0].identity);
    EXPECT_FALSE(db[0].nullable);

    // Shared by both loops below. With three declared columns the first loop uses db[1] to db[3]
    // and leaves pos at 4, where the second starts collecting the extras.
    std::size_t pos = 1;
    for (const auto& column : schema.columns) {
      SCOPED_TRACE(column.name);
      // Must come before db[pos++], which would otherwise read past the end when the table has
      // fewer columns than the declaration.
      ASSERT_LT(pos, db.size()) << "column missing from the table";
      const DBColumn& have = db[pos++];
      ASSERT_EQ(have.name, column.name) << "columns out of order or missing";
      EXPECT_EQ(have.data_type, SQLTypeName(column.kind));
      // data_type leaves the length out: varchar(64) and varchar without a limit both read
      // "character varying". Only max_length tells them apart.
      if (column.kind == Kind::Text64) {
        EXPECT_EQ(have.max_length, 64);
      } else if (column.kind == Kind::Text) {
        EXPECT_EQ(have.max_length, std::nullopt);
      }
      EXPECT_EQ(have.nullable, column.Optional());
      EXPECT_EQ(have.default_text, expectedDefault(column));
    }

    // Whatever follows the last declared column. An undeclared column between declared ones never
    // gets here, since it already fails the name check above. Being a set, it ignores the order of
    // the extras among themselves.
    std::set<std::string> extra;
    for (; pos < db.size(); ++pos) {
      extra.insert(db[pos].name);
    }
    const auto allowed = kHandWritten.find(std::string(schema.table));
    // Equality works in both directions: an extra column that is not listed fails, and so does a
    // listed one the table no longer has. A table without an entry may have no extras.
    EXPECT_EQ(extra, allowed == kHandWritten.end() ? std::set<std::string>{} : allowed->second);
  }
  // The loop checks only what kAllEntities contains, so an entity dropped from that list would go
  // unnoticed without this count. Adding an entity means raising it.
  EXPECT_EQ(tables.size(), 21u);
}

// Every index of the entity tables: the table, its columns in order and whether it
// is unique; plain btree indexes without condition, expression, descending column or
// operator class of their own. The upserts rely on the unique ones as conflict
// targets, the queries on the others. Indexes for hand-written SQL may come on top.
TEST(SchemaTest, EntityIndexesMatchTheMigratedDatabase) {
  // One expected index. The column names are joined with commas and no spaces, because they are
  // compared as text with the string_agg result of the query below.
  struct Index {
    const char* table;
    const char* columns;  // in index order
    bool unique;
  } const indexes[] = {
      {"backend_api_anomalies", "backend,api_name,anomaly_type,field_path", true},
      {"backend_api_anomalies", "backend", false},
      {"backend_api_anomalies", "api_name", false},
      {"backend_api_anomalies", "anomaly_type", false},
      {"backend_api_anomalies", "acknowledged", false},
      {"backend_api_anomalies", "first_seen_at", false},
      {"backend_api_anomalies", "last_seen_at", false},
      {"backend_api_logs", "backend", false},
      {"backend_api_logs", "api_name", false},
      {"backend_api_logs", "correlation_id", true},
      {"backend_api_logs", "created_at", false},
      {"backend_api_logs", "parse_success", false},
      {"backend_api_logs", "flagged", false},
      {"backend_api_logs", "backend,api_name,created_at", false},
      {"backend_api_logs", "backend,api_name,flagged,created_at", false},
      {"cached_areas", "backend,backend_id", true},
      {"cached_areas", "backend", false},
      {"cached_areas", "area_type", false},
      {"cached_areas", "org_backend_id", false},
      {"cached_areas", "synced_at", false},
      {"cached_area_node_links", "area_dp_oid,area_dp_otype,link_type", false},
      {"cached_area_node_links", "target_dp_oid,target_dp_otype", false},
      {"cached_area_node_links", "area_dp_oid,area_dp_otype,link_type,target_dp_oid,target_dp_otype", true},
      {"cached_nodes", "backend,backend_id", true},
      {"cached_nodes", "backend", false},
      {"cached_nodes", "node_type", false},
      {"cached_nodes", "org_backend_id", false},
      {"cached_nodes", "synced_at", false},
      {"cached_node_nearest_links", "source_dp_oid,source_dp_otype", false},
      {"cached_node_nearest_links", "target_dp_oid,target_dp_otype", false},
      {"cached_node_nearest_links", "source_dp_oid,source_dp_otype,target_dp_oid,target_dp_otype", true},
      {"cached_products", "backend,backend_id", true},
      {"cached_products", "backend", false},
      {"cached_products", "product_type", false},
      {"cached_products", "org_backend_id", false},
      {"cached_products", "direct_order", false},
      {"cached_products", "synced_at", false},
      {"cached_products", "dp_oid", false},
      {"cached_products", "dp_otype,dp_subtype", false},
      {"cached_products", "connection_state", false},
      {"cached_products", "service_level", false},
      {"fiber_access_prices", "price_list_id,product_code", true},
      {"fiber_access_prices", "product_type", false},
      {"fiber_access_prices", "connectivity_status", false},
      {"fiber_areas", "provider,provider_area_id,is_current", true},
      {"fiber_areas", "source_type,provider_area_id", false},
      {"fiber_areas", "provider,is_current", false},
      {"fiber_areas", "area_type,is_current", false},
      {"fiber_areas", "geometry_hash", false},
      {"fiber_areas", "is_current", false},
      {"fiber_areas_archive", "original_id", false},
      {"fiber_areas_archive", "provider,provider_area_id", false},
      {"fiber_areas_archive", "archived_at", false},
      {"fiber_areas_changelog", "area_id", false},
      {"fiber_areas_changelog", "import_batch_id", false},
      {"fiber_areas_changelog", "changed_at", false},
      {"fiber_areas_changelog", "change_type", false},
      {"fiber_area_import_batches", "status,started_at", false},
      {"fiber_area_import_batches", "source_type", false},
      {"fiber_connectivity_zones", "price_list_id,zone_code", true},
      {"fiber_connectivity_zones", "connectivity_status", false},
      {"fiber_price_lists", "provider_id,version", true},
      {"fiber_price_lists", "provider_id,is_active", false},
      {"fiber_providers", "is_active", false},
      {"fiber_twf_price_zones", "price_list_id,engangsniv,manadsniva", true},
      {"fiber_twf_price_zones", "connectivity_status", false},
      {"provider_node_mappings", "backend,dp_oid", true},
      {"provider_node_mappings", "backend,org_backend_id", false},
      {"provider_node_mappings", "node_type", false},
      {"telia_ability_quotes", "street,number,city", false},
      {"telia_ability_quotes", "status", false},
      {"telia_ability_quotes", "requested_at", false},
      {"telia_orders", "status", false},
      {"telia_orders", "buyer_order_id", false},
      {"telia_orders", "created_at", false},
      {"telia_order_events", "supplier_order_id", false},
      {"telia_order_events", "received_at", false},
      {"tracked_organizations", "backend,backend_id", true},
      {"tracked_organizations", "backend", false},
      {"tracked_organizations", "is_active", false},
      {"tracked_organizations", "sync_enabled", false},
      // The four columns unique on their own.
      {"fiber_providers", "code", true},
      {"telia_ability_quotes", "reference", true},
      {"telia_orders", "supplier_order_id", true},
      {"telia_order_events", "message_id", true},
  };
  // Extra indexes in the database are allowed, so a line lost from this list would make the test
  // weaker without failing it. The fixed count prevents that: 81 indexes plus the four
  // single-column unique ones at the end.
  ASSERT_EQ(std::size(indexes), 81u + 4u);
  // Counts the unique flags separately, since a flag flipped here together with the migration
  // would leave the total unchanged.
  EXPECT_EQ(std::count_if(std::begin(indexes), std::end(indexes), [](const Index& i) { return i.unique; }), 14 + 4);

  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  // The query unnests the index's column numbers, operator classes and option bits side by side,
  // with ord as the position in the index. Ordering string_agg by ord keeps (backend, backend_id)
  // distinct from (backend_id, backend). HAVING drops the whole index as soon as one column has
  // option bits set, such as DESC, or a non-default operator class.
  pqxx::work tx(conn);
  // One line per plain index: "table columns unique".
  const auto rows = tx.exec(
      "SELECT t.relname || ' ' || string_agg(a.attname, ',' ORDER BY k.ord) || ' ' || i.indisunique "
      "FROM pg_index i "
      "JOIN pg_class t ON t.oid = i.indrelid "
      "JOIN pg_class ic ON ic.oid = i.indexrelid "
      "JOIN pg_am am ON am.oid = ic.relam "
      "JOIN unnest(i.indkey, i.indclass, i.indoption) WITH ORDINALITY AS k(attnum, opclass, opt, ord) ON true "
      "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
      "JOIN pg_opclass oc ON oc.oid = k.opclass "
      "WHERE NOT i.indisprimary AND i.indpred IS NULL AND i.indexprs IS NULL AND am.amname = 'btree' "
      "GROUP BY t.relname, i.indexrelid, i.indisunique "
      "HAVING bool_and(k.opt = 0 AND oc.opcdefault)");
  // A multiset, because two identical indexes on a table produce the same line twice and a plain
  // set would hide the second.
  std::multiset<std::string> have;
  for (const auto& row : rows) {
    have.insert(row[0].as<std::string>());
  }
  // Lets the loop below reject an expected index whose table no entity declares.
  std::set<std::string> tables;
  for (const auto& schema : kAllEntities) {
    tables.insert(std::string(schema.table));
  }
  for (const auto& index : indexes) {
    // Rebuilds the query's line format: cached_nodes with backend,backend_id and true becomes
    // "cached_nodes backend,backend_id true".
    const std::string want = std::string(index.table) + " " + index.columns + " " + (index.unique ? "true" : "false");
    SCOPED_TRACE(want);
    EXPECT_TRUE(tables.contains(index.table));
    // Zero means the index is missing or not a plain one, two means it was created twice.
    EXPECT_EQ(have.count(want), 1u);
  }
}

}  // namespace
}  // namespace korvane::ent
