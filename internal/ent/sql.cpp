/*
 * Turns an entity's declaration and a caller's predicates into PostgreSQL statements, and turns
 * the text rows that come back into values. Each Build method ties a Params to the Statement it
 * fills, then writes the SQL from left to right; a value goes in as a numbered placeholder while
 * its encoded text joins the parameter list, so the order of writing fixes the numbering.
 * EncodeParam and DecodeColumn are the two directions of the value mapping, and their text forms
 * differ for times and bytes because selectExpr rewrites those columns on the way out. SelectList
 * and DecodeRow share one layout, id first and then the declared columns, and must change
 * together.
 */
#include "internal/ent/sql.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "internal/core/stored_time.hpp"
#include "internal/core/text.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::ent::detail {
namespace {

// The type named in a placeholder's cast. Parameters travel as text, so the cast decides how the
// server parses them and which comparison it picks. The three text kinds share one type: the 64
// byte rule is not enforced by the cast.
std::string_view castType(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::LongText:
    case Kind::Text64: return "text";
    case Kind::Int64: return "bigint";
    case Kind::Int32: return "integer";
    case Kind::Float: return "double precision";
    case Kind::Bool: return "boolean";
    case Kind::Time: return "timestamptz";
    case Kind::JSON: return "jsonb";
    case Kind::UUID: return "uuid";
    case Kind::Bytes: return "bytea";
  }
  // A kind that no case lists is sent as plain text.
  return "text";
}

// Names come from the declarations, never from input; quoting keeps reserved words
// ("number", "version") usable.
std::string quoteIdent(std::string_view name) { return fmt::format("\"{}\"", name); }

