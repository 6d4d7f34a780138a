// The entity layer against the migrated database through the connection pool: each
// operation family over text, numeric, time and JSON columns, the geometry that
// follows them, array parameters, the error kinds, transactions, and bulk writes
// above the statement parameter limit.
#include "internal/ent/pool_client.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/core/stored_time.hpp"
#include "internal/ent/entities.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::ent {
namespace {

using namespace std::chrono_literals;

// 2025-03-01T12:00:00Z plus `extra`.
core::TimePoint at(std::chrono::nanoseconds extra = {}) {
  // sys_days counts whole days in UTC, so the instant does not depend on the machine's time zone.
  // Tests write offsets from noon: at(1h) is 13:00 and at(30min) is 12:30 on that day.
  return core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 12h + extra;
}

// Unwraps a result or throws with its error text. An exception that leaves a test body fails that
// test alone and ends it, so setup steps need no check of their own. It also works inside lambdas
// that return a value, where gtest's ASSERT macros cannot be used because they need a void
// function.
template <typename T>
T must(core::Result<T> r) {
  if (!r) {
    throw std::runtime_error(r.error().Message());
  }
  // r is this function's own copy, so moving out of it is harmless, and it lets values that can
  // only be moved pass through, such as the pool that SetUp opens.
  return std::move(*r);
}

// Only whether it failed, and how.
template <typename T>
core::Status status(const core::Result<T>& r) {
  // Drops the value so that calls with different result types (a record from Only, a list from
  // All, a number from Count) fit the one core::Status signature used by the case tables.
  if (!r) {
    return core::Fail(r.error());
  }
  return {};
}

// For calls that only succeed or fail; there is no value to hand back, so a failure is the only
// thing the caller can learn.
void must(core::Status st) {
  if (!st) {
    throw std::runtime_error(st.error().Message());
  }
}

// The first column of the first row of `sql` as text ("<null>" for NULL).
std::string scalar(const std::string& sql) {
  // A connection of its own, outside the pool and the entity layer, so it sees committed rows only
  // and shows what the database really holds, not what a record claims. The transaction is dropped
  // without a commit, so `sql` should only read: a write here would be rolled back.
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(conn);
  const auto r = tx.exec(sql);
  // The empty check has to come first, because r[0][0] needs a row to exist. A query that finds no
  // row therefore gives "<null>" as well, just like a NULL in the first column.
  if (r.empty() || r[0][0].is_null()) {
    return "<null>";
  }
  // The text is PostgreSQL's own output form, which is why tests compare booleans with "t" and
  // counts with strings such as "1". The std::string is built before `r`, which owns the
  // characters, goes away.
  return r[0][0].c_str();
}

// Every test starts from empty tables, ids that begin at 1, a fresh pool and a client whose clock
// is the member now_. Tests rely on all four: they compare exact ids and exact timestamps, and
// count whole tables.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds "a, b, c" from the entity list; the separator is empty only while the string still
    // is. Because the list comes from kAllEntities, an entity added there is cleared between tests
    // without a change here.
    std::string tables;
    for (const auto& schema : kAllEntities) {
      tables += tables.empty() ? "" : ", ";
      tables += schema.table;
    }
    // A single TRUNCATE names every table because PostgreSQL refuses to truncate a table that a
    // foreign key refers to unless the referring table is in the same command. RESTART IDENTITY
    // sets the id sequences back, without which checks such as log.ID == 1 would hold only in the
    // first test to run.
    testsupport::ExecSQL("TRUNCATE " + tables + " RESTART IDENTITY");
    pool_ = must(pool::Pool::Open({testsupport::TestDatabase().ConnectionString(), 4, 2}));
    // The clock lambda reads now_ through `this` at each call instead of copying it, so a test
    // that assigns now_ changes the timestamps of later writes by the same client.
    client_.emplace(NewClient(*pool_, [this] { return now_; }));
  }
  void TearDown() override {
    // The client refers to the pool without owning it, so it has to go first. The member order
    // gives the same sequence if the fixture is destroyed without this step: client_ is declared
    // after pool_ and so is destroyed before it.
    client_.reset();
    pool_.reset();
  }

  // Needs client_ to hold a value, which is true from SetUp until something resets it.
  // ClientsBorrowThePool does so halfway, and from there on uses pool_ directly.
  Client& client() { return *client_; }

  std::unique_ptr<pool::Pool> pool_;
  std::optional<Client> client_;
  // Deliberately finer than a microsecond: 123456789 ns is 123456.789 µs, and the tests expect it
  // back as 123457 µs. A record that merely echoed the value passed in, or cut it off instead of
  // rounding, would fail those comparisons.
  core::TimePoint now_ = at(123456789ns);
  core::Context ctx_ = core::Context::Background();
};

// Starts a node with its backend, backend id and node type, and leaves the rest to the caller.
// Backend is the same for every node made here, so backend_id alone decides whether two nodes
// collide on the (backend, backend_id) pair that the upsert tests use as conflict target.
CreateBuilder<CachedNode> node(EntityClient<CachedNode> nodes, const std::string& backend_id) {
  auto b = nodes.Create();
  b.Set(cachednode::Backend, "cesar2").Set(cachednode::BackendID, backend_id).Set(cachednode::NodeType, "area");
  return b;
}

// Checks each write from up to three sides: the record Save returns, a separate query through the
// layer, and plain SQL. The plain SQL is needed where the record cannot tell cases apart, such as
// NULL from an empty text or from 0.
TEST_F(ClientTest, CreateStoresEveryKindOfColumn) {
  // The length is given because the bytes contain NUL: built from the pointer alone, the string
  // would end at the first NUL and keep 2 of the 5 bytes. Comparing it after the round trip shows
  // that binary columns are not cut there.
  const std::string gzip("\x1f\x8b\x00\xff\x00", 5);
  const std::string hash(64, 'f');
  auto log = must(client()
                      .For<BackendAPILog>()
                      .Create()
                      .Set(backendapilog::Backend, "telia")
                      .Set(backendapilog::APIName, "ability")
                      .Set(backendapilog::RequestMethod, "POST")
                      .Set(backendapilog::RequestURL, "https://example.se/b2b?q='x'&r=\"y\"")
                      .Set(backendapilog::RequestHeaders,
                           models::RawJSON{R"({"Authorization":["***"],"Accept":["application/json"]})"})
                      .Set(backendapilog::RequestBody, "")
                      .Set(backendapilog::RequestBodyCompressed, gzip)
                      .Set(backendapilog::RequestBodySize, 5)
                      .Set(backendapilog::RequestBodyHash, hash)
                      .Set(backendapilog::ResponseStatusCode, 200)
                      .Set(backendapilog::ParseSuccess, false)
                      .Save(ctx_));
  EXPECT_EQ(log.ID, 1);
  EXPECT_EQ(log.RequestBodyCompressed, gzip);
  EXPECT_EQ(log.RequestBodyHash, hash);
  // Not the text that was sent: the keys have changed places and a space follows each colon and
  // comma. That is how PostgreSQL prints jsonb, which puts shorter keys first, so the record was
  // filled from the stored row and not from the builder.
  EXPECT_EQ(log.RequestHeaders.text, R"({"Accept": ["application/json"], "Authorization": ["***"]})");
  EXPECT_EQ(log.RequestBodySize, 5);
  EXPECT_FALSE(log.Flagged);
  // No correlation id was set, so one was generated. 36 is the length of a UUID in text form, 32
  // hex digits and 4 hyphens.
  EXPECT_EQ(log.CorrelationID.size(), 36u);
  // The database keeps microseconds; the record comes back as stored.
  EXPECT_EQ(log.CreatedAt, at(123457us));

  auto read =
      must(client().For<BackendAPILog>().Query().Where(backendapilog::CorrelationID.EQ(log.CorrelationID)).Only(ctx_));
  EXPECT_EQ(read.RequestURL, log.RequestURL);
  EXPECT_EQ(read.RequestBodyCompressed, gzip);
  EXPECT_EQ(read.CreatedAt, log.CreatedAt);
  // Empty text that was set is stored as empty text; what was not set is NULL.
  EXPECT_EQ(scalar("SELECT request_body IS NOT NULL FROM backend_api_logs"), "t");
  // parse_success was set to false and has to be stored as false, not dropped as if unset. Were it
  // NULL, the whole condition would be NULL and scalar would give "<null>" instead of "t".
  EXPECT_EQ(scalar("SELECT response_body IS NULL AND parse_success = false FROM backend_api_logs"), "t");

  auto nodes = client().For<CachedNode>();
  auto n = must(node(nodes, "2915-1")
                    .Set(cachednode::DpOid, 9007199254740993)
                    .Set(cachednode::DpSubtype, -2)
                    .Set(cachednode::Latitude, 63.8258)
                    .Set(cachednode::Longitude, 20.263)
                    .Set(cachednode::Northing, 7086000.125)
                    .Set(cachednode::Properties, models::RawJSON{R"({"a":[1,2.5,"å"]})"})
                    .Save(ctx_));
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. If the value
  // passed through floating point anywhere on its way, it would come back as 9007199254740992.
  EXPECT_EQ(n.DpOid, 9007199254740993);
  EXPECT_EQ(n.DpSubtype, -2);
  // Compared without a tolerance on purpose: a double has to survive the trip to the database and
  // back with every bit intact, so a conversion through text with too few digits would show here.
  EXPECT_EQ(n.Latitude, 63.8258);
  EXPECT_EQ(n.Northing, 7086000.125);
  EXPECT_EQ(n.Properties.text, R"({"a": [1, 2.5, "å"]})");
  EXPECT_EQ(n.SyncedAt, at(123457us));
  EXPECT_FALSE(n.HasDarkFiber);
  // The point the database derives from the coordinates the layer wrote.
  EXPECT_EQ(scalar("SELECT ST_X(location) || ' ' || ST_Y(location) || ' ' || ST_SRID(location) FROM cached_nodes"),
            "20.263 63.8258 4326");
  // No state given: NULL, read as 0.
  EXPECT_EQ(scalar("SELECT connection_state FROM cached_nodes"), "<null>");
  EXPECT_EQ(n.ConnectionState, 0);
  // The builder set neither column. The row still holds a real false for has_pole and some value
  // for has_wdm, so SQL that filters on these booleans does not have to allow for NULL.
  EXPECT_EQ(scalar("SELECT count(*) FROM cached_nodes WHERE has_pole = false AND has_wdm IS NOT NULL"), "1");
}

