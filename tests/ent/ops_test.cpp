// The write paths of the entity layer against a recording executor: defaults and
// checks before anything is sent, grouping by column set, splitting below the
// parameter limit, and the layer's own update columns.
#include "internal/ent/ops.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "internal/ent/builders.hpp"
#include "internal/ent/entities.hpp"

namespace korvane::ent::detail {
namespace {

using namespace std::chrono_literals;

// Records each statement and answers INSERT ... RETURNING with one row per VALUES
// tuple, ids counting up.
class RecordingExecutor : public Executor {
 public:
  // Holds only a reference to its executor, so statements and ids outlive the session, which
  // Atomic creates on the stack for a single call.
  class RecordingSession : public Session {
   public:
    explicit RecordingSession(RecordingExecutor& owner) : owner_(owner) {}
    // Never fails. A statement that does not start with INSERT gets no rows and an affected count
    // of 0, so the update test can check what was sent but not how many rows matched.
    core::Result<Rows> Exec(const Statement& st) override {
      owner_.statements.push_back(st);
      Rows rows;
      if (st.sql.starts_with("INSERT")) {
        const std::size_t tuples = countTuples(st.sql);
        for (std::size_t i = 0; i < tuples; ++i) {
          // One slot more than the schema has columns: slot 0 carries the generated id and the
          // rest stay empty, so a test can read nothing but the id back from a result.
          std::vector<std::optional<std::string>> row(owner_.schema->columns.size() + 1);
          row[0] = std::to_string(++owner_.next_id);
          rows.rows.push_back(std::move(row));
        }
      }
      rows.affected = static_cast<std::int64_t>(rows.rows.size());
      return rows;
    }

   private:
    // Counts tuples from the text alone: "VALUES (" opens the first and each "), (" after it opens
    // another, so "VALUES ($1, $2), ($3, $4)" gives 2 and text without VALUES gives 0. This relies
    // on values being sent as parameters, since a literal containing "), (" would be counted too.
    static std::size_t countTuples(const std::string& sql) {
      std::size_t n = 0;
      // Searching on from pos + 1 keeps the same separator from being found twice, which would
      // loop forever.
      for (std::size_t pos = sql.find("VALUES ("); pos != std::string::npos; pos = sql.find("), (", pos + 1)) {
        ++n;
      }
      return n;
    }
    RecordingExecutor& owner_;
  };

  explicit RecordingExecutor(const EntitySchema& s) : schema(&s) {}

  // Counts the call before running the work and passes the work's status through. Nothing is
  // rolled back: statements recorded before a failure stay in the list, so an empty list proves
  // that none was executed.
  core::Status Atomic(core::Context&, const std::function<core::Status(Session&)>& work) override {
    ++transactions;
    RecordingSession session(*this);
    return work(session);
  }
  // A fixed clock, so that timestamps filled in by the layer can be compared as exact text.
  core::TimePoint Now() override { return now; }