// The shortest text that reads back to the same double, so 0.1 is sent as 0.1. The three special
// values are spelled as PostgreSQL spells them, and DecodeColumn accepts the same words.
std::string formatDouble(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "Infinity" : "-Infinity";
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// An array literal for one array parameter: elements quoted with " and \ escaped,
// NULL unquoted.
std::string arrayLiteral(Kind kind, const std::vector<Value>& values) {
  // Two layers of escaping meet for bytes: EncodeParam gives \x4a6f, the loop below doubles the
  // backslash, and the array parser undoes that before bytea input sees it. Since every non-null
  // element is quoted, the text NULL stays a word, and commas or braces inside an element do not
  // split it. No values gives {}, an empty array.
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    const auto text = EncodeParam(kind, values[i]);
    if (!text) {
      out += "NULL";
      continue;
    }
    out.push_back('"');
    for (char c : *text) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
      }
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

// LIKE takes % and _ as wildcards and \ as its escape; the caller's text is literal.
std::string likeLiteral(std::string_view text) {
  // For the text 50%_a the result is 50\%\_a. Callers add their own % around the result, after
  // escaping, so those stay wildcards.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// Appends parameters to one Statement and hands back the placeholder to write into its SQL. It
// holds a reference, so the Statement must outlive it, and one Params must serve the whole
// statement or the numbers would no longer match the positions.
class Params {
 public:
  Params(Statement& st, const EntitySchema& schema) : st_(st) { st_.entity = schema.entity; }

  std::string Add(std::string_view column, Kind kind, const Value& value) {
    return push(column, EncodeParam(kind, value), castType(kind));
  }
  std::string AddText(std::string_view column, std::string text) { return push(column, std::move(text), "text"); }
  std::string AddArray(std::string_view column, Kind kind, const std::vector<Value>& values) {
    return push(column, arrayLiteral(kind, values), fmt::format("{}[]", castType(kind)));
  }

 private:
  // Pushes first and numbers afterwards, because PostgreSQL counts parameters from 1: the first
  // text value yields $1::text. The two vectors grow together, so entry n - 1 of each belongs to
  // $n. The column name is kept as a view, not copied, and must live as long as the statement is
  // used.
  std::string push(std::string_view column, std::optional<std::string> value, std::string_view cast) {
    st_.params.push_back(std::move(value));
    st_.param_columns.push_back(column);
    return fmt::format("${}::{}", st_.params.size(), cast);
  }
  Statement& st_;
};

// The operand of the text matching operators. A missing or non-string value becomes empty text,
// which turns Contains into the pattern %% and so matches every non-null column value.
std::string textValue(const PredNode& node) {
  if (node.values.empty()) {
    return {};
  }
  const auto* s = std::get_if<std::string>(&node.values.front());
  return s != nullptr ? *s : std::string();
}

// Appends one predicate tree to `out`, depth first, so parameters are numbered in the order their
// placeholders appear. Comparisons follow SQL's NULL logic: a row whose column is NULL satisfies
// neither EQ nor NEQ, and needs IsNull to be found.
void renderPredicate(const PredNode& node, Params& params, std::string& out) {
  const std::string col = node.column.empty() ? std::string() : quoteIdent(node.column);
  // A comparison node without values gets the empty Value, the same one DecodeColumn gives for
  // NULL.
  const auto first = [&] { return node.values.empty() ? Value{} : node.values.front(); };
  const std::string_view name = node.column;
  switch (node.op) {
    case Op::EQ: out += col + " = " + params.Add(name, node.kind, first()); return;
    case Op::NEQ: out += col + " <> " + params.Add(name, node.kind, first()); return;
    case Op::LT: out += col + " < " + params.Add(name, node.kind, first()); return;
    case Op::LTE: out += col + " <= " + params.Add(name, node.kind, first()); return;
    case Op::GT: out += col + " > " + params.Add(name, node.kind, first()); return;
    case Op::GTE: out += col + " >= " + params.Add(name, node.kind, first()); return;
    // The whole list is one array parameter, so its length does not count towards kMaxParams. An
    // empty list matches no row.
    case Op::In: out += col + " = ANY(" + params.AddArray(name, node.kind, node.values) + ")"; return;
    // The complement of In: an empty list lets every row through. With a non-empty list a NULL
    // column gives NULL rather than true, so that row is left out, and a NULL element in the list
    // keeps any row from passing.
    case Op::NotIn: out += "NOT (" + col + " = ANY(" + params.AddArray(name, node.kind, node.values) + "))"; return;
    case Op::IsNull: out += col + " IS NULL"; return;
    case Op::NotNull: out += col + " IS NOT NULL"; return;
    case Op::Contains: out += col + " LIKE " + params.AddText(name, "%" + likeLiteral(textValue(node)) + "%"); return;
    case Op::HasPrefix: out += col + " LIKE " + params.AddText(name, likeLiteral(textValue(node)) + "%"); return;
    case Op::HasSuffix: out += col + " LIKE " + params.AddText(name, "%" + likeLiteral(textValue(node))); return;
    // No wildcard escaping here, since this is an equality and not a LIKE pattern. Both sides are
    // lowered by the server, under the same rules.
    case Op::EqualFold: out += "lower(" + col + ") = lower(" + params.AddText(name, textValue(node)) + ")"; return;
    case Op::ContainsFold:
      out += col + " ILIKE " + params.AddText(name, "%" + likeLiteral(textValue(node)) + "%");
      return;
    case Op::And:
    case Op::Or: {
      // An empty And holds for every row and an empty Or for none, the neutral results of the two
      // operators. Writing them out also avoids an empty pair of parentheses, which would be a
      // syntax error.
      if (node.children.empty()) {
        out += node.op == Op::And ? "TRUE" : "FALSE";
        return;
      }
      // AND binds tighter than OR in SQL, so without the parentheses an Or nested in an And would
      // regroup its neighbours.
      out.push_back('(');
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) {
          out += node.op == Op::And ? " AND " : " OR ";
        }
        renderPredicate(*node.children[i], params, out);
      }
      out.push_back(')');
      return;
    }
    case Op::Not:
      out += "NOT (";
      // A Not without a child negates TRUE and matches nothing. Children after the first are not
      // rendered.
      if (node.children.empty()) {
        out += "TRUE";
      } else {
        renderPredicate(*node.children.front(), params, out);
      }
      out.push_back(')');
      return;
  }
}

// Joins the caller's predicates with AND. An empty list writes no clause at all, so the statement
// then covers the whole table, and that holds for BuildUpdate and BuildDelete too.
void renderWhere(const std::vector<std::shared_ptr<const PredNode>>& where, Params& params, std::string& out) {
  if (where.empty()) {
    return;
  }
  out += " WHERE ";
  for (std::size_t i = 0; i < where.size(); ++i) {
    if (i > 0) {
      out += " AND ";
    }
    if (where.size() > 1) {
      out.push_back('(');
    }
    renderPredicate(*where[i], params, out);
    if (where.size() > 1) {
      out.push_back(')');
    }
  }
}