TEST_F(ClientTest, BulkCreateGivesRecordsInInputOrder) {
  auto links = client().For<CachedAreaNodeLink>();
  std::vector<CreateBuilder<CachedAreaNodeLink>> builders;
  // The area ids count up while the target ids count down, so a record in the wrong place or with
  // swapped columns is noticed. For i = 2 the row is "meetme", area 102, target 998 and target
  // type 2917.
  for (int i = 0; i < 5; ++i) {
    builders.push_back(links.Create()
                           .Set(cachedareanodelink::LinkType, i % 2 == 0 ? "meetme" : "product_pair")
                           .Set(cachedareanodelink::AreaDpOid, 100 + i)
                           .Set(cachedareanodelink::AreaDpOtype, 2913)
                           .Set(cachedareanodelink::TargetDpOid, 1000 - i)
                           .Set(cachedareanodelink::TargetDpOtype, i % 2 == 0 ? 2917 : 2950));
  }
  auto stored = must(links.CreateBulk(builders).Save(ctx_));
  ASSERT_EQ(stored.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // The table was empty, so the ids run from 1 in input order: the first builder gets 1 and the
    // fifth gets 5.
    EXPECT_EQ(stored[i].ID, i + 1);
    EXPECT_EQ(stored[i].AreaDpOid, 100 + i);
    EXPECT_EQ(stored[i].TargetDpOid, 1000 - i);
  }

  // One bad builder fails the whole call with nothing stored.
  builders.push_back(links.Create().Set(cachedareanodelink::LinkType, "").Set(cachedareanodelink::AreaDpOid, 1));
  auto failed = links.CreateBulk(builders).Save(ctx_);
  // An ASSERT and not an EXPECT, because the next line reads error(), which has meaning only when
  // the call failed. The same pairing is used wherever a test looks at an error.
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(kValidation));
  EXPECT_EQ(must(links.Query().Count(ctx_)), 5);

  // A duplicate of a stored link is refused by the unique key, also in a batch.
  builders.pop_back();
  // With the invalid builder removed, the batch is exactly the five links already stored. It now
  // passes validation and reaches the database, so the error kind changes from kValidation to
  // kConstraint.
  auto duplicate = links.CreateBulk(builders).Save(ctx_);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_TRUE(duplicate.error().Is(kConstraint)) << duplicate.error().Message();
  EXPECT_EQ(must(links.Query().Count(ctx_)), 5);
}

// Skipping and ignoring rows keeps the input order, also when the rows set
// different columns (and so go out in different statements).
TEST_F(ClientTest, BulkUpsertThatSkipsRowsKeepsInputOrder) {
  auto nodes = client().For<CachedNode>();
  // Rows b and d exist before the batch: b with a name the batch must not lose, d without the name
  // that the batch offers it.
  must(node(nodes, "b").Set(cachednode::Name, "stored b").Save(ctx_));
  must(node(nodes, "d").Save(ctx_));
  // A lambda, because the same seven rows are sent twice, once for each conflict mode. Rows with
  // and without a name are mixed, so the column sets change along the batch and the results have
  // to be put back into input order.
  auto batch = [&] {
    std::vector<CreateBuilder<CachedNode>> builders;
    builders.push_back(node(nodes, "a").Set(cachednode::Name, "A"));
    builders.push_back(node(nodes, "b"));  // conflicts
    builders.push_back(node(nodes, "c"));
    builders.push_back(node(nodes, "d").Set(cachednode::Name, "D"));  // conflicts
    builders.push_back(node(nodes, "e").Set(cachednode::Name, "E"));
    // The key repeats within the batch itself, not only against the table. PostgreSQL rejects an
    // ON CONFLICT DO UPDATE statement that would touch one row twice, so an upsert has to cope
    // with this case separately from a conflict with an older row.
    builders.push_back(node(nodes, "a").Set(cachednode::Name, "A again"));  // conflicts with the first row
    builders.push_back(node(nodes, "f"));
    return builders;
  };
  // Shows a record as its backend id, followed by "=name" if it has a name, so one list comparison
  // checks the order, the skipped rows and whose name was kept. A stored b reads "b=stored b" and
  // a nameless c reads "c".
  auto ids = [](const std::vector<CachedNode>& got) {
    std::vector<std::string> out;
    for (const auto& n : got) {
      out.push_back(n.BackendID + (n.Name.empty() ? "" : "=" + n.Name));
    }
    return out;
  };
  using V = std::vector<std::string>;
  auto skipped = must(nodes.CreateBulk(batch())
                          .OnConflictColumns(OnConflict::DoNothing, cachednode::Backend, cachednode::BackendID)
                          .Save(ctx_));
  // Of the seven rows, b and d meet stored ones and the second a meets the first, so four records
  // come back. With DoNothing the result is shorter than the input, and its positions cannot be
  // matched to the builders by index.
  EXPECT_EQ(ids(skipped), (V{"a=A", "c", "e=E", "f"}));

  // Removes just the rows that the first pass added. b and d stay, so the second pass meets the
  // same conflicts as the first.
  testsupport::ExecSQL("DELETE FROM cached_nodes WHERE backend_id IN ('a', 'c', 'e', 'f')");
  auto ignored = must(nodes.CreateBulk(batch())
                          .OnConflictColumns(OnConflict::Ignore, cachednode::Backend, cachednode::BackendID)
                          .Save(ctx_));
  // Ignore gives one record for each builder, so index i belongs to builder i. b shows its stored
  // name, d still has none although the batch offered "D", and the second a is the row the first a
  // created, with "A" and not "A again".
  EXPECT_EQ(ids(ignored), (V{"a=A", "b=stored b", "c", "d", "e=E", "a=A", "f"}));
  EXPECT_EQ(ignored[0].ID, ignored[5].ID);
  // Seven builders but six rows: the two a builders share one, as the equal ids above show.
  EXPECT_EQ(must(nodes.Query().Count(ctx_)), 6);
}

// An ignored upsert leaves the stored row alone: no UPDATE, so no UPDATE trigger.
TEST_F(ClientTest, IgnoredUpsertFiresNoUpdateTrigger) {
  // The listener has its own connection and must be registered before the first write, since
  // PostgreSQL delivers a notification only to sessions that are already listening when it is
  // sent. The receiver is declared after the connection it is registered on, so it is destroyed
  // before it.
  pqxx::connection listener(testsupport::TestDatabase().ConnectionString());
  struct Receiver : pqxx::notification_receiver {
    using pqxx::notification_receiver::notification_receiver;
    // Runs while the connection waits for notifications, on the test's own thread, so the vector
    // needs no lock. The second argument, the process id of the sending session, is not needed.
    void operator()(const std::string& payload, int) override { payloads.push_back(payload); }
    std::vector<std::string> payloads;
  } receiver(listener, "telia_ability_quote_ready");
  // Everything up to `marker` has arrived once the marker has (notifications come
  // in commit order).
  auto until = [&](const std::string& marker) {
    // Limits the wait, so that a missing notification ends in a failed comparison after about 10
    // seconds and not in a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::find(receiver.payloads.begin(), receiver.payloads.end(), marker) == receiver.payloads.end() &&
           std::chrono::steady_clock::now() < deadline) {
      // Waits 0 seconds plus 100000 microseconds, so the loop looks at the payloads and the
      // deadline again after at most about a tenth of a second.
      listener.await_notification(0, 100000);
    }
    // Hands over all payloads so far, not only the marker, so an unexpected one turns up in the
    // caller's comparison. Clearing the list makes the next call start with what arrives after
    // this one. After a timeout the list is returned as it is, without the marker.
    auto got = receiver.payloads;
    receiver.payloads.clear();
    return got;
  };
  auto quotes = client().For<TeliaAbilityQuote>();
  auto quote = [&](const char* reference, const char* status) {
    return quotes.Create()
        .Set(teliaabilityquote::Reference, reference)
        .Set(teliaabilityquote::Status, status)
        .Set(teliaabilityquote::Street, "Storgatan")
        .Set(teliaabilityquote::City, "Umeå")
        .Set(teliaabilityquote::BusinessAgreement, "BA");
  };
  // Storing a complete quote sends "reference|status". Waiting for it here proves that the trigger
  // and the listener work; without that, silence after the ignored upsert would prove nothing.
  auto stored = must(quote("1-A", "complete").Save(ctx_));
  EXPECT_EQ(until("1-A|complete"), (std::vector<std::string>{"1-A|complete"}));

  // Offers another status for the stored reference. The returned record still has the stored id
  // and "complete", so the offered "failed" was not written.
  auto ignored =
      must(quote("1-A", "failed").OnConflictColumns(OnConflict::Ignore, teliaabilityquote::Reference).Save(ctx_));
  EXPECT_EQ(ignored.ID, stored.ID);
  EXPECT_EQ(ignored.Status, "complete");
  // The second quote serves as the marker. A notification caused by the ignored upsert would have
  // been committed earlier and so would stand before "1-B|complete" in the list; a list of exactly
  // one payload shows that there was none.
  must(quote("1-B", "complete").Save(ctx_));
  EXPECT_EQ(until("1-B|complete"), (std::vector<std::string>{"1-B|complete"}));
}