  // Not owned; the schema given to the constructor must outlive the executor. The tests pass the
  // static kSchema of an entity's traits.
  const EntitySchema* schema;
  std::vector<Statement> statements;
  int transactions = 0;
  // Shared by all statements of one executor, so an id tells in which order its row was sent. The
  // first id is 1 because the counter is raised before use.
  std::int64_t next_id = 0;
  core::TimePoint now = core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};
};

CreateRow rowOf(const CreateBuilder<CachedNodeNearestLink>& b) { return b.ToRow(); }

TEST(OpsTest, BulkInsertSplitsBelowTheParameterLimitInOneTransaction) {
  RecordingExecutor exec(EntityTraits<CachedNodeNearestLink>::kSchema);
  std::vector<CreateRow> rows;
  constexpr int kRows = 30000;  // 5 columns each: 150000 parameters
  // SourceDpOid differs in each row, and every row sets the same five columns, so the parameter
  // limit is the only reason to split.
  for (int i = 0; i < kRows; ++i) {
    CreateBuilder<CachedNodeNearestLink> b;
    b.Set(cachednodenearestlink::SourceDpOid, i)
        .Set(cachednodenearestlink::SourceDpOtype, 2915)
        .Set(cachednodenearestlink::TargetDpOid, i + 1)
        .Set(cachednodenearestlink::TargetDpOtype, 2915)
        .Set(cachednodenearestlink::TargetName, "A");
    rows.push_back(rowOf(b));
  }
  auto ctx = core::Context::Background();
  auto out = InsertRows(exec, ctx, *exec.schema, std::move(rows), nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(exec.transactions, 1);
  // Two statements hold at most 2 * 13107 = 26214 rows, fewer than 30000, so a third is needed.
  ASSERT_EQ(exec.statements.size(), 3u);  // 13107 rows of 5 parameters fit one statement
  std::size_t params = 0;
  for (const auto& st : exec.statements) {
    EXPECT_LE(st.params.size(), kMaxParams);
    params += st.params.size();
  }
  // The total shows that no row was lost or sent twice where the statements were split.
  EXPECT_EQ(params, 5u * kRows);
  ASSERT_EQ(out->size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(std::get<std::int64_t>((*out)[0][0]), 1);
  // Ids run on across statements, so the last row has id 30000 only if the results of the three
  // statements are joined in order.
  EXPECT_EQ(std::get<std::int64_t>((*out)[kRows - 1][0]), kRows);
}

TEST(OpsTest, UpsertRowsAreGroupedByTheColumnsTheySet) {
  RecordingExecutor exec(EntityTraits<CachedNode>::kSchema);
  // Sets the columns that all four rows share; what each row adds afterwards decides its group.
  auto builder = [](const char* id) {
    CreateBuilder<CachedNode> b;
    b.Set(cachednode::Backend, "cesar2").Set(cachednode::BackendID, id).Set(cachednode::NodeType, "area");
    return b;
  };
  std::vector<CreateRow> rows;
  rows.push_back(builder("a").Set(cachednode::Name, "Named").ToRow());
  rows.push_back(builder("b").ToRow());
  rows.push_back(builder("c").Set(cachednode::Name, "Also named").ToRow());
  rows.push_back(builder("d").SetOrNull(cachednode::ConnectionState, std::nullopt).ToRow());

  // The two columns identify the stored row. InsertRows takes the spec by pointer, where the plain
  // insert tests pass nullptr.
  const ConflictSpec conflict{{"backend", "backend_id"}, ConflictAction::UpdateNewValues};
  auto ctx = core::Context::Background();
  auto out = InsertRows(exec, ctx, *exec.schema, std::move(rows), &conflict);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_EQ(exec.statements.size(), 3u);
  // Rows a and c name themselves; b's statement has no "name" at all, so b cannot
  // overwrite a stored name with NULL; d writes NULL into connection_state because
  // it asked to.
  EXPECT_NE(exec.statements[0].sql.find(R"("name" = EXCLUDED."name")"), std::string::npos);
  const std::string& b_sql = exec.statements[1].sql;
  // The text is cut at RETURNING because the returned column list may mention "name" as well; only
  // the insert and update parts matter here.
  EXPECT_EQ(b_sql.substr(0, b_sql.find(" RETURNING ")).find(R"("name")"), std::string::npos);
  EXPECT_NE(exec.statements[2].sql.find(R"("connection_state" = EXCLUDED."connection_state")"), std::string::npos);
  // Results come back in input order.
  ASSERT_EQ(out->size(), 4u);
  // Ids follow sending order: a and c share the first statement and get 1 and 2, b gets 3 and d
  // gets 4. Put back in input order a, b, c, d, that reads 1, 3, 2, 4.
  EXPECT_EQ(std::get<std::int64_t>((*out)[0][0]), 1);
  EXPECT_EQ(std::get<std::int64_t>((*out)[1][0]), 3);
  EXPECT_EQ(std::get<std::int64_t>((*out)[2][0]), 2);
  EXPECT_EQ(std::get<std::int64_t>((*out)[3][0]), 4);
}

TEST(OpsTest, ChecksRunOnEveryRowBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<CreateBuilder<TrackedOrganization>()> make;
    std::string want;
    const core::ErrorCode* code;
  } cases[] = {
      {"empty backend",
       [] {
         CreateBuilder<TrackedOrganization> b;
         b.Set(trackedorganization::Backend, "").Set(trackedorganization::BackendID, "1");
         return b;
       },
       "ent: validator failed for field \"TrackedOrganization.backend\": value is less than the required length",
       &kValidation},
      {"backend not set",
       [] {
         CreateBuilder<TrackedOrganization> b;
         b.Set(trackedorganization::BackendID, "1");
         return b;
       },
       "ent: missing required field \"TrackedOrganization.backend\"", &kMissingField},
      {"explicit NULL in a required column",
       [] {
         // The good row below leaves this column unset and passes, so leaving it out is accepted
         // while an explicit NULL is not.
         CreateBuilder<TrackedOrganization> b;
         b.Set(trackedorganization::Backend, "x")
             .Set(trackedorganization::BackendID, "1")
             .SetOrNull(trackedorganization::SyncIntervalHours, std::nullopt);
         return b;
       },
       "ent: missing required field \"TrackedOrganization.sync_interval_hours\"", &kMissingField},
      {"first failing field decides",
       [] {
         // Two things are wrong here: backend is empty and backend_id is missing. The error for
         // backend is expected, so a failed validator on an earlier field wins over a missing
         // later one.
         CreateBuilder<TrackedOrganization> b;
         b.Set(trackedorganization::Backend, "");
         return b;
       },
       "ent: validator failed for field \"TrackedOrganization.backend\": value is less than the required length",
       &kValidation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingExecutor exec(EntityTraits<TrackedOrganization>::kSchema);
    CreateBuilder<TrackedOrganization> good;
    good.Set(trackedorganization::Backend, "cesar2").Set(trackedorganization::BackendID, "2");
    // The valid row comes first on purpose: code that checked and sent row by row would have
    // recorded a statement for it before reaching the bad one.
    std::vector<CreateRow> rows = {good.ToRow(), c.make().ToRow()};
    auto ctx = core::Context::Background();
    auto out = InsertRows(exec, ctx, *exec.schema, std::move(rows), nullptr);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), c.want);
    EXPECT_TRUE(out.error().Is(*c.code));
    EXPECT_TRUE(exec.statements.empty());
  }
}

TEST(OpsTest, TextLimitsCountBytes) {
  // The two-byte cases separate bytes from characters: 32 of them make exactly 64 bytes and pass,
  // while 33 are far fewer than 64 characters but still fail.
  struct Case {
    const char* name;
    std::string hash;
    bool ok;
  } cases[] = {
      {"64 bytes", std::string(64, 'a'), true},
      {"65 bytes", std::string(65, 'a'), false},
      {"32 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "å";
         return s;
       }(),
       true},
      {"33 two-byte characters are 66 bytes",
       [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "å";
         return s;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingExecutor exec(EntityTraits<BackendAPILog>::kSchema);
    CreateBuilder<BackendAPILog> b;
    b.Set(backendapilog::Backend, "telia")
        .Set(backendapilog::APIName, "ability")
        .Set(backendapilog::RequestMethod, "POST")
        .Set(backendapilog::RequestURL, "https://x")
        .Set(backendapilog::ResponseBodyHash, c.hash);
    auto ctx = core::Context::Background();
    auto out = InsertRows(exec, ctx, *exec.schema, {b.ToRow()}, nullptr);
    EXPECT_EQ(out.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.error().Message(),
                "ent: validator failed for field \"BackendAPILog.response_body_hash\": value is greater than the "
                "required length");
    }
  }
}

TEST(OpsTest, DefaultsFillUnsetColumns) {
  RecordingExecutor exec(EntityTraits<BackendAPILog>::kSchema);
  CreateBuilder<BackendAPILog> b;
  b.Set(backendapilog::Backend, "telia")
      .Set(backendapilog::APIName, "ability")
      .Set(backendapilog::RequestMethod, "POST")
      .Set(backendapilog::RequestURL, "https://x");
  auto ctx = core::Context::Background();
  // Both rows come from the same builder and are identical in what was set, so a difference
  // between them can only come from a generated default.
  ASSERT_TRUE(InsertRows(exec, ctx, *exec.schema, {b.ToRow(), b.ToRow()}, nullptr).has_value());
  ASSERT_EQ(exec.statements.size(), 1u);
  const auto& params = exec.statements[0].params;
  // backend, api_name, correlation_id, request_method, request_url, flagged, created_at; twice.
  ASSERT_EQ(params.size(), 14u);
  // Each row takes seven parameters, so the second row starts at index 7 and its correlation_id is
  // at 7 + 2 = 9.
  EXPECT_EQ(params[5], "false");
  EXPECT_EQ(params[6], "2025-03-01T00:00:00Z");
  ASSERT_TRUE(params[2].has_value());
  ASSERT_TRUE(params[9].has_value());
  // The text form of a UUID is 32 hex digits and 4 hyphens. The version digit opens the third
  // group, at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(params[2]->size(), 36u);
  EXPECT_EQ((*params[2])[14], '4');  // version 4
  EXPECT_NE(params[2], params[9]);   // a fresh UUID per row
}

TEST(OpsTest, UpdatesSetTheirTimeAndRefuseWhatTheyMayNotChange) {
  const auto& schema = EntityTraits<TrackedOrganization>::kSchema;
  auto ctx = core::Context::Background();
  {
    RecordingExecutor exec(schema);
    Mutation m;
    // Only the name is assigned, so the updated_at checked below must have been added by
    // UpdateRows.
    m.assignments.push_back({trackedorganization::Name.index, AssignOp::Set, Value(std::string("n"))});
    ASSERT_TRUE(UpdateRows(exec, ctx, schema, m, {}).has_value());
    ASSERT_EQ(exec.statements.size(), 1u);
    EXPECT_NE(exec.statements[0].sql.find(R"("updated_at" = $2::timestamptz)"), std::string::npos);
    // Placeholders count from 1 and the vector from 0, so $2 is params[1]; $1 is the name.
    EXPECT_EQ(exec.statements[0].params[1], "2025-03-01T00:00:00Z");
  }
  // Each case makes a single assignment that must be refused. All three share the error code
  // kValidation, so the message is what tells the reasons apart.
  struct Case {
    const char* name;
    Assignment assignment;
    std::string want;
  } cases[] = {
      {"never changed",
       {trackedorganization::CreatedAt.index, AssignOp::Set, Value(core::TimePoint{})},
       "ent: validator failed for field \"TrackedOrganization.created_at\": value is written on create only"},
      {"clearing a required column",
       {trackedorganization::Backend.index, AssignOp::Clear, Value{}},
       "ent: validator failed for field \"TrackedOrganization.backend\": a required value cannot be cleared"},
      {"validator",
       {trackedorganization::BackendID.index, AssignOp::Set, Value(std::string())},
       "ent: validator failed for field \"TrackedOrganization.backend_id\": value is less than the required length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingExecutor exec(schema);
    Mutation m;
    m.assignments.push_back(c.assignment);
    auto n = UpdateRows(exec, ctx, schema, m, {});
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Message(), c.want);
    EXPECT_TRUE(n.error().Is(kValidation));
    // A refused update sends nothing, not even the automatic updated_at.
    EXPECT_TRUE(exec.statements.empty());
  }
}

}  // namespace
}  // namespace korvane::ent::detail
