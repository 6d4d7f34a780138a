// What the migrations give the programs beyond tables and columns: the notifications
// the waiters and the queue worker listen for, the columns the database keeps filled,
// the view and function the queries use, and indexes that match the queries' forms.
// Runs on this binary's test database, built from the migrations by the runner.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "tests/support/test_database.hpp"

namespace korvane::migrate {
namespace {

using testsupport::ExecSQL;
using testsupport::TestDatabase;
using testsupport::TruncateTables;
using Notification = std::pair<std::string, std::string>;  // channel, payload

// A connection listening on the three channels; notifications are kept in order.
class Listener {
 public:
  // Each Receiver issues its LISTEN while it is being constructed, so a Listener has to exist
  // before the statements under test run. PostgreSQL does not hand a session the notifications
  // committed before it began to listen.
  Listener() : conn_(TestDatabase().ConnectionString()) {
    for (const char* channel : {"bff_queue_new", "af34_cache_ready", "telia_ability_quote_ready"}) {
      receivers_.push_back(std::make_unique<Receiver>(conn_, channel, received_));
    }
  }

  // Everything that arrives before a marker sent after the statements under test:
  // notifications are delivered in commit order, so whatever the statements caused
  // has arrived when the marker does.
  std::vector<Notification> DrainUntilMarker() {
    // The marker shares a channel with the queue items but cannot be taken for one, because their
    // payloads are row ids such as 1 or 20.
    ExecSQL("SELECT pg_notify('bff_queue_new', 'marker')");
    std::vector<Notification> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The queue is emptied before each wait, since one await_notification call can deliver
      // several notifications at once.
      while (!received_.empty()) {
        auto n = received_.front();
        received_.pop_front();
        // Returning here leaves whatever follows the marker in received_ for the next call. The
        // marker itself is taken off the queue but not put into the result.
        if (n == Notification{"bff_queue_new", "marker"}) {
          return got;
        }
        got.push_back(n);
      }
      // Blocks for at most 0.1 seconds (0 seconds plus 100000 microseconds), so the ten second
      // deadline is looked at again even when nothing arrives. The receivers run inside this call
      // and on this thread, so received_ needs no lock.
      conn_.await_notification(0, 100000);
    }
    // ADD_FAILURE marks the test as failed without ending it, so the caller still gets what had
    // arrived and can show it in its own comparison.
    ADD_FAILURE() << "marker notification did not arrive";
    return got;
  }

 private:
  class Receiver : public pqxx::notification_receiver {
   public:
    Receiver(pqxx::connection& conn, const std::string& channel, std::deque<Notification>& sink)
        : pqxx::notification_receiver(conn, channel), sink_(sink) {}
    // The int is the process id of the notifying backend. It is ignored, so a notification counts
    // whichever session sent it.
    void operator()(const std::string& payload, int) override { sink_.emplace_back(channel(), payload); }

   private:
    // Refers to the Listener's received_. All three receivers append to the same queue, which
    // keeps the order of arrival across channels.
    std::deque<Notification>& sink_;
  };