// In a conflict, a column takes the new value if that row's own builder set it and otherwise keeps
// the stored one, even when another row of the same batch does set it. The batch therefore mixes
// three different sets of columns.
TEST_F(ClientTest, UpsertTakesNewValuesOnlyForColumnsTheRowSets) {
  auto nodes = client().For<CachedNode>();
  std::vector<CreateBuilder<CachedNode>> first;
  first.push_back(node(nodes, "a")
                      .Set(cachednode::Name, "A")
                      .Set(cachednode::Latitude, 59.33)
                      .Set(cachednode::Longitude, 18.06)
                      .Set(cachednode::ConnectionState, 1)
                      .Set(cachednode::Properties, models::RawJSON{R"({"v":1})"})
                      .Set(cachednode::SyncedAt, at()));
  first.push_back(node(nodes, "b")
                      .Set(cachednode::Name, "B")
                      .Set(cachednode::Latitude, 63.8)
                      .Set(cachednode::Longitude, 20.2)
                      .Set(cachednode::Properties, models::RawJSON{R"({"v":2})"})
                      .Set(cachednode::SyncedAt, at()));
  auto stored = must(nodes.CreateBulk(first).Save(ctx_));

  std::vector<CreateBuilder<CachedNode>> second;
  // SetOrNull with no value counts as setting the column: the stored connection state 1 has to
  // become NULL. Leaving the column out, as the next row does, would have kept the stored value.
  second.push_back(node(nodes, "a")
                       .Set(cachednode::Name, "A2")
                       .Set(cachednode::Latitude, 57.7)
                       .Set(cachednode::Longitude, 11.97)
                       .SetOrNull(cachednode::ConnectionState, std::nullopt)
                       .Set(cachednode::Properties, models::RawJSON{R"({"v":3})"})
                       .Set(cachednode::SyncedAt, at(1h)));
  second.push_back(node(nodes, "b").Set(cachednode::SyncedAt, at(1h)));  // sets nothing else
  // c is not stored yet, so the same call has to insert one row and update two.
  second.push_back(node(nodes, "c").Set(cachednode::Name, "C"));
  auto upserted = must(nodes.CreateBulk(second)
                           .OnConflictColumns(OnConflict::UpdateNewValues, cachednode::Backend, cachednode::BackendID)
                           .Save(ctx_));
  ASSERT_EQ(upserted.size(), 3u);
  // The same ids as before: a conflicting row is updated in place and not deleted and inserted
  // again, so references to its id stay valid.
  EXPECT_EQ(upserted[0].ID, stored[0].ID);
  EXPECT_EQ(upserted[1].ID, stored[1].ID);
  EXPECT_GT(upserted[2].ID, stored[1].ID);  // the conflicting rows used up identity values too

  EXPECT_EQ(upserted[0].Name, "A2");
  EXPECT_EQ(upserted[0].Properties.text, R"({"v": 3})");
  EXPECT_EQ(upserted[0].SyncedAt, at(1h));
  EXPECT_EQ(scalar("SELECT connection_state FROM cached_nodes WHERE backend_id = 'a'"), "<null>");
  // The point follows the new latitude, 57.7, although no builder mentions the location. The value
  // is rounded as numeric so that the text is a fixed "57.70".
  EXPECT_EQ(scalar("SELECT round(ST_Y(location)::numeric, 2) FROM cached_nodes WHERE backend_id = 'a'"), "57.70");
  // b kept every column it did not set, although a set them in the same batch.
  EXPECT_EQ(upserted[1].Name, "B");
  EXPECT_EQ(upserted[1].Latitude, 63.8);
  EXPECT_EQ(upserted[1].Properties.text, R"({"v": 2})");
  EXPECT_EQ(upserted[1].SyncedAt, at(1h));
  // Row b sent no coordinates in the second batch, and its point still has the longitude 20.2 from
  // the first. The update must not recompute it from missing values.
  EXPECT_EQ(scalar("SELECT round(ST_X(location)::numeric, 1) FROM cached_nodes WHERE backend_id = 'b'"), "20.2");
  EXPECT_EQ(must(nodes.Query().Count(ctx_)), 3);

  // Ignore gives the stored row untouched; DoNothing skips it.
  auto ignored = must(node(nodes, "a")
                          .Set(cachednode::Name, "ignored")
                          .OnConflictColumns(OnConflict::Ignore, cachednode::Backend, cachednode::BackendID)
                          .Save(ctx_));
  EXPECT_EQ(ignored.ID, stored[0].ID);
  EXPECT_EQ(ignored.Name, "A2");
  // Kept as a builder and run twice, since the two ways to run it differ when the row is skipped.
  // Save has to return a record and has none, so it reports not found; Exec returns no record and
  // treats the skip as success.
  auto skipped = node(nodes, "a")
                     .Set(cachednode::Name, "skipped")
                     .OnConflictColumns(OnConflict::DoNothing, cachednode::Backend, cachednode::BackendID);
  EXPECT_TRUE(IsNotFound(skipped.Save(ctx_).error()));
  EXPECT_TRUE(skipped.Exec(ctx_).has_value());
  EXPECT_EQ(must(nodes.Query().Where(cachednode::BackendID.EQ("a")).Only(ctx_)).Name, "A2");
}

TEST_F(ClientTest, UpsertKeepsNeverChangedColumnsAndUnknownGeometry) {
  auto areas = client().For<FiberArea>();
  // Both writes use the same source, provider, area id and hash and differ only in the name, so
  // the second is bound to meet the first. The builder leaves out IsCurrent, although it is part
  // of the conflict target used below.
  auto make = [&](const char* name) {
    return areas.Create()
        .Set(fiberarea::SourceType, "cesar2_dark_fiber")
        .Set(fiberarea::Provider, "cesar2")
        .Set(fiberarea::ProviderAreaID, "2913-77")
        .Set(fiberarea::GeometryHash, "h")
        .Set(fiberarea::Name, name);
  };
  auto first = must(make("first").Save(ctx_));
  EXPECT_EQ(first.AreaType, "other");
  EXPECT_EQ(first.Version, 1);
  EXPECT_TRUE(first.IsCurrent);
  // Writes the geometry and backend_id past the entity layer. The box spans 18 to 19 and 59 to 60,
  // so its centre is 18.5 59.5, an easy value to look for after each later write.
  testsupport::ExecSQL(
      "UPDATE fiber_areas SET geometry = ST_Multi(ST_MakeEnvelope(18, 59, 19, 60, 4326)), backend_id = '2913-77'");

  // Moves the clock between the two writes; without that, a kept CreatedAt and a refreshed
  // UpdatedAt could not be told apart.
  now_ = at(2h);
  // The conflict is found although IsCurrent was never set, because the default true, checked on
  // the first record, takes part in the key like a value that was set.
  auto second = must(make("second")
                         .OnConflictColumns(OnConflict::UpdateNewValues, fiberarea::Provider, fiberarea::ProviderAreaID,
                                            fiberarea::IsCurrent)
                         .Save(ctx_));
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.Name, "second");
  EXPECT_EQ(second.CreatedAt, first.CreatedAt);
  EXPECT_EQ(second.UpdatedAt, at(2h));
  // Neither the geometry nor backend_id was set in the upsert, so both must still be there. An
  // upsert that wrote NULL for columns its builder did not set would lose data that another writer
  // had put there.
  EXPECT_EQ(scalar("SELECT ST_AsText(ST_Centroid(geometry)) || ' ' || backend_id FROM fiber_areas"),
            "POINT(18.5 59.5) 2913-77");

  // The same rule for an update of one record: only the name that was set is written, and the
  // geometry stays.
  auto renamed = must(areas.UpdateOne(second).Set(fiberarea::Name, "third").Save(ctx_));
  EXPECT_EQ(renamed.Name, "third");
  EXPECT_EQ(scalar("SELECT ST_AsText(ST_Centroid(geometry)) FROM fiber_areas"), "POINT(18.5 59.5)");
}

