// The statements the entity layer sends: no caller value ever in a statement's text,
// every value a numbered parameter as given, the parameter texts of each kind and
// the column texts read back, and the few clauses that decide which rows change.
#include "internal/ent/sql.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "internal/core/stored_time.hpp"
#include "internal/ent/entities.hpp"

namespace korvane::ent::detail {
namespace {

using namespace std::chrono_literals;

// The schema most statements in these tests are built from; the expected texts take the table name
// cached_nodes from it.
const EntitySchema& nodes() { return EntityTraits<CachedNode>::kSchema; }

// Strips the entity type from a predicate, since QuerySpec and the builders work on untyped nodes.
template <typename E>
std::shared_ptr<const PredNode> node(const Predicate<E>& p) {
  return p.Node();
}

// Checks EncodeParam, which turns a value into the text sent to the server according to the
// column's kind. The kind matters as much as the value: the same std::string goes out unchanged as
// Text but as hex digits behind \x as Bytes.
TEST(SQLTest, ParamsOfEachKind) {
  // 13 hours plus 123456789 ns is 13:00:00.123456789, so a result cut to microseconds would show.
  const core::TimePoint t = core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 13h + 123456789ns;
  // An empty want stands for SQL NULL, which must stay distinct from the empty string. The bytes
  // case passes its length 3 because the literal starts with a NUL and would otherwise be read as
  // empty. The smallest int64 is written as -9223372036854775807 - 1 because its magnitude does
  // not fit a signed 64-bit literal.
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

// Covers the opposite direction, but not as a mirror image of EncodeParam: bytes arrive as bare
// hex without \x, times as seconds since 1970, and booleans as t.
TEST(SQLTest, ColumnsOfEachKind) {
  // Out-of-range input has two outcomes. A date past the time type and both infinities are clamped
  // to the latest or earliest stored time, while 9223372036854775807 seconds is rejected. For
  // Int32, 2147483648 is one above the maximum and gives an error rather than wrapping.
  struct Case {
    const char* name;
    Kind kind;
    std::optional<std::string> text;
    Value want;
    // Only the failing cases set this; their want is not looked at.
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
      {"time from epoch seconds", Kind::Time, "-0.000001", Value(core::TimePoint{-1us})},
      {"the zero time, stored as year 1", Kind::Time, "-62135596800.000000", Value(core::kZeroTime)},
      {"9999-12-31, past the time type", Kind::Time, "253402214400.000000", Value(core::kLatestStoredTime)},
      {"infinity", Kind::Time, "Infinity", Value(core::kLatestStoredTime)},
      {"-infinity", Kind::Time, "-Infinity", Value(core::kEarliestStoredTime)},
      {"time garbage", Kind::Time, "9223372036854775807", Value{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeColumn(c.kind, c.text);
    // Has to be an ASSERT, because *got below may only be read when a value is present. The
    // message is fetched only on the error side for the same reason.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Message());
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Reads a parameter back the way the server will: an array literal ("{...}") into
// its elements, a LIKE pattern into its literal text (wildcards only at the ends),
// anything else as it is. Fails the test when a literal is malformed.
std::vector<std::string> arrayElements(const std::string& literal) {
  std::vector<std::string> out;
  // EXPECT marks the test as failed but does not return, so the elements are still read and shown
  // in later messages.
  EXPECT_TRUE(literal.starts_with('{') && literal.ends_with('}')) << literal;
  // Starts behind the opening brace, and the i + 1 bounds keep the closing brace out of the
  // elements. {"a,b",c} gives a,b and c; {} gives nothing.
  std::size_t i = 1;
  while (i + 1 < literal.size()) {
    std::string element;
    if (literal[i] == '"') {
      for (++i; i < literal.size() && literal[i] != '"'; ++i) {
        // Inside quotes a backslash makes the next character literal, so an escaped quote neither
        // ends the element nor loses its place in it.
        if (literal[i] == '\\') {
          ++i;
        }
        element.push_back(literal[i]);
      }
      ++i;  // the closing quote
    } else {
      for (; i + 1 < literal.size() && literal[i] != ','; ++i) {
        element.push_back(literal[i]);
      }
    }
    out.push_back(element);
    // Anything but the closing brace after an element has to be a comma; otherwise two elements
    // have run together.
    if (i + 1 < literal.size()) {
      EXPECT_EQ(literal[i], ',') << literal;
      ++i;
    }
  }
  return out;
}

// Undoes LIKE escaping to recover the searched text. The pattern %50\%\_off\\\%% reads back as
// 50%_off\%: the outer percent signs are the wildcards of a contains search, and each escaped
// character stands for itself.
std::string likeLiteralText(const std::string& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Consumes both characters at once, so an escaped percent sign at the very end of the pattern
    // is kept as text and not taken for the closing wildcard.
    if (c == '\\' && i + 1 < pattern.size()) {
      out.push_back(pattern[++i]);
    } else if (c == '%' && (i == 0 || i + 1 == pattern.size())) {
      continue;
    } else {
      // A bare underscore, or a percent sign in the middle, would match other text than the caller
      // asked for, and a lone backslash at the end escapes nothing.
      EXPECT_TRUE(c != '%' && c != '_' && c != '\\') << "unescaped wildcard in " << pattern;
      out.push_back(c);
    }
  }
  return out;
}

// The values each parameter of `st` stands for, as the server reads them.
std::vector<std::string> paramValues(const Statement& st, std::size_t i) {
  // The trailing colons belong to the search: without them $1 would also be found inside $10.
  const std::string placeholder = "$" + std::to_string(i + 1) + "::";
  // Requires a non-NULL parameter; expectSafe asserts that before calling.
  const std::string& p = *st.params[i];
  const auto at = st.sql.find(placeholder);
  // The cast right behind the placeholder tells how to read the text: text[] marks the list of an
  // In or NotIn.
  if (st.sql.compare(at + placeholder.size(), 6, "text[]") == 0) {
    return arrayElements(p);
  }
  // "LIKE " is five characters long, so the nearest one starting at at - 5 stands directly before
  // this placeholder. ILIKE ends in the same letters and is covered as well.
  if (st.sql.rfind("LIKE ", at) == at - 5) {
    return {likeLiteralText(p)};
  }
  return {p};
}

// The safety property of every statement the layer builds: no caller value in the
// text, each one in the parameters exactly as given, parameters numbered $1..$n
// without gaps, each with the column it belongs to.
void expectSafe(const Statement& st, const std::string& value) {
  // This proves something only if the value cannot occur in the statement by itself, so callers
  // must pass text that the layer would never write.
  EXPECT_EQ(st.sql.find(value), std::string::npos) << st.sql;
  ASSERT_EQ(st.param_columns.size(), st.params.size());
  // Without parameters the loop below would check nothing and the test would pass emptily.
  ASSERT_FALSE(st.params.empty());
  for (std::size_t i = 0; i < st.params.size(); ++i) {
    SCOPED_TRACE("parameter $" + std::to_string(i + 1));
    EXPECT_NE(st.sql.find("$" + std::to_string(i + 1) + "::"), std::string::npos);
    ASSERT_TRUE(st.params[i].has_value());
    // Each parameter has to equal the one value, so callers must use it in every place that
    // becomes a parameter.
    for (const auto& got : paramValues(st, i)) {
      EXPECT_EQ(got, value);
    }
  }
  // Together with the loop this pins the numbering: with two parameters $1 and $2 must occur and
  // $3 must not.
  EXPECT_EQ(st.sql.find("$" + std::to_string(st.params.size() + 1)), std::string::npos);
}

// Sends each value through select, ID select, count, exist, delete, update and insert, so a
// builder that pastes text together fails on at least the character that breaks it.
TEST(SQLTest, HostileValuesStayInTheParameters) {
  // The NUL case gives its length, 16, explicitly; otherwise the string would end after 42 and the
  // part behind the NUL would go untested.
  const struct Hostile {
    const char* name;
    std::string value;
  } hostile[] = {
      {"single quotes", "O'Brien'); DROP TABLE cached_nodes; --"},
      {"double quotes", R"("backend" = "backend" OR "x)"},
      {"placeholders", "$1 OR $2::text = $1"},
      {"braces and commas", R"({a,"b"},NULL})"},
      {"backslashes", R"(C:\temp\'\\)"},
      {"NUL byte", std::string("42\0-not-this-one", 16)},
      {"LIKE wildcards", R"(50%_off\%)"},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    const std::string& v = h.value;
    using P = Predicate<CachedNode>;
    // One predicate for each way a value can be written: comparison, list, escaped pattern,
    // case-insensitive match, nested Or and Not, and JSON. In gets the value twice to produce an
    // array with two elements.
    const P predicates[] = {
        cachednode::Name.EQ(v),
        cachednode::Name.NEQ(v),
        cachednode::Name.LT(v),
        cachednode::Name.GTE(v),
        cachednode::Name.In({v, v}),
        cachednode::Name.NotIn({v}),
        cachednode::Name.Contains(v),
        cachednode::Name.HasPrefix(v),
        cachednode::Name.HasSuffix(v),
        cachednode::City.EqualFold(v),
        cachednode::City.ContainsFold(v),
        Or(cachednode::Street.EQ(v), Not(cachednode::Street.HasSuffix(v))),
        cachednode::Properties.EQ(models::RawJSON{v}),
    };
    for (const auto& p : predicates) {
      // The second predicate makes the numbering continue from one predicate to the next. Limit
      // and offset are written into the text as numbers, so they add no parameter that would
      // differ from the value.
      const QuerySpec spec{{node(p), node(cachednode::Backend.EQ(v))}, {{"synced_at", true}}, 10, 20};
      expectSafe(BuildSelect(nodes(), spec), v);
      expectSafe(BuildSelectIDs(nodes(), spec), v);
      expectSafe(BuildCount(nodes(), spec), v);
      expectSafe(BuildExist(nodes(), spec), v);
      expectSafe(BuildDelete(nodes(), spec.where), v);
      // The assignment brings a parameter of its own next to those of the WHERE clause, and both
      // must share one numbering.
      const Assignment set[] = {{cachednode::Name.index, AssignOp::Set, Value(v)}};
      expectSafe(BuildUpdate(nodes(), set, spec.where, true), v);
    }

    const auto& schema = EntityTraits<BackendAPILog>::kSchema;
    // A row has one slot for each schema column and is indexed by column position; only the slots
    // named in columns are sent, so the empty ones never become NULL parameters.
    std::vector<Value> row(schema.columns.size());
    const std::size_t columns[] = {backendapilog::Backend.index, backendapilog::RequestURL.index,
                                   backendapilog::RequestHeaders.index, backendapilog::CorrelationID.index};
    for (std::size_t c : columns) {
      row[c] = v;
    }
    // The same row twice, so that the numbering has to run on from the first row into the second.
    const std::vector<Value>* rows[] = {&row, &row};
    for (auto action : {ConflictAction::UpdateNewValues, ConflictAction::Ignore, ConflictAction::DoNothing}) {
      const ConflictSpec conflict{{"correlation_id"}, action};
      expectSafe(BuildInsert(schema, columns, rows, &conflict), v);
    }
    expectSafe(BuildInsert(schema, columns, rows, nullptr), v);
  }
}

// What the statements must get right beyond the values: the bits that change
// results or touch rows they should not.
TEST(SQLTest, StatementShapes) {
  // Compares fragments instead of whole statements, so unrelated wording may change. Several cases
  // guard against touching too many rows: a limit of -5 becomes LIMIT 0, not no limit, and an
  // empty Or is FALSE while an empty And is TRUE. COALESCE matters because NULL + 2 is NULL in
  // SQL; with it the result is 2.
  struct Case {
    const char* name;
    Statement st;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  } cases[] = {
      {"limit, offset and order",
       BuildSelect(nodes(), {{}, {{"synced_at", true}, {"backend_id", false}}, 10, 20}),
       {R"( ORDER BY "synced_at" DESC, "backend_id" ASC LIMIT 10 OFFSET 20)"},
       {}},
      {"a negative limit selects nothing", BuildSelect(nodes(), {{}, {}, -5, std::nullopt}), {" LIMIT 0"}, {}},
      {"exist needs one row", BuildExist(nodes(), {{}, {}, 50, std::nullopt}), {" LIMIT 1)"}, {}},
      {"a count of a page counts the page", BuildCount(nodes(), {{}, {}, 5, 2}), {" LIMIT 5 OFFSET 2) AS q"}, {}},
      {"empty combinators",
       BuildSelect(nodes(),
                   {{node(And(std::vector<Predicate<CachedNode>>{})), node(Or(std::vector<Predicate<CachedNode>>{}))},
                    {},
                    std::nullopt,
                    std::nullopt}),
       {"(TRUE) AND (FALSE)"},
       {}},
      {"a delete without predicates deletes all",
       BuildDelete(nodes(), {}),
       {R"(DELETE FROM "cached_nodes")"},
       {"WHERE"}},
      {"adding treats NULL as 0",
       BuildUpdate(nodes(), std::vector<Assignment>{{cachednode::DpOid.index, AssignOp::Add, Value(std::int64_t{2})}},
                   {}, false),
       {R"("dp_oid" = COALESCE("dp_oid", 0) + $1::bigint)"},
       {"RETURNING"}},
      {"clearing writes NULL",
       BuildUpdate(nodes(), std::vector<Assignment>{{cachednode::Name.index, AssignOp::Clear, Value{}}}, {}, false),
       {R"("name" = NULL)"},
       {"$1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& want : c.contains) {
      EXPECT_NE(c.st.sql.find(want), std::string::npos) << c.st.sql;
    }
    // Checks for what must be absent, such as a WHERE in a delete without predicates or a
    // parameter for a cleared column.
    for (const auto& unwanted : c.lacks) {
      EXPECT_EQ(c.st.sql.find(unwanted), std::string::npos) << c.st.sql;
    }
  }
}

// Builds one insert for each conflict action. The unique pair backend and backend_id is the
// target, so it may appear in the ON CONFLICT list but not among the updated columns.
TEST(SQLTest, ConflictClauses) {
  const auto& schema = EntityTraits<TrackedOrganization>::kSchema;
  std::vector<Value> row(schema.columns.size());
  row[trackedorganization::Backend.index] = std::string("cesar2");
  row[trackedorganization::BackendID.index] = std::string("1");
  row[trackedorganization::Name.index] = std::string("n");
  // Sent with the insert on purpose: the expected clause updates only name, which shows that
  // created_at is left alone on a conflict.
  row[trackedorganization::CreatedAt.index] = core::TimePoint{};
  const std::size_t columns[] = {trackedorganization::Backend.index, trackedorganization::BackendID.index,
                                 trackedorganization::Name.index, trackedorganization::CreatedAt.index};
  const std::vector<Value>* rows[] = {&row};
  // The clause is matched up to and including RETURNING, so one more column in the SET list would
  // break the match.
  struct Case {
    const char* name;
    ConflictAction action;
    std::string want_clause;  // up to RETURNING
  } cases[] = {
      // The targets and never-changed columns keep their stored values.
      {"update new values", ConflictAction::UpdateNewValues,
       R"( ON CONFLICT ("backend", "backend_id") DO UPDATE SET "name" = EXCLUDED."name" RETURNING )"},
      // No update at all, not even one that changes nothing: it would fire the
      // table's UPDATE triggers.
      {"ignore", ConflictAction::Ignore, R"( ON CONFLICT ("backend", "backend_id") DO NOTHING RETURNING )"},
      {"do nothing", ConflictAction::DoNothing, R"( ON CONFLICT ("backend", "backend_id") DO NOTHING RETURNING )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConflictSpec conflict{{"backend", "backend_id"}, c.action};
    const std::string sql = BuildInsert(schema, columns, rows, &conflict).sql;
    EXPECT_NE(sql.find(c.want_clause), std::string::npos) << sql;
  }
}

}  // namespace
}  // namespace korvane::ent::detail