  // The order of these members matters. They are destroyed from last to first, so the receivers go
  // while the connection they are registered with and the queue they write to still exist.
  pqxx::connection conn_;
  std::deque<Notification> received_;
  std::vector<std::unique_ptr<Receiver>> receivers_;
};

// The cases form one sequence on shared tables, and later ones use rows that earlier ones wrote.
// The first insert must get id 1, because later cases update id 1. Items added afterwards name
// their ids (20, 30, 31), so they don't depend on sequence values used up by the conflicting
// insert.
TEST(SchemaTest, NotificationsOfWrittenRows) {
  TruncateTables({"bff_lookup_queue", "telia_af34_cache", "telia_ability_quotes"});
  Listener listener;
  // An early drain shows that the channels are quiet and that the marker gets through before any
  // case is judged.
  ASSERT_TRUE(listener.DrainUntilMarker().empty());

  // A completed item is announced with the point id of its cache row but the address of the queue
  // item. The row P-1 holds 12a and entrance B by then, while item 1 was queued as Storgatan 12
  // without entrance, so the payload is P-1|STORGATAN|12||UMEÅ. For the length limit, "P-3|" is 4
  // bytes and "|1||X" is 5, so a street of 7990 letters gives 7999 bytes and one of 7991 gives
  // 8000.
  struct Case {
    const char* label;
    const char* sql;
    // The complete list in order of arrival; an empty list means that the statement must stay
    // silent.
    std::vector<Notification> want;
  } cases[] = {
      {"new queue item",
       "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, priority_tier) "
       "VALUES ('Storgatan', '12', '', 'Umeå', 1)",
       {{"bff_queue_new", "1"}}},
      {"duplicate address is no new item",
       "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, priority_tier) "
       "VALUES ('STORGATAN', '12', '', 'UMEÅ', 1) "
       "ON CONFLICT (upper(street), street_number, entrance, upper(city)) DO NOTHING",
       {}},
      {"claim announces nothing",
       "UPDATE bff_lookup_queue SET status = 'in_progress', started_at = now() WHERE id = 1",
       {}},
      {"cache row written: street and city upper-cased, number and entrance as stored",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Storgatan', '12a', '', 'umeå', '90325', 'P-1', 'bff-queue')",
       {{"af34_cache_ready", "P-1|STORGATAN|12a||UMEÅ"}}},
      {"cache row overwritten",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Storgatan', '12a', 'B', 'Umeå', '', 'P-1', 'af34-queue') "
       "ON CONFLICT (point_id) DO UPDATE SET entrance = EXCLUDED.entrance, source = EXCLUDED.source",
       {{"af34_cache_ready", "P-1|STORGATAN|12a|B|UMEÅ"}}},
      {"negative row",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Östra vägen', '3', '', 'Kiruna', '', 'NF-ÖSTRA VÄGEN-3--KIRUNA', 'af34-not-found')",
       {{"af34_cache_ready", "NF-ÖSTRA VÄGEN-3--KIRUNA|ÖSTRA VÄGEN|3||KIRUNA"}}},
      {"cache rows inserted by one statement: each announced in turn, an over-long one left out",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Ågatan', '1', '', 'Åre', '', 'P-5', 'csv'), (repeat('k', 8000), '2', '', 'X', '', 'P-6', 'csv'), "
       "('Bgatan', '2', 'A', 'Luleå', '', 'P-7', 'csv')",
       {{"af34_cache_ready", "P-5|ÅGATAN|1||ÅRE"}, {"af34_cache_ready", "P-7|BGATAN|2|A|LULEÅ"}}},
      {"one upsert overwriting a row and inserting another announces both",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Ågatan', '1', 'B', 'Åre', '', 'P-5', 'bff'), ('Cgatan', '3', '', 'Boden', '', 'P-8', 'bff') "
       "ON CONFLICT (point_id) DO UPDATE SET entrance = EXCLUDED.entrance, source = EXCLUDED.source",
       {{"af34_cache_ready", "P-5|ÅGATAN|1|B|ÅRE"}, {"af34_cache_ready", "P-8|CGATAN|3||BODEN"}}},
      {"rolled back cache row announces nothing",
       "BEGIN; INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Dgatan', '4', '', 'Piteå', '', 'P-9', 'csv'); ROLLBACK",
       {}},
      {"completed item announces its row under the queued address",
       "UPDATE bff_lookup_queue SET status = 'completed', completed_at = now(), af34_cache_id = "
       "(SELECT id FROM telia_af34_cache WHERE point_id = 'P-1') WHERE id = 1",
       {{"af34_cache_ready", "P-1|STORGATAN|12||UMEÅ"}}},
      {"second queue item",
       "INSERT INTO bff_lookup_queue (id, street, street_number, entrance, city, priority_tier) "
       "VALUES (20, 'Kungsgatan', '1', 'A', 'Stockholm', 3)",
       {{"bff_queue_new", "20"}}},
      {"completed without a readable row announces nothing",
       "UPDATE bff_lookup_queue SET status = 'completed', completed_at = now(), af34_cache_id = 0 WHERE id = 20",
       {}},
      {"failed item announces nothing",
       "UPDATE bff_lookup_queue SET status = 'failed', completed_at = now(), error_message = 'address_not_found' "
       "WHERE id = 20",
       {}},
      {"rolled back insert announces nothing",
       "BEGIN; INSERT INTO bff_lookup_queue (street, city) VALUES ('Ågatan', 'Åre'); ROLLBACK",
       {}},
      {"pending quote announces nothing",
       "INSERT INTO telia_ability_quotes (reference, street, city, business_agreement, requested_at, created_at, "
       "updated_at) VALUES ('1-ABCDEFG', 'Storgatan', 'Umeå', 'BA-1', now(), now(), now())",
       {}},
      {"answered quote",
       "UPDATE telia_ability_quotes SET status = 'complete', is_available = true, responded_at = now(), "
       "updated_at = now() WHERE reference = '1-ABCDEFG'",
       {{"telia_ability_quote_ready", "1-ABCDEFG|complete"}}},
      // PostgreSQL refuses payloads of 8000 bytes or more; the write must not fail
      // with it, only the notification is left out.
      {"cache row for long queued addresses",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES ('Kort', '1', '', 'X', '', 'P-3', 'bff-queue')",
       {{"af34_cache_ready", "P-3|KORT|1||X"}}},
      {"queue items with long addresses",
       "INSERT INTO bff_lookup_queue (id, street, street_number, entrance, city, priority_tier) "
       "VALUES (30, repeat('k', 7990), '1', '', 'X', 1), (31, repeat('k', 7991), '1', '', 'X', 1)",
       {{"bff_queue_new", "30"}, {"bff_queue_new", "31"}}},
      {"completed item with a payload of 7999 bytes is announced",
       "UPDATE bff_lookup_queue SET status = 'completed', completed_at = now(), af34_cache_id = "
       "(SELECT id FROM telia_af34_cache WHERE point_id = 'P-3') WHERE id = 30",
       {{"af34_cache_ready", "P-3|" + std::string(7990, 'K') + "|1||X"}}},
      {"completed item with a payload of 8000 bytes is written, not announced",
       "UPDATE bff_lookup_queue SET status = 'completed', completed_at = now(), af34_cache_id = "
       "(SELECT id FROM telia_af34_cache WHERE point_id = 'P-3') WHERE id = 31",
       {}},
      {"over-long cache row is written, not announced",
       "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source) "
       "VALUES (repeat('k', 8000), '1', '', 'X', '', 'P-4', 'bff-queue')",
       {}},
      {"over-long quote reference is written, not announced",
       "INSERT INTO telia_ability_quotes (reference, status, street, city, business_agreement, requested_at, "
       "created_at, updated_at) VALUES (repeat('R', 8000), 'complete', 'Storgatan', 'Umeå', 'BA-1', now(), now(), "
       "now())",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A trigger that raised an error on an over-long payload would abort the write and show up
    // here as an exception.
    EXPECT_NO_THROW(ExecSQL(c.sql));
    // Draining after each statement ties a stray notification to the case that caused it, as whole
    // lists are compared.
    EXPECT_EQ(listener.DrainUntilMarker(), c.want);
  }
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  // Silence alone would also fit an update that matched no row or was refused, so the over-long
  // writes are looked up in the tables. Items 30 and 31 must both be completed, although only 30
  // was announced.
  EXPECT_EQ(q.exec1("SELECT string_agg(id || ' ' || status, ',' ORDER BY id) FROM bff_lookup_queue WHERE id >= 30")[0]
                .as<std::string>(),
            "30 completed,31 completed");
  EXPECT_EQ(q.exec1("SELECT count(*) FROM telia_af34_cache WHERE point_id = 'P-4'")[0].as<int>(), 1);
  EXPECT_EQ(q.exec1("SELECT count(*) FROM telia_ability_quotes WHERE length(reference) = 8000")[0].as<int>(), 1);
}

// Runs a query on a connection of its own, so it sees committed data only, and returns the single
// value as text. exec1 throws unless there is exactly one row. SQL NULL comes back as the word
// NULL, which lets callers compare plain strings; booleans arrive as t or f.
std::string scalar(const std::string& sql) {
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  const auto row = q.exec1(sql);
  return row[0].is_null() ? "NULL" : row[0].as<std::string>();
}

// The cases change the same row one after another, so each expected location builds on the
// previous state. Points are written longitude first: latitude 59.3302 and longitude 18.0592 give
// POINT(18.0592 59.3302).
TEST(SchemaTest, CachedNodeLocationFollowsCoordinates) {
  TruncateTables({"cached_nodes"});
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, node_type, latitude, longitude, synced_at) VALUES "
      "('cesar2', '2915-1', 'area', 59.3302, 18.0592, now()), ('cesar2', '2915-2', 'area', NULL, NULL, now())");
  struct Case {
    const char* label;
    const char* sql;
    const char* want;  // location of 2915-1 as text
  } cases[] = {
      {"filled on insert", "", "SRID=4326;POINT(18.0592 59.3302)"},
      {"follows an update of the coordinates", "UPDATE cached_nodes SET latitude = 63.8258 WHERE backend_id = '2915-1'",
       "SRID=4326;POINT(18.0592 63.8258)"},
      {"follows an upsert taking new values",
       "INSERT INTO cached_nodes (backend, backend_id, node_type, latitude, longitude, synced_at) VALUES "
       "('cesar2', '2915-1', 'area', 67.8558, 20.2253, now()) ON CONFLICT (backend, backend_id) DO UPDATE SET "
       "latitude = EXCLUDED.latitude, longitude = EXCLUDED.longitude, synced_at = EXCLUDED.synced_at",
       "SRID=4326;POINT(20.2253 67.8558)"},
      {"cleared with a coordinate", "UPDATE cached_nodes SET longitude = NULL WHERE backend_id = '2915-1'", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty statement marks the case that checks the row as the insert above left it.
    if (*c.sql != '\0') ExecSQL(c.sql);
    EXPECT_EQ(scalar("SELECT ST_AsEWKT(location) FROM cached_nodes WHERE backend_id = '2915-1'"), c.want);
  }
  // The second node never had coordinates, so its location stays NULL through all the changes to
  // the first.
  EXPECT_EQ(scalar("SELECT ST_AsEWKT(location) FROM cached_nodes WHERE backend_id = '2915-2'"), "NULL");
  // Two rows show that the upsert updated 2915-1 rather than adding a third row.
  EXPECT_EQ(scalar("SELECT count(*) FROM cached_nodes"), "2");
}

TEST(SchemaTest, ComputeGeometryHash) {
  const std::string square = "ST_GeomFromText('MULTIPOLYGON(((18 59,18.1 59,18.1 59.1,18 59.1,18 59)))', 4326)";
  // Differs from square only in its eastern edge, 18.2 instead of 18.1.
  const std::string other = "ST_GeomFromText('MULTIPOLYGON(((18 59,18.2 59,18.2 59.1,18 59.1,18 59)))', 4326)";
  // The hash must be exactly 64 lower-case hexadecimal digits; the anchors rule out a longer or
  // prefixed text.
  EXPECT_EQ(scalar("SELECT compute_geometry_hash(" + square + ") ~ '^[0-9a-f]{64}$'"), "t");
  EXPECT_EQ(scalar("SELECT compute_geometry_hash(" + square + ") = compute_geometry_hash(" + square + ")"), "t");
  EXPECT_EQ(scalar("SELECT compute_geometry_hash(" + square + ") = compute_geometry_hash(" + other + ")"), "f");
  // An empty geometry still gets a hash. If the function returned NULL here, the comparison would
  // be NULL too and scalar would give NULL instead of t.
  EXPECT_EQ(scalar("SELECT compute_geometry_hash(ST_GeomFromText('POLYGON EMPTY', 4326)) <> ''"), "t");
  EXPECT_EQ(scalar("SELECT compute_geometry_hash(NULL::geometry)"), "NULL");
}

// Only the first and last of the five items are active and inside their validity period. The three
// between them each break one condition: switched off, ended a day ago, or starting tomorrow. A
// valid_until of NULL means no end.
TEST(SchemaTest, ActivePricesView) {
  TruncateTables({"price_list_items", "price_list_sections"});
  ExecSQL(
      "INSERT INTO price_list_sections (id, section_code) VALUES (1, 'otc_inkoppling'), (2, 'otc_anslutning'), "
      "(3, 'mrc');"
      "INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering, "
      "connection_type, contract_months, amount, engangsniv, item_name_sv, is_active, valid_from, valid_until) "
      "VALUES "
      "(3, 'twf', 'recurring', 'C', 'multi_user', 'first_fiber', 36, 450.50, NULL, 'Access C 36', true, "
      " now() - interval '1 day', NULL),"
      "(3, 'twf', 'recurring', 'C', 'multi_user', 'first_fiber', 12, 500, NULL, 'Inactive', false, "
      " now() - interval '1 day', NULL),"
      "(3, 'twf', 'recurring', 'C', 'multi_user', 'first_fiber', 60, 400, NULL, 'Expired', true, "
      " now() - interval '2 days', now() - interval '1 day'),"
      "(3, 'twf', 'recurring', 'C', 'multi_user', 'first_fiber', 60, 390, NULL, 'Future', true, "
      " now() + interval '1 day', NULL),"
      "(2, 'twf', 'one_time', NULL, NULL, NULL, 36, 12000, '2', 'Anslutning 2', true, now() - interval '1 day', "
      " NULL)");
  // The cast to float8 drops trailing zeros, so 450.50 reads as 450.5 whatever scale the column
  // has.
  EXPECT_EQ(scalar("SELECT string_agg(item_name_sv || '=' || amount::float8, ',' ORDER BY item_name_sv) "
                   "FROM v_active_prices"),
            "Access C 36=450.5,Anslutning 2=12000");
  // The view has to pass section_id through for this join. exec1 inside scalar also makes the test
  // fail if more than one price matches.
  EXPECT_EQ(scalar("SELECT s.section_code FROM v_active_prices p JOIN price_list_sections s ON s.id = p.section_id "
                   "WHERE p.fee_category = 'one_time' AND p.engangsniv = '2'"),
            "otc_anslutning");
}

// No node has the station MISSING, so the subquery yields NULL and the edge is stored with a NULL
// target_id. An ordinary unique constraint treats NULLs as different, and ON CONFLICT would then
// insert a second edge. The test needs a constraint on (source_id, target_id) that counts them as
// equal.
TEST(SchemaTest, NetworkEdgeWithMissingStationIsUpdatedNotDuplicated) {
  TruncateTables({"network_edges", "network_nodes"});
  const char* upsert =
      "INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type, comment, is_rented) VALUES ("
      "(SELECT id FROM network_nodes WHERE station_id = 'A'), (SELECT id FROM network_nodes WHERE station_id = "
      "'MISSING'), {}, 10, 100, NULL, NULL, false) ON CONFLICT (source_id, target_id) DO UPDATE SET km = "
      "EXCLUDED.km, mrc = EXCLUDED.mrc, nrc = EXCLUDED.nrc, edge_type = EXCLUDED.edge_type, comment = "
      "EXCLUDED.comment, is_rented = EXCLUDED.is_rented";
  ExecSQL(
      "INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon, location) VALUES "
      "('A', true, 'O', 59.33, 18.06, ST_SetSRID(ST_MakePoint(18.06, 59.33), 4326))");
  for (const char* km : {"1.5", "2.5"}) {
    std::string sql = upsert;
    // The two characters of the placeholder are replaced in a fresh copy, so upsert can serve the
    // next round.
    sql.replace(sql.find("{}"), 2, km);
    ExecSQL(sql);
  }
  // One row with km 2.5 shows that the second run overwrote the 1.5 of the first.
  EXPECT_EQ(scalar("SELECT count(*) || ' ' || max(km) FROM network_edges"), "1 2.5");
}

// Each query form as the storage code writes it must be able to use its index: an
// index on geometry does not serve a distance on geography, and the address indexes
// serve only the exact upper() expressions.
TEST(SchemaTest, IndexesMatchTheQueryForms) {
  struct Case {
    const char* sql;
    const char* index;
  } cases[] = {
      {"SELECT id FROM cached_nodes WHERE location IS NOT NULL AND ST_DWithin(location::geography, "
       "ST_SetSRID(ST_MakePoint(18.06, 59.33), 4326)::geography, 5000)",
       "cached_nodes_location_geography_gist"},
      {"SELECT f.id FROM fiber_areas f JOIN cached_nodes n ON ST_Contains(f.geometry, n.location) WHERE f.id = 1",
       "cached_nodes_location_gist"},
      {"SELECT id FROM fiber_areas WHERE is_current AND geometry IS NOT NULL AND "
       "ST_Contains(geometry, ST_SetSRID(ST_MakePoint(18.06, 59.33), 4326))",
       "fiber_areas_geometry_gist"},
      {"SELECT id FROM fiber_areas WHERE geometry IS NOT NULL AND ST_DWithin(geometry::geography, "
       "ST_SetSRID(ST_MakePoint(18.06, 59.33), 4326)::geography, 1000)",
       "fiber_areas_geometry_geography_gist"},
      {"SELECT id FROM telia_af34_cache WHERE upper(street) = upper('storgatan') AND street_number = '12' AND "
       "entrance = '' AND upper(city) = upper('umeå')",
       "telia_af34_cache_address"},
      {"SELECT id FROM telia_af34_cache WHERE point_id = 'P-1'", "telia_af34_cache_point_id_key"},
  };
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  // The setting belongs to the session, so it must be made on the connection that runs the
  // EXPLAINs. It only makes sequential scans look very expensive: a query that no index fits still
  // gets one, and the index name is then missing from the plan.
  q.exec("SET enable_seqscan = off");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string plan;
    // EXPLAIN returns one row per line of the plan. They are joined so that the search covers all
    // of it and a failure can print it.
    for (const auto& row : q.exec(std::string("EXPLAIN ") + c.sql)) plan += row[0].as<std::string>() + "\n";
    // This is a plain substring search, which works because none of the expected index names is
    // contained in another.
    EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
  }
}