TEST_F(ClientTest, UpdateByPredicate) {
  auto orgs = client().For<TrackedOrganization>();
  for (const char* id : {"1", "2", "3"}) {
    must(orgs.Create()
             .Set(trackedorganization::Backend, "cesar2")
             .Set(trackedorganization::BackendID, id)
             .Set(trackedorganization::Name, std::string("Org ") + id)
             .Set(trackedorganization::LastSyncError, "boom")
             .Save(ctx_));
  }
  // Read before the clock moves on, to be compared later with the CreatedAt of the changed rows,
  // which an update must leave alone.
  const auto created = must(orgs.Query().Where(trackedorganization::BackendID.EQ("1")).Only(ctx_)).CreatedAt;

  now_ = at(3h);
  // Id "9" matches no row and is no error; the result is the number of rows changed, 2. Add works
  // on the stored value: the default interval 720 plus -696 gives 24. Clear writes NULL, which is
  // not the same as setting an empty text.
  const auto n =
      must(orgs.Update()
               .Where(trackedorganization::Backend.EQ("cesar2"), trackedorganization::BackendID.In({"1", "2", "9"}))
               .Set(trackedorganization::Alias, "Ålands")
               .Add(trackedorganization::SyncIntervalHours, -696)
               .Set(trackedorganization::LastSyncedAt, at(30min))
               .Set(trackedorganization::HubNodeOverrides, models::RawJSON{R"([{"dp_oid":5,"dp_otype":2915}])"})
               .Clear(trackedorganization::LastSyncError)
               .Save(ctx_));
  EXPECT_EQ(n, 2);

  // Organisations are created without LastSyncedAt, so NotNull selects exactly the two rows that
  // the update touched.
  auto changed = must(orgs.Query()
                          .Where(trackedorganization::LastSyncedAt.NotNull())
                          .Order(trackedorganization::BackendID.Asc())
                          .All(ctx_));
  ASSERT_EQ(changed.size(), 2u);
  for (const auto& org : changed) {
    EXPECT_EQ(org.Alias, "Ålands");
    EXPECT_EQ(org.SyncIntervalHours, 24);
    EXPECT_EQ(org.LastSyncedAt, at(30min));
    EXPECT_EQ(org.HubNodeOverrides.text, R"([{"dp_oid": 5, "dp_otype": 2915}])");
    // A cleared text reads as "" in the record, the same as a stored empty text, so the count in
    // SQL below is needed to show that the column is really NULL.
    EXPECT_EQ(org.LastSyncError, "");
    // The update did not set UpdatedAt; the layer took it from the clock, which stood at 3h. The
    // untouched organisation further down still has the time of its creation.
    EXPECT_EQ(org.UpdatedAt, at(3h));
    EXPECT_EQ(org.CreatedAt, created);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM tracked_organizations WHERE last_sync_error IS NULL"), "2");
  auto untouched = must(orgs.Query().Where(trackedorganization::BackendID.EQ("3")).Only(ctx_));
  EXPECT_EQ(untouched.SyncIntervalHours, 720);
  EXPECT_FALSE(untouched.LastSyncedAt.has_value());
  EXPECT_EQ(untouched.HubNodeOverrides.text, "[]");
  EXPECT_EQ(untouched.UpdatedAt, at(123457us));

  // Predicates on time, numbers and JSON; nothing matches, nothing changes.
  EXPECT_EQ(must(orgs.Update()
                     .Where(trackedorganization::LastSyncedAt.GT(at(1h)))
                     .Set(trackedorganization::Name, "x")
                     .Save(ctx_)),
            0);
  // Only organisation 3 fits: it still has the default "[]" and 720 hours, while the other two now
  // hold an override and 24. Both conditions of one Where call must be met.
  EXPECT_EQ(must(orgs.Update()
                     .Where(trackedorganization::HubNodeOverrides.EQ(models::RawJSON{"[]"}),
                            trackedorganization::SyncIntervalHours.GTE(720))
                     .Set(trackedorganization::IsActive, true)
                     .Save(ctx_)),
            1);
}

TEST_F(ClientTest, UpdateByPredicateMovesTheDerivedPoint) {
  auto nodes = client().For<CachedNode>();
  for (const char* id : {"a", "b"}) {
    must(node(nodes, id).Set(cachednode::Latitude, 59.33).Set(cachednode::Longitude, 18.06).Save(ctx_));
  }
  // The new longitude is 18.06 + 2.203 = 20.263, which depends on the stored value. The point
  // therefore has to come from the values the row ends up with, not just from those passed to the
  // builder.
  EXPECT_EQ(must(nodes.Update()
                     .Where(cachednode::BackendID.In({"b"}))
                     .Set(cachednode::Latitude, 63.8258)
                     .Add(cachednode::Longitude, 2.203)
                     .Save(ctx_)),
            1);
  // One line for both nodes in a fixed order: b has moved and a has not, so the predicate limited
  // the change of the point as well as that of the coordinates.
  EXPECT_EQ(scalar("SELECT string_agg(backend_id || ' ' || round(ST_X(location)::numeric, 3) || ' ' || "
                   "round(ST_Y(location)::numeric, 4), ', ' ORDER BY backend_id) FROM cached_nodes"),
            "a 18.060 59.3300, b 20.263 63.8258");
  // Clearing a coordinate leaves the node without a point.
  EXPECT_EQ(must(nodes.Update().Where(cachednode::BackendID.EQ("a")).Clear(cachednode::Latitude).Save(ctx_)), 1);
  // Exactly one row has no location: a lost its point with its latitude, and b kept the one it
  // moved to.
  EXPECT_EQ(scalar("SELECT count(*) FROM cached_nodes WHERE location IS NULL"), "1");
}

TEST_F(ClientTest, UpdateOne) {
  auto quotes = client().For<TeliaAbilityQuote>();
  auto quote = must(quotes.Create()
                        .Set(teliaabilityquote::Reference, "1-ABCDEFG")
                        .Set(teliaabilityquote::Street, "Storgatan")
                        .Set(teliaabilityquote::City, "Umeå")
                        .Set(teliaabilityquote::BusinessAgreement, "BA")
                        .Save(ctx_));
  EXPECT_EQ(quote.Status, "pending");
  EXPECT_EQ(quote.SelectedOffer, "Multi User");
  EXPECT_EQ(quote.ServicePackage, "SERVICEPAKET_2");
  EXPECT_FALSE(quote.IsAvailable);
  // The totals are optional, so "no price yet" differs from a price of zero. The update below sets
  // TotalNrc to 0.0 and expects a value back.
  EXPECT_FALSE(quote.TotalNrc.has_value());

  now_ = at(1h);
  auto done = must(quotes.UpdateOne(quote)
                       .Set(teliaabilityquote::Status, "complete")
                       .Set(teliaabilityquote::IsAvailable, true)
                       .Set(teliaabilityquote::TotalNrc, 0.0)
                       .Set(teliaabilityquote::TotalMrc, 1250.5)
                       .Set(teliaabilityquote::DeliveryDays, 30)
                       .Set(teliaabilityquote::RespondedAt, at(59min))
                       .Set(teliaabilityquote::FullResponse, models::RawJSON{R"({"status":"ok"})"})
                       .Save(ctx_));
  EXPECT_EQ(done.ID, quote.ID);
  EXPECT_EQ(done.TotalNrc, 0.0);
  EXPECT_EQ(done.TotalMrc, 1250.5);
  EXPECT_EQ(done.DeliveryDays, 30);
  EXPECT_EQ(done.RespondedAt, at(59min));
  EXPECT_EQ(done.UpdatedAt, at(1h));
  EXPECT_EQ(done.CreatedAt, quote.CreatedAt);
  EXPECT_EQ(done.FullResponse.text, R"({"status": "ok"})");

  // SetOrClear without a value clears the column. Only TotalMrc is affected; the 0.0 in TotalNrc
  // must neither be cleared nor be read as missing.
  auto cleared = must(quotes.UpdateOneID(quote.ID).SetOrClear(teliaabilityquote::TotalMrc, std::nullopt).Save(ctx_));
  EXPECT_FALSE(cleared.TotalMrc.has_value());
  EXPECT_EQ(cleared.TotalNrc, 0.0);

  // Changing one row by id expects that row to exist, so no match is a not-found error that names
  // the entity. An update by predicate reports the same situation as a count of 0.
  auto missing = quotes.UpdateOneID(999).Set(teliaabilityquote::Status, "x").Save(ctx_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Message(), "ent: telia_ability_quote not found");
}

TEST_F(ClientTest, DeleteByPredicateAndByID) {
  auto logs = client().For<BackendAPILog>();
  // Makes ids 1 to 6, one minute apart. Ids 1 to 3 belong to cesar2 and 4 to 6 to telia, and only
  // id 1 is flagged.
  for (int i = 0; i < 6; ++i) {
    now_ = at(std::chrono::minutes(i));
    must(logs.Create()
             .Set(backendapilog::Backend, i < 3 ? "cesar2" : "telia")
             .Set(backendapilog::APIName, "x")
             .Set(backendapilog::RequestMethod, "GET")
             .Set(backendapilog::RequestURL, "u")
             .Set(backendapilog::Flagged, i == 0)
             .Save(ctx_));
  }
  // Retention's shape: the ids of unflagged rows, oldest first, deleted as a list.
  auto ids = must(logs.Query()
                      .Where(backendapilog::Flagged.EQ(false), backendapilog::CreatedAt.LT(at(4min)))
                      .Order(backendapilog::CreatedAt.Asc())
                      .IDs(ctx_));
  // Created before minute 4 are ids 1 to 4, and id 1 is left out because it is flagged. Sorting by
  // creation time gives 2, 3, 4.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_EQ(must(logs.Delete().Where(backendapilog::ID.In(ids)).Exec(ctx_)), 3);
  EXPECT_EQ(
      must(logs.Delete().Where(backendapilog::Backend.EQ("telia"), backendapilog::CreatedAt.GTE(at(5min))).Exec(ctx_)),
      1);
  // The second delete took only id 6, the one telia row from minute 5 or later; id 4 had gone with
  // the list, and id 5 dates from minute 4. What remains is the flagged 1 and 5.
  EXPECT_EQ(must(logs.Query().IDs(ctx_)), (std::vector<std::int64_t>{1, 5}));

  must(logs.DeleteOneID(ctx_, 5));
  // The first call removed the row, so the same id is now an error. A caller for whom "already
  // gone" is good enough has to test for IsNotFound.
  auto again = logs.DeleteOneID(ctx_, 5);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(IsNotFound(again.error()));
  EXPECT_EQ(must(logs.Query().Count(ctx_)), 1);
}

TEST_F(ClientTest, QueryPredicatesOrderPagesAndResults) {
  auto nodes = client().For<CachedNode>();
  // Four rows chosen to differ in every column the cases filter on: names holding % and _, one
  // city in two letter cases, rising numbers and times one minute apart. A changed value here can
  // alter the expected result of several cases at once.
  struct Row {
    const char* id;
    const char* name;
    const char* city;
    std::int64_t oid;
    double lat;
    std::chrono::minutes synced;
    const char* properties;
  } rows[] = {
      {"n1", "Storgatan 50% rabatt", "Umeå", 10, 63.8, 1min, R"({"k":1})"},
      {"n2", "Kyrkogatan_1", "UMEÅ", 20, 59.3, 2min, nullptr},
      {"n3", "Storgatan 2", "Luleå", 30, 65.6, 3min, R"({"k":2})"},
      {"n4", "Ågatan", "Malmö", 40, 55.6, 4min, nullptr},
  };
  for (const auto& r : rows) {
    auto b = node(nodes, r.id)
                 .Set(cachednode::Name, r.name)
                 .Set(cachednode::City, r.city)
                 .Set(cachednode::DpOid, r.oid)
                 .Set(cachednode::Latitude, r.lat)
                 .Set(cachednode::SyncedAt, at(r.synced));
    // Without properties the column is not set at all and stays NULL, which is what the cases for
    // JSON present and absent tell apart.
    if (r.properties != nullptr) {
      b.Set(cachednode::Properties, models::RawJSON{r.properties});
    }
    must(b.Save(ctx_));
  }

  // Sorts by backend id before reading, so that a case compares which rows match without depending
  // on the order in which the database happens to return them.
  auto ids = [&](QueryBuilder<CachedNode> q) {
    std::vector<std::string> out;
    for (const auto& n : must(q.Order(cachednode::BackendID.Asc()).All(ctx_))) {
      out.push_back(n.BackendID);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Some results worth tracing: "text equal" skips n2, whose city is in capitals. The time range
  // includes minute 2 and excludes minute 4. "JSON equal" finds n3 despite other spacing, so
  // values are compared and not text. "or and not" takes n1 for its number 10 and n4 because its
  // latitude 55.6 is not above 56.
  struct Case {
    const char* name;
    Predicate<CachedNode> where;
    V want;
  } cases[] = {
      {"text equal", cachednode::City.EQ("Umeå"), V{"n1"}},
      {"text in (array)", cachednode::BackendID.In({"n2", "n4", "nx"}), V{"n2", "n4"}},
      {"text not in", cachednode::BackendID.NotIn({"n2", "n4"}), V{"n1", "n3"}},
      {"contains takes % literally", cachednode::Name.Contains("50%"), V{"n1"}},
      {"contains takes _ literally", cachednode::Name.Contains("n_1"), V{"n2"}},
      {"prefix", cachednode::Name.HasPrefix("Storgatan"), V{"n1", "n3"}},
      {"suffix", cachednode::Name.HasSuffix("gatan"), V{"n4"}},
      {"equal ignoring case, å included", cachednode::City.EqualFold("umeå"), V{"n1", "n2"}},
      {"contains ignoring case", cachednode::Name.ContainsFold("ågat"), V{"n4"}},
      {"integer range", And(cachednode::DpOid.GT(10), cachednode::DpOid.LTE(30)), V{"n2", "n3"}},
      {"integers in (array)", cachednode::DpOid.In({10, 40}), V{"n1", "n4"}},
      {"floats in (array)", cachednode::Latitude.In({65.6, 55.6}), V{"n3", "n4"}},
      {"time range", And(cachednode::SyncedAt.GTE(at(2min)), cachednode::SyncedAt.LT(at(4min))), V{"n2", "n3"}},
      {"times in (array)", cachednode::SyncedAt.In({at(1min), at(4min)}), V{"n1", "n4"}},
      {"JSON present", cachednode::Properties.NotNull(), V{"n1", "n3"}},
      {"JSON equal", cachednode::Properties.EQ(models::RawJSON{R"({ "k" : 2 })"}), V{"n3"}},
      {"JSON absent", cachednode::Properties.IsNull(), V{"n2", "n4"}},
      {"or and not", Or(cachednode::DpOid.EQ(10), Not(cachednode::Latitude.GT(56.0))), V{"n1", "n4"}},
      {"not equal", cachednode::City.NEQ("Malmö"), V{"n1", "n2", "n3"}},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT line, so the name is added to the failure message to tell which
    // of them went wrong.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(nodes.Query().Where(c.where)), c.want);
  }

  // One query, copied: a count of all matches and a page of them.
  auto q = nodes.Query().Where(cachednode::Backend.EQ("cesar2"));
  // Each use of q goes through Clone, so the order, limit or offset of one query cannot reach the
  // next, and q stays the plain filter over all four nodes.
  EXPECT_EQ(must(q.Clone().Count(ctx_)), 4);
  // Newest first is n4, n3, n2, n1; skipping one and taking two gives n3 and n2. The backend id as
  // second key would settle equal times, which paging needs so that rows do not change pages
  // between calls.
  auto page =
      must(q.Clone().Order(cachednode::SyncedAt.Desc(), cachednode::BackendID.Asc()).Limit(2).Offset(1).All(ctx_));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].BackendID, "n3");
  EXPECT_EQ(page[1].BackendID, "n2");
  // Count respects limit and offset: three of the four rows are skipped, which leaves 1. A count
  // of all matches therefore has to be taken from a query without paging, as above.
  EXPECT_EQ(must(q.Clone().Limit(2).Offset(3).Count(ctx_)), 1);

  EXPECT_EQ(must(q.Clone().Order(cachednode::SyncedAt.Desc()).First(ctx_)).BackendID, "n4");
  EXPECT_TRUE(must(q.Clone().Exist(ctx_)));
  EXPECT_FALSE(must(nodes.Query().Where(cachednode::Backend.EQ("telia")).Exist(ctx_)));
  // The offset counts here too: skipping all four matches leaves nothing, so the answer is false
  // although the filter does match.
  EXPECT_FALSE(must(q.Clone().Offset(4).Exist(ctx_)));

  EXPECT_EQ(must(q.Clone().Order(cachednode::DpOid.Desc()).Select(cachednode::BackendID).Strings(ctx_)),
            (V{"n4", "n3", "n2", "n1"}));
  // Only the selected columns are filled. City is empty in the result although the stored row has
  // one, so a partial record must not be taken for the full state of the row.
  auto partial = must(q.Clone()
                          .Where(cachednode::DpOid.EQ(20))
                          .Select(cachednode::ID, cachednode::Name, cachednode::SyncedAt)
                          .All(ctx_));
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].ID, 2);
  EXPECT_EQ(partial[0].Name, "Kyrkogatan_1");
  EXPECT_EQ(partial[0].SyncedAt, at(2min));
  EXPECT_EQ(partial[0].City, "");
  // Strings reads text columns. For a numeric one it returns an error and does not convert the
  // numbers.
  EXPECT_FALSE(q.Clone().Select(cachednode::DpOid).Strings(ctx_).has_value());
}