// The clauses must follow WHERE, in this order. `limit_cap` is an upper bound: with a cap of 1, an
// unset limit or a limit of 5 becomes 1, while a limit of 0 stays 0.
void renderOrderLimit(const QuerySpec& spec, std::string& out, std::optional<std::int64_t> limit_cap = std::nullopt) {
  if (!spec.order.empty()) {
    out += " ORDER BY ";
    for (std::size_t i = 0; i < spec.order.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      out += quoteIdent(spec.order[i].column);
      out += spec.order[i].descending ? " DESC" : " ASC";
    }
  }
  std::optional<std::int64_t> limit = spec.limit;
  if (limit_cap && (!limit || *limit > *limit_cap)) {
    limit = limit_cap;
  }
  if (limit) {
    // PostgreSQL rejects a negative LIMIT, so one is written as 0 and returns no rows. An offset
    // of zero or less is simply left out below.
    out += fmt::format(" LIMIT {}", *limit < 0 ? 0 : *limit);
  }
  if (spec.offset && *spec.offset > 0) {
    out += fmt::format(" OFFSET {}", *spec.offset);
  }
}

// The expression that reads a column in the text form DecodeColumn expects. It has no alias, so
// results are matched by position and not by name.
std::string selectExpr(const ColumnDesc& column) {
  const std::string name = quoteIdent(column.name);
  switch (column.kind) {
    // Seconds since the epoch (core/stored_time.hpp): independent of the session's
    // time zone and date style, and readable for every stored instant.
    case Kind::Time: return "extract(epoch from " + name + ")";
    // Independent of the session's bytea_output.
    case Kind::Bytes: return "encode(" + name + ", 'hex')";
    // The remaining kinds are read in the server's own text output.
    default: return name;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Apart from NULL and bytes, the form follows the type the value holds, not `kind`; the cast added
// by Params then reconciles the two. Bytes need the kind because they share std::string with text:
// the two bytes of Jo become \x4a6f, while the same string as text is sent unchanged.
std::optional<std::string> EncodeParam(Kind kind, const Value& value) {
  if (IsNull(value)) {
    return std::nullopt;
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (kind != Kind::Bytes) {
      return *s;
    }
    return "\\x" + core::HexEncode(*s);
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    return formatDouble(*d);
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    return *b ? "true" : "false";
  }
  // The time point is the one alternative left, and std::get throws if the value holds anything
  // else.
  return core::FormatRFC3339Nano(std::get<core::TimePoint>(value));
}

// Parses strictly: text that is not wholly a value of the kind is an error, not a partial result.
// NULL gives the empty Value for every kind, so a NULL stays distinct from empty text or zero.
core::Result<Value> DecodeColumn(Kind kind, const std::optional<std::string>& text) {
  if (!text) {
    return Value{};
  }
  const std::string& s = *text;
  switch (kind) {
    case Kind::Text:
    case Kind::LongText:
    case Kind::Text64:
    case Kind::UUID:
    case Kind::JSON: return Value(s);
    case Kind::Bytes: {
      // The select list delivers bare hex, two digits for each byte and no \x prefix, so an odd
      // length cannot be whole bytes. Empty text passes and decodes to an empty string.
      if (s.size() % 2 != 0) {
        return core::Fail(core::Errorf("bytea hex of odd length {}", s.size()));
      }
      std::string out(s.size() / 2, '\0');
      // Each pair is high digit, then low: 4a6f gives 4 * 16 + 10 = 74 and 6 * 16 + 15 = 111, the
      // bytes of Jo. The error quotes no more than the first 16 digits, which keeps a large value
      // out of the message.
      for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(s[2 * i]);
        const int lo = hexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          return core::Fail(core::Errorf("bytea hex {} is malformed", core::Quote(s.substr(0, 16))));
        }
        out[i] = static_cast<char>(hi * 16 + lo);
      }
      return Value(std::move(out));
    }
    case Kind::Int64:
    case Kind::Int32: {
      auto v = core::ParseInt64(s);
      if (!v) {
        return core::Fail(v.error());
      }
      // A Value carries both integer kinds as 64 bits, so the narrower range is checked here,
      // before the record's 32 bit member is written: 2147483647 passes and 2147483648 fails.
      if (kind == Kind::Int32 &&
          (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())) {
        return core::Fail(core::Errorf("integer {} out of range", *v));
      }
      return Value(*v);
    }
    case Kind::Float: {
      if (s == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return Value(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
      double d = 0;
      const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
      // from_chars stops at the first character it cannot use, so the end pointer is checked as
      // well; otherwise 1.5x would read as 1.5.
      if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return core::Fail(core::Errorf("float {} is malformed", core::Quote(s)));
      }
      return Value(d);
    }
    case Kind::Bool:
      if (s == "t" || s == "true") return Value(true);
      if (s == "f" || s == "false") return Value(false);
      return core::Fail(core::Errorf("boolean {} is malformed", core::Quote(s)));
    case Kind::Time: {
      auto t = core::ParseStoredEpoch(s);
      if (!t) {
        return core::Fail(t.error());
      }
      return Value(*t);
    }
  }
  return Value(s);
}

// Also used for RETURNING, so inserted and updated rows decode just like selected ones.
std::string SelectList(const EntitySchema& schema) {
  std::string out = "\"id\"";
  for (const auto& column : schema.columns) {
    out += ", ";
    out += selectExpr(column);
  }
  return out;
}

// Decodes a row of SelectList; one read with a chosen subset of columns fails the size check. The
// result has id at 0 and column i at i + 1, which is one off from the vectors BuildInsert takes,
// where column i is at i.
core::Result<std::vector<Value>> DecodeRow(const EntitySchema& schema,
                                           const std::vector<std::optional<std::string>>& row) {
  if (row.size() != schema.columns.size() + 1) {
    return core::Fail(
        core::Errorf("{} row has {} columns, want {}", schema.table, row.size(), schema.columns.size() + 1));
  }
  std::vector<Value> values;
  values.reserve(row.size());
  auto id = DecodeColumn(Kind::Int64, row[0]);
  if (!id) {
    return core::Fail(core::Wrap(id.error(), "id"));
  }
  values.push_back(std::move(*id));
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    auto v = DecodeColumn(schema.columns[i].kind, row[i + 1]);
    if (!v) {
      return core::Fail(core::Wrap(v.error(), schema.columns[i].name));
    }
    values.push_back(std::move(*v));
  }
  return values;
}

