// The statements the entity layer sends, byte for byte: identifiers from the
// declarations only, every value a numbered parameter with its cast, and the
// parameter texts of each kind.
#include "internal/ent/sql.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "internal/ent/entities.hpp"

namespace korvane::ent::detail {
namespace {

using namespace std::chrono_literals;
using Params = std::vector<std::optional<std::string>>;

const EntitySchema& nodes() { return EntityTraits<CachedNode>::kSchema; }
const EntitySchema& links() { return EntityTraits<CachedNodeNearestLink>::kSchema; }

template <typename E>
std::shared_ptr<const PredNode> node(const Predicate<E>& p) {
  return p.Node();
}

TEST(SQLTest, ParamsOfEachKind) {
  const core::TimePoint t = core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 13h + 123456789ns;
  struct Case {
    const char* name;
    Kind kind;
    Value value;
    std::optional<std::string> want;
  } cases[] = {
      {"null", Kind::Text, Value{}, std::nullopt},
      {"text as is", Kind::Text, Value(std::string("Umeå 'x' \"y\" \\")), "Umeå 'x' \"y\" \\"},
      {"empty text is not NULL", Kind::LongText, Value(std::string()), ""},
      {"bytes in hex", Kind::Bytes, Value(std::string("\x00\x1f\xff", 3)), "\\x001fff"},
      {"int", Kind::Int64, Value(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {"float shortest", Kind::Float, Value(0.1), "0.1"},
      {"float large", Kind::Float, Value(6580822.123), "6580822.123"},
      {"float NaN", Kind::Float, Value(std::nan("")), "NaN"},
      {"float infinity", Kind::Float, Value(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {"bool", Kind::Bool, Value(false), "false"},
      {"time in UTC with nanoseconds", Kind::Time, Value(t), "2025-03-01T13:00:00.123456789Z"},
      {"json", Kind::JSON, Value(std::string(R"([{"a":1}])")), R"([{"a":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeParam(c.kind, c.value), c.want);
  }
}

TEST(SQLTest, ColumnsOfEachKind) {
  struct Case {
    const char* name;
    Kind kind;
    std::optional<std::string> text;
    Value want;
    bool ok = true;
  } cases[] = {
      {"null", Kind::Int64, std::nullopt, Value{}},
      {"text", Kind::Text, "x", Value(std::string("x"))},
      {"bytes from hex", Kind::Bytes, "001fff", Value(std::string("\x00\x1f\xff", 3))},
      {"odd hex", Kind::Bytes, "001", Value{}, false},
      {"bad hex", Kind::Bytes, "zz", Value{}, false},
      {"int", Kind::Int64, "-42", Value(std::int64_t{-42})},
      {"int32 range", Kind::Int32, "2147483648", Value{}, false},
      {"float", Kind::Float, "0.1", Value(0.1)},
      {"float infinity", Kind::Float, "Infinity", Value(std::numeric_limits<double>::infinity())},
      {"float garbage", Kind::Float, "1,5", Value{}, false},
      {"bool", Kind::Bool, "t", Value(true)},
      {"bool garbage", Kind::Bool, "yes", Value{}, false},
      {"time from microseconds", Kind::Time, "-1", Value(core::TimePoint{-1us})},
      {"time out of range", Kind::Time, "9223372036854775807", Value{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeColumn(c.kind, c.text);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Message());
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(SQLTest, SelectWithPredicatesOrderAndPage) {
  struct Case {
    const char* name;
    QuerySpec spec;
    std::string want_where;  // after the select list and FROM
    Params want_params;
  } cases[] = {
      {"no conditions", {}, "", {}},
      {"equal and in",
       {{node(cachednode::Backend.EQ("cesar2")), node(cachednode::DpOid.In({1, 2}))}, {}, std::nullopt, std::nullopt},
       R"( WHERE ("backend" = $1::text) AND ("dp_oid" = ANY($2::bigint[])))",
       {"cesar2", "{\"1\",\"2\"}"}},
      {"in with quotes, backslashes and an empty list",
       {{node(cachednode::Name.In({"a\"b", "c\\d"})), node(cachednode::City.NotIn({}))}, {}, std::nullopt, std::nullopt},
       R"( WHERE ("name" = ANY($1::text[])) AND (NOT ("city" = ANY($2::text[]))))",
       {R"({"a\"b","c\\d"})", "{}"}},
      {"text predicates escape wildcards",
       {{node(Or(cachednode::Street.Contains("50%_\\"), cachednode::Street.HasPrefix("Stor"),
                 cachednode::Street.HasSuffix("gatan"), cachednode::City.EqualFold("UMEÅ"),
                 cachednode::City.ContainsFold("meå")))},
        {}, std::nullopt, std::nullopt},
       R"( WHERE ("street" LIKE $1::text OR "street" LIKE $2::text OR "street" LIKE $3::text OR )"
       R"(lower("city") = lower($4::text) OR "city" ILIKE $5::text))",
       {"%50\\%\\_\\\\%", "Stor%", "%gatan", "UMEÅ", "%meå%"}},
      {"null tests, not, comparisons, order, limit and offset",
       {{node(cachednode::Name.IsNull()), node(Not(cachednode::Properties.NotNull())),
         node(And(cachednode::Latitude.GTE(1.5), cachednode::Latitude.LT(2.0), cachednode::ID.NEQ(7)))},
        {{"synced_at", true}, {"backend_id", false}},
        10,
        20},
       R"( WHERE ("name" IS NULL) AND (NOT ("properties" IS NOT NULL)) AND )"
       R"((("latitude" >= $1::double precision AND "latitude" < $2::double precision AND "id" <> $3::bigint)))"
       R"( ORDER BY "synced_at" DESC, "backend_id" ASC LIMIT 10 OFFSET 20)",
       {"1.5", "2", "7"}},
      {"empty combinators", {{node(And(std::vector<Predicate<CachedNode>>{})), node(Or(std::vector<Predicate<CachedNode>>{}))}, {}, 0, 0},
       R"( WHERE (TRUE) AND (FALSE) LIMIT 0)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Statement st = BuildSelect(nodes(), c.spec);
    EXPECT_EQ(st.sql, "SELECT " + SelectList(nodes()) + " FROM \"cached_nodes\"" + c.want_where);
    EXPECT_EQ(st.params, c.want_params);
  }
}

TEST(SQLTest, SelectListReadsTimesAndBytesIndependentlyOfTheSession) {
  EXPECT_EQ(SelectList(links()),
            R"("id", "source_dp_oid", "source_dp_otype", "target_dp_oid", "target_dp_otype", "target_name")");
  const std::string logs = SelectList(EntityTraits<BackendAPILog>::kSchema);
  EXPECT_NE(logs.find(R"(encode("request_body_compressed", 'hex'))"), std::string::npos);
  EXPECT_NE(logs.find(R"((extract(epoch from "created_at") * 1000000)::bigint)"), std::string::npos);
}

TEST(SQLTest, SelectedColumnsCountAndExist) {
  QuerySpec spec{{node(cachednode::Backend.EQ("cesar2"))}, {{"backend_id", false}}, 5, 2};
  const std::size_t backend_id = cachednode::BackendID.index;
  const std::size_t cols[] = {backend_id, static_cast<std::size_t>(-1)};
  EXPECT_EQ(BuildSelect(nodes(), spec, cols).sql,
            R"(SELECT "backend_id", "id" FROM "cached_nodes" WHERE "backend" = $1::text ORDER BY "backend_id" ASC LIMIT 5 OFFSET 2)");
  EXPECT_EQ(BuildSelectIDs(nodes(), spec).sql,
            R"(SELECT "id" FROM "cached_nodes" WHERE "backend" = $1::text ORDER BY "backend_id" ASC LIMIT 5 OFFSET 2)");
  EXPECT_EQ(BuildCount(nodes(), spec).sql,
            R"(SELECT count(*) FROM (SELECT 1 FROM "cached_nodes" WHERE "backend" = $1::text ORDER BY "backend_id" ASC LIMIT 5 OFFSET 2) AS q)");
  EXPECT_EQ(BuildExist(nodes(), spec).sql,
            R"(SELECT EXISTS (SELECT 1 FROM "cached_nodes" WHERE "backend" = $1::text ORDER BY "backend_id" ASC LIMIT 1 OFFSET 2))");
  QuerySpec plain{{node(cachednode::Backend.EQ("cesar2"))}, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(BuildCount(nodes(), plain).sql, R"(SELECT count(*) FROM "cached_nodes" WHERE "backend" = $1::text)");
  EXPECT_EQ(BuildExist(nodes(), plain).sql,
            R"(SELECT EXISTS (SELECT 1 FROM "cached_nodes" WHERE "backend" = $1::text LIMIT 1))");
}

TEST(SQLTest, InsertWithConflictClauses) {
  const auto& schema = EntityTraits<TrackedOrganization>::kSchema;
  std::vector<Value> row(schema.columns.size());
  row[trackedorganization::Backend.index] = std::string("cesar2");
  row[trackedorganization::BackendID.index] = std::string("1");
  row[trackedorganization::Name.index] = Value{};
  row[trackedorganization::CreatedAt.index] = core::TimePoint{};
  const std::size_t columns[] = {trackedorganization::Backend.index, trackedorganization::BackendID.index,
                                 trackedorganization::Name.index, trackedorganization::CreatedAt.index};
  const std::vector<Value>* rows[] = {&row, &row};
  const std::string head =
      R"(INSERT INTO "tracked_organizations" ("backend", "backend_id", "name", "created_at") VALUES )"
      R"(($1::text, $2::text, $3::text, $4::timestamptz), ($5::text, $6::text, $7::text, $8::timestamptz))";
  const std::string tail = " RETURNING " + SelectList(schema);

  struct Case {
    const char* name;
    std::optional<ConflictSpec> conflict;
    std::string want_clause;
  } cases[] = {
      {"plain", std::nullopt, ""},
      {"update new values skips the targets and never-changed columns",
       ConflictSpec{{"backend", "backend_id"}, ConflictAction::UpdateNewValues},
       R"( ON CONFLICT ("backend", "backend_id") DO UPDATE SET "name" = EXCLUDED."name")"},
      {"ignore returns the stored row",
       ConflictSpec{{"backend", "backend_id"}, ConflictAction::Ignore},
       R"( ON CONFLICT ("backend", "backend_id") DO UPDATE SET "backend" = "tracked_organizations"."backend")"},
      {"do nothing", ConflictSpec{{"backend", "backend_id"}, ConflictAction::DoNothing},
       R"( ON CONFLICT ("backend", "backend_id") DO NOTHING)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Statement st = BuildInsert(schema, columns, rows, c.conflict ? &*c.conflict : nullptr);
    EXPECT_EQ(st.sql, head + c.want_clause + tail);
    EXPECT_EQ(st.params, (Params{"cesar2", "1", std::nullopt, "1970-01-01T00:00:00Z", "cesar2", "1", std::nullopt,
                                 "1970-01-01T00:00:00Z"}));
  }

  const std::size_t only_targets[] = {trackedorganization::Backend.index, trackedorganization::BackendID.index};
  const ConflictSpec update{{"backend", "backend_id"}, ConflictAction::UpdateNewValues};
  EXPECT_EQ(BuildInsert(schema, only_targets, std::span(rows).first(1), &update).sql,
            R"(INSERT INTO "tracked_organizations" ("backend", "backend_id") VALUES ($1::text, $2::text))"
            R"( ON CONFLICT ("backend", "backend_id") DO UPDATE SET "backend" = EXCLUDED."backend")" + tail);
}

TEST(SQLTest, UpdateAndDelete) {
  const auto& schema = EntityTraits<TrackedOrganization>::kSchema;
  const Assignment assignments[] = {
      {trackedorganization::Name.index, AssignOp::Set, Value(std::string("x"))},
      {trackedorganization::LastSyncError.index, AssignOp::Clear, Value{}},
      {trackedorganization::SyncIntervalHours.index, AssignOp::Add, Value(std::int64_t{24})},
  };
  const std::vector<std::shared_ptr<const PredNode>> where = {node(trackedorganization::Backend.EQ("cesar2"))};
  Statement st = BuildUpdate(schema, assignments, where, false);
  EXPECT_EQ(st.sql,
            R"(UPDATE "tracked_organizations" SET "name" = $1::text, "last_sync_error" = NULL, )"
            R"("sync_interval_hours" = COALESCE("sync_interval_hours", 0) + $2::bigint WHERE "backend" = $3::text)");
  EXPECT_EQ(st.params, (Params{"x", "24", "cesar2"}));
  EXPECT_TRUE(BuildUpdate(schema, assignments, where, true).sql.ends_with(" RETURNING " + SelectList(schema)));

  EXPECT_EQ(BuildDelete(schema, where).sql, R"(DELETE FROM "tracked_organizations" WHERE "backend" = $1::text)");
  EXPECT_EQ(BuildDelete(schema, {}).sql, R"(DELETE FROM "tracked_organizations")");
}

}  // namespace
}  // namespace korvane::ent::detail