TEST_F(ClientTest, NotFoundAndNotSingular) {
  auto orgs = client().For<TrackedOrganization>();
  // Each call is wrapped in a function so that it runs inside the loop, under its trace. The table
  // has to be empty at that point, which is why the organisations are created only after the loop.
  struct Case {
    const char* name;
    std::function<core::Result<TrackedOrganization>()> run;
    const core::ErrorCode* code;
    const char* want;
  } cases[] = {
      {"first of nothing", [&] { return orgs.Query().First(ctx_); }, &kNotFound, "ent: tracked_organization not found"},
      {"only of nothing", [&] { return orgs.Query().Only(ctx_); }, &kNotFound, "ent: tracked_organization not found"},
      {"update one of a missing id",
       [&] { return orgs.UpdateOneID(42).Set(trackedorganization::Name, "x").Save(ctx_); }, &kNotFound,
       "ent: tracked_organization not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.run();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(*c.code));
    EXPECT_EQ(got.error().Message(), c.want);
  }
  for (const char* id : {"1", "2"}) {
    must(orgs.Create().Set(trackedorganization::Backend, "cesar2").Set(trackedorganization::BackendID, id).Save(ctx_));
  }
  // Only demands exactly one match. With two it fails with its own error kind and does not pick
  // one, unlike First, which takes the first in order.
  auto two = orgs.Query().Where(trackedorganization::Backend.EQ("cesar2")).Only(ctx_);
  ASSERT_FALSE(two.has_value());
  EXPECT_TRUE(two.error().Is(kNotSingular));
  EXPECT_EQ(two.error().Message(), "ent: tracked_organization not singular");
  EXPECT_EQ(must(orgs.Query().Where(trackedorganization::BackendID.EQ("2")).Only(ctx_)).ID, 2);
}

TEST_F(ClientTest, ConstraintErrors) {
  auto events = client().For<TeliaOrderEvent>();
  // Sets the message id only if one is given. Leaving it out stores NULL and not an empty text,
  // and the first loop depends on that difference.
  auto event = [&](std::optional<std::string> message_id) {
    auto b =
        events.Create().Set(teliaorderevent::SupplierOrderID, "1-SE-A").Set(teliaorderevent::EventType, "StatusUpdate");
    if (message_id) {
      b.Set(teliaorderevent::MessageID, *message_id);
    }
    return b.Save(ctx_);
  };
  // Three events without a message id are all accepted, because a unique key in PostgreSQL treats
  // NULLs as different from each other by default. Stored as empty texts, the second would already
  // collide.
  for (int i = 0; i < 3; ++i) {
    auto stored = must(event(std::nullopt));
    EXPECT_FALSE(stored.MessageID.has_value());
  }
  EXPECT_EQ(must(event("m-1")).MessageID, "m-1");
  auto dup = event("m-1");
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().Is(kConstraint));
  EXPECT_TRUE(
      dup.error().Message().starts_with("ent: constraint failed: duplicate key value violates unique constraint"))
      << dup.error().Message();
  // Three events without an id and one with "m-1"; the refused duplicate left nothing behind.
  EXPECT_EQ(must(events.Query().Count(ctx_)), 4);

  auto orgs = client().For<TrackedOrganization>();
  auto org = [&] {
    return orgs.Create()
        .Set(trackedorganization::Backend, "cesar2")
        .Set(trackedorganization::BackendID, "7")
        .Save(ctx_);
  };
  must(org());
  auto again = org();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kConstraint));
  // Also shows that a refused insert does not spoil the client: the next query runs as usual and
  // finds the first organisation.
  EXPECT_TRUE(must(orgs.Query().Where(trackedorganization::BackendID.EQ("7")).Exist(ctx_)));
}