// `columns` holds positions in the schema, and they index each row as well. Neither `columns` nor
// `rows` may be empty, or the SQL is not valid. The statement uses rows times columns parameters
// and is not split here: with 22 columns, 2978 rows take 65516, and one more row would exceed
// kMaxParams.
Statement BuildInsert(const EntitySchema& schema, std::span<const std::size_t> columns,
                      std::span<const std::vector<Value>* const> rows, const ConflictSpec* conflict) {
  Statement st;
  Params params(st, schema);
  st.sql = "INSERT INTO " + quoteIdent(schema.table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      st.sql += ", ";
    }
    st.sql += quoteIdent(schema.columns[columns[i]].name);
  }
  st.sql += ") VALUES ";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    st.sql += r > 0 ? ", (" : "(";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        st.sql += ", ";
      }
      const auto& column = schema.columns[columns[i]];
      st.sql += params.Add(column.name, column.kind, (*rows[r])[columns[i]]);
    }
    st.sql += ")";
  }
  // Without conflict columns no clause is written, whatever the action, and a duplicate key makes
  // the statement fail.
  if (conflict != nullptr && !conflict->columns.empty()) {
    st.sql += " ON CONFLICT (";
    for (std::size_t i = 0; i < conflict->columns.size(); ++i) {
      if (i > 0) {
        st.sql += ", ";
      }
      st.sql += quoteIdent(conflict->columns[i]);
    }
    st.sql += ")";
    const std::string first = quoteIdent(conflict->columns.front());
    switch (conflict->action) {
      // Ignore reads the stored row afterwards (ops.cpp): an update, even one that
      // changes nothing, would fire the table's UPDATE triggers.
      case ConflictAction::DoNothing:
      case ConflictAction::Ignore: st.sql += " DO NOTHING"; break;
      case ConflictAction::UpdateNewValues: {
        std::string sets;
        // Goes through the inserted columns only: EXCLUDED would hold the table's default for a
        // column the insert left out, and that would overwrite the stored value. Immutable columns
        // such as created_at keep their first value, and target columns already match.
        for (std::size_t index : columns) {
          const auto& column = schema.columns[index];
          bool is_target = false;
          for (auto target : conflict->columns) {
            is_target = is_target || target == column.name;
          }
          if (column.Has(kImmutable) || is_target) {
            continue;
          }
          if (!sets.empty()) {
            sets += ", ";
          }
          sets += quoteIdent(column.name) + " = EXCLUDED." + quoteIdent(column.name);
        }
        // DO UPDATE needs at least one assignment. Setting a target to its own value keeps the
        // statement valid, and the existing row still comes back through RETURNING.
        if (sets.empty()) {
          sets = first + " = EXCLUDED." + first;
        }
        st.sql += " DO UPDATE SET " + sets;
        break;
      }
    }
  }
  st.sql += " RETURNING " + SelectList(schema);
  return st;
}

