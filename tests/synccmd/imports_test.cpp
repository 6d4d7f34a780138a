// The three imports of korvane-sync with small fixtures: the network graph (an
// edge naming an unknown station, a value of the wrong JSON type, a failing link
// undoing the whole import), the sites CSV (a byte-order mark, a malformed record,
// costs that do not parse) and the postal codes from a stand-in orbalin database.

#include <pqxx/pqxx>

#include <gtest/gtest.h>

#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

using ImportTest = CommandTest;

std::string Joined(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& cell : row) out += (cell ? *cell : "NULL") + "|";
    out += "\n";
  }
  return out;
}

constexpr const char* kGraph = R"({
  "nodes": [
    {"id": "STH1", "presence": true, "node_type": "core", "parent_node": "", "lat": 59.33, "lon": 18.06},
    {"id": "UPP1", "presence": false, "node_type": "access", "parent_node": "STH1", "lat": 59.86, "lon": 17.64,
     "ignored": [1, 2]},
    {"id": "GBG1", "node_type": "core", "lat": 57.7, "lon": 11.97, "parent_node": null}
  ],
  "edges": [
    {"source": "STH1", "target": "UPP1", "km": 71.5, "mrc": 1200, "nrc": 5000, "edge_type": "dark", "comment": "",
     "is_rented": true},
    {"source": "UPP1", "target": "STH1", "km": 71.5, "mrc": 1100, "nrc": 0, "edge_type": "dark",
     "comment": "back"},
    {"source": "STH1", "target": "NOWHERE", "km": 1, "mrc": 1, "nrc": 1}
  ]
})";