// The defaults and rules that the entities' own descriptions promise.
TEST_F(ClientTest, EntityDefaultsAndRules) {
  // The cases run in the listed order against the same tables, with nothing cleared between them.
  // Keys of cases that store a row must therefore differ within an entity, and the counts at the
  // end depend on which cases succeed.
  struct Case {
    const char* name;
    std::function<core::Status()> run;
    const char* error;  // nullptr: must succeed
  } cases[] = {
      {"tracked organisation: empty backend",
       [&] {
         return client()
             .For<TrackedOrganization>()
             .Create()
             .Set(trackedorganization::Backend, "")
             .Set(trackedorganization::BackendID, "1")
             .Exec(ctx_);
       },
       "ent: validator failed for field \"TrackedOrganization.backend\": value is less than the required length"},
      {"tracked organisation: backend not set",
       [&] { return client().For<TrackedOrganization>().Create().Set(trackedorganization::BackendID, "1").Exec(ctx_); },
       "ent: missing required field \"TrackedOrganization.backend\""},
      {"tracked organisation: defaults",
       [&]() -> core::Status {
         // In cases that read a record back, a refused Save throws from must, while a stored row
         // with unexpected values returns the "wrong defaults" error, so the failure message tells
         // the two apart.
         auto o = must(client()
                           .For<TrackedOrganization>()
                           .Create()
                           .Set(trackedorganization::Backend, "cesar2")
                           .Set(trackedorganization::BackendID, "1")
                           .Save(ctx_));
         if (!o.SyncEnabled || o.SyncIntervalHours != 720 || o.ProductStrategy != "unknown" ||
             o.HubNodeOverrides.text != "[]" || o.IsActive) {
           return core::Fail(core::Error("wrong defaults"));
         }
         return {};
       },
       nullptr},
      {"cached product: currency and availability",
       [&]() -> core::Status {
         auto p = must(client()
                           .For<CachedProduct>()
                           .Create()
                           .Set(cachedproduct::Backend, "cesar2")
                           .Set(cachedproduct::BackendID, "2950-1")
                           .Set(cachedproduct::ProductType, "dark_fiber")
                           .Save(ctx_));
         if (p.Currency != "SEK" || !p.Available || p.DirectOrder) {
           return core::Fail(core::Error("wrong defaults"));
         }
         return {};
       },
       nullptr},
      {"fibre area: empty geometry hash",
       [&] {
         return client()
             .For<FiberArea>()
             .Create()
             .Set(fiberarea::SourceType, "telia_twf")
             .Set(fiberarea::Provider, "telia")
             .Set(fiberarea::ProviderAreaID, "z")
             .Set(fiberarea::GeometryHash, "")
             .Exec(ctx_);
       },
       "ent: validator failed for field \"FiberArea.geometry_hash\": value is less than the required length"},
      {"fibre-area archive: no defaults for the version's own values",
       [&] {
         // The live fibre area falls back to "other" for its area type. The archive has no such
         // default, so leaving the type out is an error and not a silently invented value.
         return client()
             .For<FiberAreaArchive>()
             .Create()
             .Set(fiberareaarchive::OriginalID, 1)
             .Set(fiberareaarchive::SourceType, "s")
             .Set(fiberareaarchive::Provider, "p")
             .Set(fiberareaarchive::ProviderAreaID, "a")
             .Set(fiberareaarchive::GeometryHash, "h")
             .Exec(ctx_);
       },
       "ent: missing required field \"FiberAreaArchive.area_type\""},
      {"fibre-area changelog: changed by the system",
       [&]() -> core::Status {
         auto c = must(
             client().For<FiberAreaChangelog>().Create().Set(fiberareachangelog::ChangeType, "created").Save(ctx_));
         return c.ChangedBy == "system" && !c.AreaID ? core::Status{} : core::Fail(core::Error("wrong defaults"));
       },
       nullptr},
      {"fibre provider: defaults",
       [&]() -> core::Status {
         auto p = must(client()
                           .For<FiberProvider>()
                           .Create()
                           .Set(fiberprovider::Code, "telia_twf")
                           .Set(fiberprovider::Name, "Telia")
                           .Set(fiberprovider::PricingModel, "zone_based")
                           .Set(fiberprovider::CoverageType, "all_addresses")
                           .Save(ctx_));
         return p.Currency == "SEK" && p.DefaultContractMonths == 36 && p.IsActive
                    ? core::Status{}
                    : core::Fail(core::Error("wrong defaults"));
       },
       nullptr},
      {"TWF price point: prices are required",
       [&] {
         // Sets everything but the one-time price, so the message has to name exactly that field.
         return client()
             .For<FiberTWFPriceZone>()
             .Create()
             .Set(fibertwfpricezone::PriceListID, 1)
             .Set(fibertwfpricezone::Engangsniv, "1")
             .Set(fibertwfpricezone::Manadsniva, "C")
             .Set(fibertwfpricezone::ConnectivityStatus, "onnet")
             .Set(fibertwfpricezone::PriceMonthly, 1.0)
             .Exec(ctx_);
       },
       "ent: missing required field \"FiberTWFPriceZone.price_onetime\""},
      {"access price: no prices means a quote",
       [&]() -> core::Status {
         auto p = must(client()
                           .For<FiberAccessPrice>()
                           .Create()
                           .Set(fiberaccessprice::PriceListID, 1)
                           .Set(fiberaccessprice::ProductCode, "P")
                           .Save(ctx_));
         // Missing prices stay empty and do not become 0, so a price that has to be asked for
         // cannot be mistaken for a free one.
         return !p.PriceOnetime && !p.PriceMonthly && p.ProductType == "dark_fiber_pair"
                    ? core::Status{}
                    : core::Fail(core::Error("wrong defaults"));
       },
       nullptr},
      {"connectivity zone: empty status passes",
       [&] {
         // Together with the next case this separates two rules: a required field has to be set,
         // but an empty text counts as set unless a length check forbids it, as it does for the
         // geometry hash.
         return client()
             .For<FiberConnectivityZone>()
             .Create()
             .Set(fiberconnectivityzone::PriceListID, 1)
             .Set(fiberconnectivityzone::ZoneCode, "green")
             .Set(fiberconnectivityzone::ConnectivityStatus, "")
             .Exec(ctx_);
       },
       nullptr},
      {"connectivity zone: status not set",
       [&] {
         return client()
             .For<FiberConnectivityZone>()
             .Create()
             .Set(fiberconnectivityzone::PriceListID, 1)
             .Set(fiberconnectivityzone::ZoneCode, "red")
             .Exec(ctx_);
       },
       "ent: missing required field \"FiberConnectivityZone.connectivity_status\""},
      {"node mappings: same object under two backends",
       [&]() -> core::Status {
         // Everything except the backend is the same in both rounds. Both rows are accepted, so
         // the unique key must include the backend.
         for (const char* backend : {"cesar2", "telia"}) {
           must(client()
                    .For<ProviderNodeMapping>()
                    .Create()
                    .Set(providernodemapping::Backend, backend)
                    .Set(providernodemapping::OrgBackendID, "1")
                    .Set(providernodemapping::DpOid, 5)
                    .Set(providernodemapping::DpOtype, 2917)
                    .Set(providernodemapping::NodeType, "hub")
                    .Set(providernodemapping::Name, "Hub")
                    .Save(ctx_));
         }
         return {};
       },
       nullptr},
      {"order: status Submitted, NULL totals read as 0",
       [&]() -> core::Status {
         auto o = must(client().For<TeliaOrder>().Create().Set(teliaorder::SupplierOrderID, "1-SE-X").Save(ctx_));
         return o.Status == "Submitted" && o.TotalNrc == 0 && o.TotalMrc == 0
                    ? core::Status{}
                    : core::Fail(core::Error("wrong defaults"));
       },
       nullptr},
      {"anomaly: seen once",
       [&]() -> core::Status {
         auto a = must(client()
                           .For<BackendAPIAnomaly>()
                           .Create()
                           .Set(backendapianomaly::Backend, "telia")
                           .Set(backendapianomaly::APIName, "x")
                           .Set(backendapianomaly::AnomalyType, "unknown_field")
                           .Set(backendapianomaly::FieldPath, "a.b[0]")
                           .Save(ctx_));
         // Both times were left unset and are filled from the same clock reading, which stands
         // still during this test, so they can be compared for equality.
         return a.OccurrenceCount == 1 && !a.Acknowledged && a.FirstSeenAt == a.CreatedAt
                    ? core::Status{}
                    : core::Fail(core::Error("wrong defaults"));
       },
       nullptr},
      {"setting the id", [&] { return client().For<TeliaOrder>().Create().Set(teliaorder::ID, 5).Exec(ctx_); },
       "ent: validator failed for field \"TeliaOrder.id\": the id is assigned by the database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = c.run();
    if (c.error == nullptr) {
      // gtest evaluates the part after << only when the check fails, so error() is not touched on
      // a success.
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
  // Only the zone "green" was stored; the refused "red" left no row.
  EXPECT_EQ(scalar("SELECT count(*) FROM fiber_connectivity_zones"), "1");
  // One row from the defaults case. The two refused organisations, with an empty and with a
  // missing backend, were not stored.
  EXPECT_EQ(scalar("SELECT count(*) FROM tracked_organizations"), "1");
}

// libpq would cut a value at a NUL byte: such a text, JSON or UUID value is refused
// before anything is sent, wherever it appears. Byte strings carry NUL freely.
TEST_F(ClientTest, ValuesHoldingANULByteAreRefused) {
  auto nodes = client().For<CachedNode>();
  // The row that a shortened value would hit: its key is exactly what is left of `nul` when it is
  // cut at the NUL byte.
  must(node(nodes, "42").Set(cachednode::Name, "forty-two").Save(ctx_));
  // The length keeps the NUL and the 13 characters after it. Cut at the NUL it would read "42", so
  // a delete or a query by this value would act on a row the caller did not name.
  const std::string nul("42\0-not-this-one", 16);
  auto apiLog = [&] {
    return client()
        .For<BackendAPILog>()
        .Create()
        .Set(backendapilog::Backend, "telia")
        .Set(backendapilog::APIName, "x")
        .Set(backendapilog::RequestMethod, "GET")
        .Set(backendapilog::RequestURL, "u");
  };
  // Covers the places where a value can enter a statement: columns of single and bulk creates,
  // predicates with one value, a list or a prefix, and the new value of an update. The expected
  // field is the column the value was meant for.
  struct Case {
    const char* name;
    std::function<core::Status()> run;
    const char* field;  // in the error; nullptr: must succeed
  } cases[] = {
      {"create with text", [&] { return node(nodes, "x").Set(cachednode::Name, std::string("ab\0cd", 5)).Exec(ctx_); },
       "CachedNode.name"},
      {"create with JSON",
       [&] {
         return node(nodes, "x")
             .Set(cachednode::Properties, models::RawJSON{std::string("{\"a\":\"\0\"}", 9)})
             .Exec(ctx_);
       },
       "CachedNode.properties"},
      {"create with a UUID",
       [&] {
         return apiLog()
             .Set(backendapilog::CorrelationID, std::string("7f1c0c2e-8a61-4b5e-9d6c-0c1f2a3b4c5d\0", 37))
             .Exec(ctx_);
       },
       "BackendAPILog.correlation_id"},
      {"bulk create",
       [&] {
         // The first builder is valid. It must not be stored either, because the whole batch is
         // checked before anything is sent.
         std::vector<CreateBuilder<CachedNode>> b;
         b.push_back(node(nodes, "y"));
         b.push_back(node(nodes, nul));
         return nodes.CreateBulk(b).Exec(ctx_);
       },
       "CachedNode.backend_id"},
      {"query", [&] { return status(nodes.Query().Where(cachednode::BackendID.EQ(nul)).Only(ctx_)); },
       "CachedNode.backend_id"},
      {"query by list",
       [&] {
         return status(nodes.Query().Where(cachednode::BackendID.In({"1", nul})).All(ctx_));
       },
       "CachedNode.backend_id"},
      {"query by prefix",
       [&] { return status(nodes.Query().Where(cachednode::Name.HasPrefix(std::string("forty\0", 6))).Count(ctx_)); },
       "CachedNode.name"},
      {"delete", [&] { return status(nodes.Delete().Where(cachednode::BackendID.EQ(nul)).Exec(ctx_)); },
       "CachedNode.backend_id"},
      {"update",
       [&] {
         return status(nodes.Update().Where(cachednode::BackendID.EQ("42")).Set(cachednode::City, nul).Save(ctx_));
       },
       "CachedNode.city"},
      {"bytes hold NUL",
       [&] { return apiLog().Set(backendapilog::ResponseBodyCompressed, std::string("\0\0", 2)).Exec(ctx_); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = c.run();
    if (c.field == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    // The kind has to be a validation error, which means the layer itself refused the value; an
    // error from the database would be of another kind.
    EXPECT_TRUE(st.error().Is(kValidation));
    EXPECT_EQ(st.error().Message(),
              std::string("ent: validator failed for field \"") + c.field + "\": value holds a NUL byte");
  }
  // Row 42 is untouched, and nothing else was stored.
  auto all = must(nodes.Query().All(ctx_));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].BackendID, "42");
  // The update addressed this row by its correct key, so an empty city shows that the refused
  // value did not arrive in a shortened form.
  EXPECT_EQ(all[0].City, "");
  // Both zero bytes arrived. The backslash is doubled for C++ only; the database receives \x0000,
  // its hex notation for two zero bytes.
  EXPECT_EQ(scalar("SELECT count(*) FROM backend_api_logs WHERE response_body_compressed = '\\x0000'"), "1");
}

// Instants the time type cannot hold read back as stored or clamped to its limits;
// none fails the rows around it.
TEST_F(ClientTest, TimesOutsideTheTimeTypeReadBack) {
  auto areas = client().For<FiberArea>();
  // The area ids are labels for the time each row gets next. "now" is left as created and serves
  // as the comparison.
  for (const char* id : {"9999", "infinity", "zero", "now"}) {
    must(areas.Create()
             .Set(fiberarea::SourceType, "telia_twf")
             .Set(fiberarea::Provider, "telia")
             .Set(fiberarea::ProviderAreaID, id)
             .Set(fiberarea::GeometryHash, "h")
             .Save(ctx_));
  }
  // Written outside this system.
  testsupport::ExecSQL("UPDATE fiber_areas SET valid_until = '9999-12-31T00:00:00Z' WHERE provider_area_id = '9999'");
  testsupport::ExecSQL("UPDATE fiber_areas SET valid_until = 'infinity' WHERE provider_area_id = 'infinity'");
  testsupport::ExecSQL("UPDATE fiber_areas SET valid_from = '-infinity' WHERE provider_area_id = 'infinity'");
  // The zero time, written through the layer, in a transaction that must commit.
  auto tx = must(client().BeginTx(ctx_));
  auto zero = must(tx.For<FiberArea>()
                       .Update()
                       .Where(fiberarea::ProviderAreaID.EQ("zero"))
                       .Set(fiberarea::ValidUntil, core::kZeroTime)
                       .Set(fiberarea::ValidFrom, core::kZeroTime)
                       .Save(ctx_));
  EXPECT_EQ(zero, 1);
  // Reads through the same transaction before the commit, so the zero time has to survive being
  // read back there too; an error at this point would keep the transaction from committing.
  auto read_in_tx = must(tx.For<FiberArea>().Query().Where(fiberarea::ProviderAreaID.EQ("zero")).Only(ctx_));
  EXPECT_EQ(read_in_tx.ValidFrom, core::kZeroTime);
  must(tx.Commit());
  // The database holds the real year 1 and not NULL or a clamped value.
  EXPECT_EQ(scalar("SELECT valid_until FROM fiber_areas WHERE provider_area_id = 'zero'"), "0001-01-01 00:00:00+00");

  // The expected values in the order the areas were created. Year 9999 and infinity both end at
  // the latest time, minus infinity at the earliest, and the zero time comes back exactly. An
  // empty valid_until stands for NULL.
  struct Case {
    const char* id;
    std::optional<core::TimePoint> valid_until;
    core::TimePoint valid_from;
  } cases[] = {
      {"9999", core::kLatestStoredTime, at(123457us)},
      {"infinity", core::kLatestStoredTime, core::kEarliestStoredTime},
      {"zero", core::kZeroTime, core::kZeroTime},
      {"now", std::nullopt, at(123457us)},
  };
  auto all = must(areas.Query().Order(fiberarea::ID.Asc()).All(ctx_));
  // Stops the test if a row is missing, since the loop uses one index for both lists. Sorting the
  // query by id gives creation order, which is the order of the cases.
  ASSERT_EQ(all.size(), std::size(cases));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(all[i].ProviderAreaID, cases[i].id);
    EXPECT_EQ(all[i].ValidUntil, cases[i].valid_until);
    EXPECT_EQ(all[i].ValidFrom, cases[i].valid_from);
  }
  // The far-future row is found by a predicate on the time too.
  EXPECT_EQ(must(areas.Query().Where(fiberarea::ValidUntil.GT(at())).Count(ctx_)), 2);
}

TEST_F(ClientTest, TransactionsCommitOrRollBack) {
  // Takes the entity client as an argument, so the same order can be made through a transaction or
  // outside one. The supplier order id is the unique key that the blocks below collide on.
  auto make = [](EntityClient<TeliaOrder> orders, const char* id) {
    return orders.Create().Set(teliaorder::SupplierOrderID, id).Set(teliaorder::TotalNrc, 100.5);
  };
  {
    auto tx = must(client().BeginTx(ctx_));
    must(make(tx.For<TeliaOrder>(), "1-SE-A").Save(ctx_));
    must(tx.For<TeliaOrder>()
             .Update()
             .Where(teliaorder::SupplierOrderID.EQ("1-SE-A"))
             .Set(teliaorder::Status, "Acknowledged")
             .Save(ctx_));
    // Not visible outside before the commit.
    EXPECT_EQ(must(client().For<TeliaOrder>().Query().Count(ctx_)), 0);
    // Seen from inside its own transaction the order is already there, while the client outside
    // still counts none.
    EXPECT_EQ(must(tx.For<TeliaOrder>().Query().Count(ctx_)), 1);
    must(tx.Commit());
    // After the commit the transaction object is spent: queries and a second commit through it
    // return errors and do not quietly run outside the transaction.
    auto after = tx.For<TeliaOrder>().Query().Count(ctx_);
    EXPECT_FALSE(after.has_value());
    EXPECT_FALSE(tx.Commit().has_value());
  }
  EXPECT_EQ(must(client().For<TeliaOrder>().Query().Only(ctx_)).Status, "Acknowledged");

  {
    // A failed statement: the caller rolls back and nothing of the batch stays.
    auto tx = must(client().BeginTx(ctx_));
    must(make(tx.For<TeliaOrder>(), "1-SE-B").Save(ctx_));
    // Deletes the order that the first block committed. The rollback has to bring it back, and the
    // later blocks and the final check rely on that.
    must(tx.For<TeliaOrder>().Delete().Where(teliaorder::SupplierOrderID.EQ("1-SE-A")).Exec(ctx_));
    // Collides with a row that only this transaction can see, which shows that the unique key also
    // applies to its own uncommitted rows.
    auto dup = make(tx.For<TeliaOrder>(), "1-SE-B").Save(ctx_);
    ASSERT_FALSE(dup.has_value());
    EXPECT_TRUE(dup.error().Is(kConstraint));
    must(tx.Rollback());
  }
  {
    // A failed statement and then Commit: the server has rolled everything back,
    // so Commit fails and nothing of the transaction stays.
    auto tx = must(client().BeginTx(ctx_));
    must(make(tx.For<TeliaOrder>(), "1-SE-D").Save(ctx_));
    // Here the collision is with the committed "1-SE-A". PostgreSQL marks the transaction as
    // failed after the first error, so the valid "1-SE-D" before it is lost as well.
    auto dup = make(tx.For<TeliaOrder>(), "1-SE-A").Save(ctx_);
    ASSERT_FALSE(dup.has_value());
    EXPECT_TRUE(dup.error().Is(kConstraint));
    auto committed = tx.Commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_TRUE(committed.error().Is(pool::kRolledBack)) << committed.error().Message();
    EXPECT_FALSE(tx.Commit().has_value());
  }
  {
    // A value refused before sending fails the commit as well: no half batch.
    auto tx = must(client().BeginTx(ctx_));
    must(make(tx.For<TeliaOrder>(), "1-SE-E").Save(ctx_));
    // The explicit length of 8 keeps the NUL and the x after it. The database never sees this
    // statement, so on its own account it would still commit "1-SE-E"; the transaction has to
    // remember the refusal itself.
    auto refused =
        tx.For<TeliaOrder>().Create().Set(teliaorder::SupplierOrderID, std::string("1-SE-F\0x", 8)).Save(ctx_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(tx.Commit().error().Is(pool::kRolledBack));
  }
  {
    // Dropped without commit: rolled back.
    auto tx = must(client().BeginTx(ctx_));
    must(make(tx.For<TeliaOrder>(), "1-SE-C").Save(ctx_));
  }
  auto orders = must(client().For<TeliaOrder>().Query().All(ctx_));
  // Of the orders A to F only A is left, and just once, so each of the four failed or abandoned
  // transactions left nothing behind.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].SupplierOrderID, "1-SE-A");
  EXPECT_EQ(pool_->GetStats().open - pool_->GetStats().idle, 0);  // every lease returned
}

TEST_F(ClientTest, BulkWriteAboveTheParameterLimit) {
  auto links = client().For<CachedNodeNearestLink>();
  constexpr int kRows = 30000;  // 5 parameters each: 150000, over two limits' worth
  // Three consecutive rows share a source, since i / 3 is 0 for i = 0, 1 and 2, but every target
  // is different. Starting the second batch at kRows keeps its targets apart from those of the
  // first.
  auto batch = [&](int first_target) {
    std::vector<CreateBuilder<CachedNodeNearestLink>> builders;
    builders.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      auto b = links.Create()
                   .Set(cachednodenearestlink::SourceDpOid, i / 3)
                   .Set(cachednodenearestlink::SourceDpOtype, 2915)
                   .Set(cachednodenearestlink::TargetDpOid, first_target + i)
                   .Set(cachednodenearestlink::TargetDpOtype, 2915);
      // Every second row has a name, so neighbouring rows set different columns, and half of the
      // stored rows have NULL there. Splitting by size and by columns must still give the records
      // back in input order.
      if (i % 2 == 0) {
        b.Set(cachednodenearestlink::TargetName, "A" + std::to_string(i));
      }
      builders.push_back(std::move(b));
    }
    return builders;
  };
  auto stored = must(links.CreateBulk(batch(0)).Save(ctx_));
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kRows));
  // The last row has the odd index 29999 and therefore no name; the one before it has "A29998".
  // Checking the far end shows that rows from the last statement are in the right place.
  EXPECT_EQ(stored[kRows - 1].TargetDpOid, kRows - 1);
  EXPECT_EQ(stored[kRows - 2].TargetName, "A" + std::to_string(kRows - 2));
  EXPECT_EQ(must(links.Query().Count(ctx_)), kRows);
  EXPECT_EQ(scalar("SELECT count(*) FROM cached_node_nearest_links WHERE target_name IS NULL"),
            std::to_string(kRows / 2));

  // The second batch's last row repeats a stored link: the statements before it
  // already ran, and all of them are undone.
  auto second = batch(kRows);
  // Setting a column again replaces its value. The last row becomes 0 to 0 with both types 2915,
  // which is the key of the first row of the first batch.
  second.back().Set(cachednodenearestlink::SourceDpOid, 0).Set(cachednodenearestlink::TargetDpOid, 0);
  auto failed = links.CreateBulk(std::move(second)).Save(ctx_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(kConstraint));
  EXPECT_EQ(must(links.Query().Count(ctx_)), kRows);

  // A delete by an id list far longer than the parameter limit: one array.
  std::vector<std::int64_t> ids;
  for (const auto& s : stored) {
    ids.push_back(s.ID);
  }
  // The count has to cover every id, so the list was not cut or only partly used.
  EXPECT_EQ(must(links.Delete().Where(cachednodenearestlink::ID.In(ids)).Exec(ctx_)), kRows);
}

TEST_F(ClientTest, AnEndedContextStopsWorkBeforeItStarts) {
  auto cancelled = core::Context::Background().WithCancel();
  cancelled.Cancel();
  // The context is cancelled before the call, so the order must not be written at all. The count
  // at the end uses ctx_, as the cancelled context would stop that query too.
  auto saved = client().For<TeliaOrder>().Create().Set(teliaorder::SupplierOrderID, "1-SE-A").Save(cancelled);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().Is(core::kCanceled));
  EXPECT_FALSE(client().BeginTx(cancelled).has_value());
  EXPECT_EQ(must(client().For<TeliaOrder>().Query().Count(ctx_)), 0);
}

TEST_F(ClientTest, ClientsBorrowThePool) {
  {
    // No clock is passed here, which is allowed. The inner block destroys this client while the
    // fixture's own is still alive, and neither may close the pool.
    auto other = NewClient(*pool_);
    EXPECT_EQ(must(other.For<TeliaOrder>().Query().Count(ctx_)), 0);
  }
  // TearDown resets client_ again, which does nothing on an empty optional.
  client_.reset();
  // The pool outlives its clients and still serves.
  EXPECT_TRUE(pool_->Ping(ctx_).has_value());
  // At least one connection lies idle, so the clients gave their connections back to the pool and
  // did not close them.
  EXPECT_GE(pool_->GetStats().idle, 1);
  auto again = NewClient(*pool_);
  EXPECT_EQ(must(again.For<TeliaOrder>().Query().Count(ctx_)), 0);
}

}  // namespace
}  // namespace korvane::ent