Statement BuildSelect(const EntitySchema& schema, const QuerySpec& spec, std::span<const std::size_t> columns) {
  Statement st;
  Params params(st, schema);
  std::string list;
  if (columns.empty()) {
    list = SelectList(schema);
  } else {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        list += ", ";
      }
      // A position past the last column selects id. IndexOf returns columns.size() for a name it
      // does not find, and id is such a name because it is not among the declared columns.
      list += columns[i] < schema.columns.size() ? selectExpr(schema.columns[columns[i]]) : "\"id\"";
    }
  }
  st.sql = "SELECT " + list + " FROM " + quoteIdent(schema.table);
  renderWhere(spec.where, params, st.sql);
  renderOrderLimit(spec, st.sql);
  return st;
}

Statement BuildSelectIDs(const EntitySchema& schema, const QuerySpec& spec) {
  Statement st;
  Params params(st, schema);
  st.sql = "SELECT \"id\" FROM " + quoteIdent(schema.table);
  renderWhere(spec.where, params, st.sql);
  renderOrderLimit(spec, st.sql);
  return st;
}

// A LIMIT beside count(*) would apply to the single result row, so a limited count runs over a
// subquery. With 30 matches, limit 10 and offset 25, the answer is 5.
Statement BuildCount(const EntitySchema& schema, const QuerySpec& spec) {
  Statement st;
  Params params(st, schema);
  if (!spec.limit && !spec.offset) {
    st.sql = "SELECT count(*) FROM " + quoteIdent(schema.table);
    renderWhere(spec.where, params, st.sql);
    return st;
  }
  st.sql = "SELECT count(*) FROM (SELECT 1 FROM " + quoteIdent(schema.table);
  renderWhere(spec.where, params, st.sql);
  renderOrderLimit(spec, st.sql);
  st.sql += ") AS q";
  return st;
}

// The cap lets the server stop at the first row. Limit and offset still count: offset 3 asks for
// at least four matches, and limit 0 makes the answer false.
Statement BuildExist(const EntitySchema& schema, const QuerySpec& spec) {
  Statement st;
  Params params(st, schema);
  st.sql = "SELECT EXISTS (SELECT 1 FROM " + quoteIdent(schema.table);
  renderWhere(spec.where, params, st.sql);
  renderOrderLimit(spec, st.sql, 1);
  st.sql += ")";
  return st;
}

// Assignments are numbered before the predicates, as SET is written first. There must be at least
// one, each for a different column, with an index inside the declared columns. Column rules are
// not consulted here, so a new updated_at must already be among the assignments.
Statement BuildUpdate(const EntitySchema& schema, std::span<const Assignment> assignments,
                      const std::vector<std::shared_ptr<const PredNode>>& where, bool returning) {
  Statement st;
  Params params(st, schema);
  st.sql = "UPDATE " + quoteIdent(schema.table) + " SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) {
      st.sql += ", ";
    }
    const auto& a = assignments[i];
    const auto& column = schema.columns[a.column];
    const std::string name = quoteIdent(column.name);
    switch (a.op) {
      case AssignOp::Set: st.sql += name + " = " + params.Add(column.name, column.kind, a.value); break;
      case AssignOp::Clear: st.sql += name + " = NULL"; break;
      case AssignOp::Add:
        // NULL plus a number is NULL in SQL, so a NULL counter is taken as 0: adding 5 gives 5.
        // The server adds to the stored value, so concurrent increments of a row do not overwrite
        // each other.
        st.sql += name + " = COALESCE(" + name + ", 0) + " + params.Add(column.name, column.kind, a.value);
        break;
    }
  }
  renderWhere(where, params, st.sql);
  if (returning) {
    st.sql += " RETURNING " + SelectList(schema);
  }
  return st;
}

Statement BuildDelete(const EntitySchema& schema, const std::vector<std::shared_ptr<const PredNode>>& where) {
  Statement st;
  Params params(st, schema);
  st.sql = "DELETE FROM " + quoteIdent(schema.table);
  renderWhere(where, params, st.sql);
  return st;
}

}  // namespace korvane::ent::detail