// The claim must not wade through finished items: with many of them and a few pending
// ones, the planner takes the pending items' own index without being pushed.
TEST(SchemaTest, ClaimUsesThePendingIndexAmongManyFinishedItems) {
  TruncateTables({"bff_lookup_queue"});
  // Of the 100000 finished items every tenth is failed and the rest completed. The two others take
  // the default status. ANALYZE comes last so that the planner's statistics show how rare pending
  // items are.
  ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier, status, completed_at) "
      "SELECT 'Gata ' || g, g::text, 'Stad', 1 + g % 5, CASE WHEN g % 10 = 0 THEN 'failed' ELSE 'completed' END, "
      "now() FROM generate_series(1, 100000) g;"
      "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier) VALUES "
      "('Väntegatan', '1', 'Umeå', 3), ('Väntegatan', '2', 'Umeå', 1);"
      "ANALYZE bff_lookup_queue");
  // The inner SELECT locks the row it picks, and SKIP LOCKED passes over rows held by other
  // sessions, so parallel claims neither wait for each other nor take the same item.
  const std::string claim =
      "UPDATE bff_lookup_queue SET status = 'in_progress', started_at = now() WHERE id = (SELECT id FROM "
      "bff_lookup_queue WHERE status = 'pending' ORDER BY priority_tier ASC, queued_at ASC LIMIT 1 FOR UPDATE "
      "SKIP LOCKED) RETURNING street_number";
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  std::string plan;
  // EXPLAIN plans the UPDATE without running it, so both pending items are still there for the
  // claims below.
  for (const auto& row : q.exec("EXPLAIN " + claim)) plan += row[0].as<std::string>() + "\n";
  EXPECT_NE(plan.find("bff_lookup_queue_pending"), std::string::npos) << plan;
  // Number 2 was inserted last but has tier 1, so it goes before number 1 with tier 3. Each claim
  // commits on its own, and the next one no longer finds that item pending.
  EXPECT_EQ(q.exec1(claim)[0].as<std::string>(), "2");
  EXPECT_EQ(q.exec1(claim)[0].as<std::string>(), "1");
  // With nothing pending the subquery gives NULL, id = NULL matches no row, and the claim returns
  // an empty result. exec is used because exec1 would throw on it.
  EXPECT_TRUE(q.exec(claim).empty());
  TruncateTables({"bff_lookup_queue"});
}

}  // namespace
}  // namespace korvane::migrate