TEST_F(ImportTest, NetworkImportStoresStationsAndLinksAndIsRepeatable) {
  const std::string path = TempFile("graph.json", kGraph);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Outcome r = Run({"network-import", "-file", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 3 nodes, 3 edges\n");
  }
  EXPECT_EQ(Joined(Query("SELECT station_id, has_presence::text, node_type, parent_station_id, lat::text,"
                         " lon::text, ST_AsText(location) FROM network_nodes ORDER BY station_id")),
            "GBG1|false|core|NULL|57.7|11.97|POINT(11.97 57.7)|\n"
            "STH1|true|core|NULL|59.33|18.06|POINT(18.06 59.33)|\n"
            "UPP1|false|access|STH1|59.86|17.64|POINT(17.64 59.86)|\n");
  // The link to an unknown station is stored with no target, once.
  EXPECT_EQ(Joined(Query("SELECT s.station_id, t.station_id, e.km::text, e.mrc::text, e.nrc::text, e.edge_type,"
                         " e.comment, e.is_rented::text FROM network_edges e"
                         " LEFT JOIN network_nodes s ON s.id = e.source_id"
                         " LEFT JOIN network_nodes t ON t.id = e.target_id ORDER BY e.mrc")),
            "STH1|NULL|1|1|1|NULL|NULL|false|\n"
            "UPP1|STH1|71.5|1100|0|dark|back|false|\n"
            "STH1|UPP1|71.5|1200|5000|dark|NULL|true|\n");
}

TEST_F(ImportTest, NetworkImportFailuresWriteNothing) {
  struct Case {
    std::string name;
    std::string document;  // empty: no file at all
    std::string err_has;
  };
  const Case cases[] = {
      {"missing", "", "fatal: Read graph file: read /nonexistent/graph.json: No such file or directory"},
      {"string lat", R"({"nodes": [{"id": "A", "lat": "59.3"}]})",
       "fatal: Parse graph JSON: nodes[0].lat: want a number, got string"},
      {"not json", "{nodes", "fatal: Parse graph JSON: "},
      {"array", "[]", "fatal: Parse graph JSON: the document: want an object, got array"},
      // The third link fails (a NUL byte cannot be sent): stations and links go too.
      {"third link fails",
       R"({"nodes": [{"id": "A"}, {"id": "B"}], "edges": [{"source": "A", "target": "B"},
          {"source": "B", "target": "A"}, {"source": "A\u0000", "target": "B"}]})",
       "fatal: Import failed: upsert edge A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.document.empty() ? "/nonexistent/graph.json" : TempFile("bad_graph.json", c.document);
    const Outcome r = Run({"network-import", "-file", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\0'), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Query("SELECT count(*) FROM network_nodes").at(0).at(0), "0");
    EXPECT_EQ(Query("SELECT count(*) FROM network_edges").at(0).at(0), "0");
  }
  const Outcome r = Run({"network-import"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: korvane-sync network-import -file graph_data.json\n");
}

TEST_F(ImportTest, NetworkImportWithOnlyNodesKeepsColocationCosts) {
  testsupport::ExecSQL(
      "INSERT INTO network_nodes (station_id, node_type, rack_nrc, colo_partner) VALUES ('STH1', 'old', 1500, "
      "'Ulvra')");
  const std::string path =
      TempFile("nodes_only.json", R"({"nodes": [{"id": "STH1", "node_type": "core", "lat": 1, "lon": 2}]})");
  const Outcome r = Run({"network-import", "-file", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Imported 1 nodes, 0 edges\n");
  EXPECT_EQ(Joined(Query("SELECT node_type, rack_nrc::text, colo_partner FROM network_nodes")), "core|1500|Ulvra|\n");
}

// The header as the operators' spreadsheet writes it, behind a byte-order mark.
constexpr const char* kSitesHeader =
    "\xEF\xBB\xBFSite,EtableringskostnadStativ+kraft,Rack prepInverter+initialSwitch+misc,OPEXStativ+kraft,"
    "EtableringskostnadODF OP-trunk 12f,OPEXODF OP-trunk,EtableringskostnadODF Fiber Villa/Småftg 24f,"
    "OPEXODF Fiber Villa/Småftg 24f,AC/DC,Kraft,Leverantör,Instans-ID,Ulvra Interest\r\n";

TEST_F(ImportTest, SitesImportUpdatesKnownStationsAndWarnsAtAMalformedRecord) {
  testsupport::ExecSQL(
      "INSERT INTO network_nodes (station_id, node_type, rack_mrc, provider) VALUES"
      " ('STH1', 'core', 99, 'Old'), ('UPP1', 'access', 99, 'Old'), ('GBG1', 'core', 99, 'Old')");
  const std::string path =
      TempFile("sites.csv", std::string(kSitesHeader) +
                                "STH1,1000,500,200.5,3e3,-10,,,AC,2kW, Telia ,T-1,No\r\n"
                                "UPP1,1000,,,1 000,\"1000,50\",+7,12 SEK,DC,,\"Skanova \"\"AB\"\"\",,Yes\r\n"
                                "\r\n"
                                "NOWHERE,1,1,1,1,1,1,1,,,,,nej\r\n"
                                ",1,1,1,1,1,1,1,,,,,\r\n"
                                "GBG1,1,2,3,4,5,6,7,AC,1kW,X,Y,Yes,extra\r\n"
                                "GBG1,1,2,3,4,5,6,7,AC,1kW,X,Y,Yes\r\n");
  const Outcome r = Run({"sites-import", "-file", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated colocation costs for 2/3 nodes\n");
  EXPECT_EQ(r.err, "Warning: stopped reading " + path +
                       " at record 6: line 7: wrong number of fields (14, the header has 13);"
                       " the rest of the file is not imported\n");
  EXPECT_EQ(Joined(Query("SELECT station_id, rack_nrc::text, rack_mrc::text, trunk_nrc::text, trunk_mrc::text,"
                         " villa_trunk_nrc::text, villa_trunk_mrc::text, power_type, power_tier, provider,"
                         " telia_instance_id, colo_partner, colo_partner_interest FROM network_nodes"
                         " ORDER BY station_id")),
            // Never reached: the record before it was malformed.
            "GBG1|NULL|99|NULL|NULL|NULL|NULL|NULL|NULL|Old|NULL|NULL|NULL|\n"
            "STH1|1500|200.5|3000|-10|NULL|NULL|AC|2kW|Telia|T-1|NULL|No|\n"
            // Unparsable costs count as missing and clear the stored value.
            "UPP1|1000|NULL|NULL|NULL|7|NULL|DC|NULL|Skanova \"AB\"|NULL|Ulvra|Yes|\n");
}

TEST_F(ImportTest, SitesImportWithoutUsableRecords) {
  struct Case {
    std::string name;
    std::string content;
    int status;
    std::string out;
    std::string err_has;
  };
  const Case cases[] = {
      {"header only", kSitesHeader, 1, "No rows found in CSV\n", ""},
      {"empty sites", std::string(kSitesHeader) + ",1,1,1,1,1,1,1,,,,,\n", 1, "No rows found in CSV\n", ""},
      {"no Site column", "Station,Kraft\nSTH1,2kW\n", 1, "No rows found in CSV\n", ""},
      {"empty file", "", 1, "", "fatal: Read CSV header: EOF"},
      {"bare quote first", std::string(kSitesHeader) + "ST\"H1,1,1,1,1,1,1,1,,,,,\n", 1, "No rows found in CSV\n",
       "at record 2: line 2: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Run({"sites-import", "-file", TempFile("empty_sites.csv", c.content)});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  const Outcome r = Run({"sites-import"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: korvane-sync sites-import -file sites.csv\n");
}

// A database in the local cluster with the shape orbalin has where it is read.
testsupport::DatabaseInfo Orbalin() {
  static const testsupport::DatabaseInfo db = [] {
    auto info = testsupport::CreateEmptyDatabase("orbalin");
    pqxx::connection conn(info.ConnectionString());
    pqxx::nontransaction q(conn);
    q.exec(
        "CREATE SCHEMA lantmateriet;"
        "CREATE TABLE lantmateriet.addresses (id serial PRIMARY KEY, postnummer integer, kommunnamn text,"
        " deleted_at timestamptz)");
    return info;
  }();
  return db;
}

// Replaces orbalin's addresses with these rows: (postnummer, kommunnamn, deleted_at).
void OrbalinAddresses(const std::string& values) {
  pqxx::connection conn(Orbalin().ConnectionString());
  pqxx::nontransaction q(conn);
  q.exec("TRUNCATE lantmateriet.addresses");
  if (!values.empty()) {
    q.exec("INSERT INTO lantmateriet.addresses (postnummer, kommunnamn, deleted_at) VALUES " + values);
  }
}

void CachedNode(const std::string& backend, const std::string& id, const std::string& postal_code,
                const std::string& kommun_sql) {
  testsupport::ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, node_type, postal_code, kommun, synced_at)"
      " VALUES ('" +
      backend + "', '" + id + "', 'connection', '" + postal_code + "', " + kommun_sql + ", now())");
}

TEST_F(ImportTest, PostnummerCopiesThePairsAndFillsTheNodesMunicipality) {
  testsupport::ExecSQL("INSERT INTO postnummer_kommun (postnummer, kommun) VALUES ('77700', 'Kvar')");
  CachedNode("cesar2", "1", "111 22", "NULL");
  CachedNode("cesar2", "2", "22100", "'Fel'");
  CachedNode("other", "3", "22100", "NULL");
  CachedNode("cesar2", "4", "99999", "'Oförändrad'");
  OrbalinAddresses(
      "(11122, 'Stockholm', NULL), (11122, 'Stockholm', NULL), (22100, 'Lund', NULL), (44400, '', NULL),"
      " (55500, NULL, NULL), (66600, 'Borttagen', now()), (NULL, 'Ingenstans', NULL)");
  env_["ORBALIN_DB_URL"] = Orbalin().URL();

  const Outcome r = Run({"postnummer"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Synced 2 postnummer\u2192kommun mappings. Cached nodes kommun backfilled.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Joined(Query("SELECT postnummer, kommun FROM postnummer_kommun ORDER BY postnummer")),
            "11122|Stockholm|\n22100|Lund|\n77700|Kvar|\n");
  EXPECT_EQ(Joined(Query("SELECT backend, backend_id, kommun FROM cached_nodes ORDER BY backend_id")),
            "cesar2|1|Stockholm|\ncesar2|2|Lund|\nother|3|NULL|\ncesar2|4|Oförändrad|\n");
  // orbalin is only read.
  pqxx::connection conn(Orbalin().ConnectionString());
  pqxx::nontransaction q(conn);
  EXPECT_EQ(q.exec("SELECT count(*) FROM lantmateriet.addresses")[0][0].as<int>(), 7);
}

TEST_F(ImportTest, PostnummerCountsEveryPairAndBackFillsAlsoWhenOrbalinHasNone) {
  CachedNode("cesar2", "1", "111 22", "NULL");
  env_["ORBALIN_DB_URL"] = Orbalin().URL();
  // One postal code under two municipalities: two pairs, one row.
  OrbalinAddresses("(11122, 'Stockholm', NULL), (11122, 'Solna', NULL)");
  Outcome r = Run({"postnummer"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Synced 2 postnummer"), std::string::npos) << r.out;
  const auto kommun = Query("SELECT kommun FROM postnummer_kommun").at(0).at(0);
  EXPECT_EQ(Query("SELECT kommun FROM cached_nodes").at(0).at(0), kommun);

  // Nothing qualifies: no pairs, and the back-fill still runs from the table.
  testsupport::ExecSQL("UPDATE cached_nodes SET kommun = NULL");
  OrbalinAddresses("(22100, '', NULL)");
  r = Run({"postnummer"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Synced 0 postnummer"), std::string::npos) << r.out;
  EXPECT_EQ(Query("SELECT kommun FROM cached_nodes").at(0).at(0), kommun);
}

TEST_F(ImportTest, AnUnreachableOrbalinIsFatalWithoutShowingItsPassword) {
  env_["ORBALIN_DB_URL"] = "postgres://reader:hunter2@127.0.0.1:1/orbalin?sslmode=disable";
  const Outcome r = Run({"postnummer"});
  EXPECT_EQ(r.status, 1);
  const auto line = FindLog(r.out, "Failed to ping orbalin DB");
  ASSERT_FALSE(line.is_null()) << r.out << r.err;
  EXPECT_EQ(line.value("level", ""), "fatal");
  EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace korvane::synccmd::testing
