// The shapefile import endpoints against the real database, with the import tool
// faked by a shell script that records its argv, working directory, environment and
// what it found extracted, then behaves as each test says (write a batch row, print,
// sleep, exit with a chosen status).
#include "internal/server/handlers/shapefile_import/fmo_admin.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pqxx/connection>
#include <pqxx/nontransaction>

#include "internal/storage/storage.hpp"
#include "tests/handlers/fmo_admin_fixtures.hpp"
#include "tests/handlers/storage_suite.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::FormPart;
using testsupport::ZipEntry;
using namespace std::chrono_literals;

// A file that doesn't exist reads as "", the same as an empty one. Whether the tool ran is
// therefore asked of the file system, through toolRan.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line feed at the end adds no empty last line, so "a\nb\n" gives two entries. Empty text
// gives an empty vector, on which back() must not be called.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// The first column of the first row, as text ("" for NULL).
std::string queryValue(const std::string& sql) {
  // Opens a connection of its own, so it sees only what the handler and the tool have committed.
  // exec1 throws unless the query gives exactly one row.
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  const pqxx::row row = tx.exec1(sql);
  return row[0].is_null() ? "" : row[0].as<std::string>();
}

// Inserts a batch row as the real tool would, from the script.
constexpr const char* kWriteBatch =
    "psql \"host=$DB_HOST port=$DB_PORT dbname=$DB_NAME user=$DB_USER sslmode=$DB_SSLMODE\" -qAt -c "
    "\"INSERT INTO fiber_area_import_batches (source_type, source_file, status, total_records, created_count,"
    " started_at, completed_at) VALUES ('$SOURCE', 'zones.shp', 'completed', 3, 3, now(), now())\"\n";

// Each test gets a private directory tree with a fake virtual environment whose python is a shell
// script. A test sets behave, prelude and options_, then calls import, which builds a handler and
// sends it one upload. What the tool saw is read back from record_, and what it stored is read
// through the answer or the database.
class FMOAdminTest : public testing::StorageSuite {
 protected:
  void SetUp() override {
    // Several tests compare the id 1 or the whole list of batches, which holds only when the table
    // starts empty.
    testsupport::TruncateTables({"fiber_area_import_batches"});
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char templ[] = "/tmp/fmo-admin-test-XXXXXX";
    root_ = ::mkdtemp(templ);
    // The depth matters: the handler runs the tool two levels above the virtual environment, which
    // here is root_/tools.
    venv_ = root_ / "tools" / "fake" / ".venv";
    record_ = root_ / "record";
    fs::create_directories(venv_ / "bin");
    fs::create_directories(record_);
    // This directory receives the handler's temporary files and nothing else, so import can check
    // that it is empty afterwards.
    fs::create_directories(root_ / "tmp");
    const fs::path script = venv_ / "bin" / "python";
    // The path of the shapefile is the tool's fourth argument, after -m, the module and the
    // command, so the directory of $4 is where the ZIP was extracted. The two control files are
    // sourced, not run: a trap from the prelude then holds for the whole script, and an exit in
    // the behaviour ends the tool with that status. fmt fills in {0}, so a literal brace added to
    // this text must be doubled.
    std::ofstream(script) << fmt::format(
        "#!/bin/sh\n"
        "rec={0}\n"
        "[ -f \"$rec/prelude\" ] && . \"$rec/prelude\"\n"
        "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
        "pwd > \"$rec/cwd\"\n"
        "env > \"$rec/env\"\n"
        "ls -A \"$(dirname \"$4\")\" > \"$rec/extracted\"\n"
        "find \"$(dirname \"$4\")\" -type l > \"$rec/links\"\n"
        "case \"$3\" in import-twf) SOURCE=telia_twf;; *) SOURCE=telia_fmo;; esac\n"
        ". \"$rec/behaviour\"\n",
        record_.string());
    fs::permissions(script, fs::perms(0755));
    // The default is a tool that stores a completed batch, prints one line and exits with 0; a
    // test that needs anything else replaces it.
    behave(std::string(kWriteBatch) + "echo imported\n");
    options_.temp_root = (root_ / "tmp").string();
    // The time between SIGTERM and SIGKILL, kept short so that a tool that won't stop doesn't hold
    // up the suite.
    options_.tool_grace = 200ms;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the earlier behaviour. The stream is a temporary, so the file is written and closed
  // before the next import can read it.
  void behave(const std::string& sh) { std::ofstream(record_ / "behaviour") << sh; }
  // Runs first, before the script records anything (signal traps).
  void prelude(const std::string& sh) { std::ofstream(record_ / "prelude") << sh; }

  // Takes options_ as they are at this moment, so a test must change them before it calls import;
  // a handler made earlier isn't expected to follow.
  FMOAdminHandler handler() {
    return FMOAdminHandler(storage_->DB(), venv_.string(), testsupport::TestDatabaseSettings(), options_);
  }

  static Request uploadRequest(const std::vector<FormPart>& parts) {
    Request r;
    r.method = "POST";
    r.path = "/api/v1/admin/fmo/import";
    r.headers.Set("Content-Type", testsupport::MultipartContentType());
    r.body = testsupport::MultipartBody(parts);
    return r;
  }

  // The file is the second part, and a test that changes its name relies on that index. An empty
  // valid_from adds no part at all, rather than a blank one.
  static std::vector<FormPart> form(const std::string& zip, const std::string& valid_from = "") {
    std::vector<FormPart> parts{{"source_type", "telia_twf"}, {"file", zip, "delivery.zip"}};
    if (!valid_from.empty()) parts.push_back({"valid_from", valid_from});
    return parts;
  }

  // The folder and the upper-case extension are deliberate: the shapefile must be found whatever
  // its case, and its folder dropped.
  static std::string zipWithShapefile() {
    return testsupport::MakeZip({{"data/Zones.SHP", "shp"}, {"data/zones.dbf", "dbf"}});
  }

  Response import(Request r) {
    auto h = handler();
    Response res = h.ImportShapefile(r);
    // The request's directory is gone after every answer.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "temporary directory left behind";
    return res;
  }

  // The script writes argv right after the prelude. The file stays for the rest of the test, so a
  // false result means something only while no earlier import in the same test has started the
  // tool.
  bool toolRan() const { return fs::exists(record_ / "argv"); }
  // Meant for error answers only: on a success body the lookup yields null, and turning that into
  // a string throws.
  static std::string message(const Response& res) { return json::parse(res.body)["error"]["message"]; }

  fs::path root_;
  fs::path venv_;
  // Carries data both ways: the test puts prelude and behaviour here, and the script leaves argv,
  // cwd, env, extracted and links.
  fs::path record_;
  FMOAdminOptions options_;
};

// Follows one upload from the form to the tool's arguments and back to the stored batch.
// data/Zones.SHP has to arrive as extracted/Zones.SHP, keeping its case but losing its folder.
TEST_F(FMOAdminTest, NestedShapefileIsExtractedFlatAndHandedToTheTool) {
  Response res = import(uploadRequest(form(zipWithShapefile(), "2025-01-01")));
  ASSERT_EQ(res.status, 200) << res.body;

  const auto argv = textLines(readFile(record_ / "argv"));
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "-m");
  EXPECT_EQ(argv[1], "shapeimport");
  EXPECT_EQ(argv[2], "import-twf");
  EXPECT_TRUE(argv[3].starts_with((root_ / "tmp" / "fmo-import-").string())) << argv[3];
  EXPECT_TRUE(argv[3].ends_with("/extracted/Zones.SHP")) << argv[3];
  EXPECT_EQ((std::vector<std::string>{argv[4], argv[5], argv[6]}),
            (std::vector<std::string>{"--refresh", "--valid-from", "2025-01-01"}));
  EXPECT_EQ(readFile(record_ / "cwd"), (root_ / "tools").string() + "\n");
  // The .dbf must lie beside the .shp, as a shapefile is read as a set of files. The names are
  // expected in byte order, where upper case comes before lower.
  EXPECT_EQ(textLines(readFile(record_ / "extracted")), (std::vector<std::string>{"Zones.SHP", "zones.dbf"}));

  const json body = json::parse(res.body);
  const json batch = body["data"]["batch"];
  EXPECT_EQ(batch["source_type"], "telia_twf");
  EXPECT_EQ(batch["status"], "completed");
  EXPECT_EQ(batch["total_records"], 3);
  // The script stores neither a checksum nor an error message, and the two gaps are shown
  // differently: the checksum key is left out, while error_message is written as null.
  EXPECT_FALSE(batch.contains("source_checksum"));
  EXPECT_TRUE(batch["error_message"].is_null());
  // Keys in their documented order, on the wire.
  EXPECT_NE(res.body.find(R"("id":1,"source_type":"telia_twf","source_file":"zones.shp","status":"completed")"),
            std::string::npos)
      << res.body;
}

TEST_F(FMOAdminTest, WithoutValidFromTheArgumentsEndWithRefresh) {
  Response res = import(uploadRequest(form(zipWithShapefile())));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(textLines(readFile(record_ / "argv")).back(), "--refresh");
}

// Each refusal has to come before the tool starts, and no row here ever starts it, so toolRan can
// be trusted in the whole loop.
TEST_F(FMOAdminTest, RefusalsBeforeTheToolRuns) {
  struct Case {
    std::string name;
    std::vector<FormPart> parts;
    int status;
    std::string message;  // a prefix
  };
  const std::string zip = zipWithShapefile();
  // The valid_from "-x" would reach the tool's command line, where it could be read as an option,
  // and 2025-13-45 has the shape of a date but no such month. The backslash name is refused as it
  // stands, since some systems treat the backslash as a path separator.
  const std::vector<Case> cases = {
      {"no source_type", {{"file", zip, "a.zip"}}, 400, "source_type is required"},
      {"upper-case source_type",
       {{"source_type", "TELIA_TWF"}, {"file", zip, "a.zip"}},
       400,
       "source_type must be telia_twf or telia_fmo"},
      {"no file", {{"source_type", "telia_twf"}}, 400, "file is required"},
      {"valid_from that reads as an option", form(zip, "-x"), 400, "valid_from must be a date"},
      {"valid_from not a date", form(zip, "2025-13-45"), 400, "valid_from must be a date"},
      {"not a ZIP", form("this is no archive"), 400, "failed to open ZIP: "},
      {"ZIP without .shp", form(testsupport::MakeZip({{"zones.dbf", "dbf"}})), 400, "ZIP does not contain a .shp file"},
      {"backslash name", form(testsupport::MakeZip({{"data\\..\\x.shp", "x"}})), 400,
       "ZIP entry data\\..\\x.shp has an unsafe name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = import(uploadRequest(c.parts));
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_TRUE(message(res).starts_with(c.message)) << message(res);
    EXPECT_FALSE(toolRan());
  }

  // A body that isn't multipart fails before any field is looked at, so the message speaks of the
  // content type and not of a missing source_type.
  Request bad;
  bad.method = "POST";
  bad.headers.Set("Content-Type", "application/json");
  bad.body = "{}";
  Response res = import(bad);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(message(res), "failed to parse multipart form: request Content-Type isn't multipart/form-data");
}

// Fields missing from the form are taken from the query. telia_fmo selects the import-fmo command,
// and a timestamp with an offset is passed on exactly as sent, not cut down to its date.
TEST_F(FMOAdminTest, SourceTypeAndValidFromFromTheQuery) {
  Request r = uploadRequest({{"file", zipWithShapefile(), "a.zip"}});
  r.query = {{"source_type", "telia_fmo"}, {"valid_from", "2025-03-01T12:00:00+01:00"}};
  Response res = import(r);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto argv = textLines(readFile(record_ / "argv"));
  EXPECT_EQ(argv[2], "import-fmo");
  EXPECT_EQ(argv.back(), "2025-03-01T12:00:00+01:00");
  EXPECT_EQ(json::parse(res.body)["data"]["batch"]["source_type"], "telia_fmo");
}

TEST_F(FMOAdminTest, ToolFailureAnswersWithItsOutput) {
  behave("echo 'cannot read zones.dbf'\nexit 1\n");
  Response res = import(uploadRequest(form(zipWithShapefile())));
  EXPECT_EQ(res.status, 500);
  // The message joins the exit status and the tool's output, so the operator sees the cause
  // without reading the server's log.
  EXPECT_EQ(message(res), "import failed: exit status 1\ncannot read zones.dbf\n");
}

// The 3000 lines come to well over 64 KiB, and the end is kept because a tool tends to name its
// error last. The upper bound leaves 64 bytes for the text in front, of which "import failed: exit
// status 2" and its line feed use 29.
TEST_F(FMOAdminTest, OutputIsCappedToItsLastPart) {
  behave(
      "i=0; while [ $i -lt 3000 ]; do echo 'line of forty bytes.................'; i=$((i+1)); done\n"
      "echo LAST\nexit 2\n");
  Response res = import(uploadRequest(form(zipWithShapefile())));
  EXPECT_EQ(res.status, 500);
  const std::string m = message(res);
  EXPECT_TRUE(m.starts_with("import failed: exit status 2\n"));
  EXPECT_TRUE(m.ends_with("LAST\n"));
  EXPECT_LE(m.size(), 64u * 1024 + 64);
  EXPECT_GE(m.size(), 64u * 1024);
}

// The running batch is of the other source type, telia_fmo, and still blocks a telia_twf upload:
// one import at a time, whatever its source.
TEST_F(FMOAdminTest, RunningBatchAnswers409) {
  testsupport::ExecSQL(
      "INSERT INTO fiber_area_import_batches (source_type, status, started_at) VALUES ('telia_fmo', 'running', now())");
  Response res = import(uploadRequest(form(zipWithShapefile())));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(message(res), "an import is already running");
  EXPECT_FALSE(toolRan());
}

TEST_F(FMOAdminTest, HeldImportLockAnswers409) {
  // Another server process in the middle of an import holds the lock.
  auto other = storage_->DB().Acquire(core::Context::Background());
  // An advisory lock belongs to the database session that took it, so this connection must stay
  // acquired until the unlock below, which has to run on the same one. The handler works on
  // another connection and finds the lock taken.
  ASSERT_TRUE(other.has_value());
  {
    pqxx::nontransaction tx(other->Connection());
    ASSERT_TRUE(tx.exec1("SELECT pg_try_advisory_lock(hashtext('korvane.shapefile_import'))")[0].as<bool>());
  }
  Response res = import(uploadRequest(form(zipWithShapefile())));
  // No batch row is marked running here, so the refusal can only come from the lock.
  EXPECT_EQ(res.status, 409);
  EXPECT_FALSE(toolRan());
  {
    pqxx::nontransaction tx(other->Connection());
    tx.exec1("SELECT pg_advisory_unlock(hashtext('korvane.shapefile_import'))");
  }
  // Released after an import: the next one may run.
  EXPECT_EQ(import(uploadRequest(form(zipWithShapefile()))).status, 200);
  testsupport::TruncateTables({"fiber_area_import_batches"});
  EXPECT_EQ(import(uploadRequest(form(zipWithShapefile()))).status, 200);
}

// Two events end a running tool, the time limit and the client leaving, and both send SIGTERM
// first and SIGKILL after the grace time. The message gives the reason first and then how the
// process ended.
TEST_F(FMOAdminTest, ToolIsEndedAtTheDeadlineOrWhenTheClientGoes) {
  // The trap can run promptly because the sleep is in the background: wait returns on a signal,
  // whereas a shell with a foreground command would first let it finish.
  const std::string stops = "trap 'echo terminated; exit 1' TERM\n";
  // An empty trap makes the shell ignore the signal, and its children inherit that, so only
  // SIGKILL ends this tool.
  const std::string ignores = "trap '' TERM\n";
  // The tool says when it waits, so the client can leave exactly then.
  const std::string waits = "touch \"$rec/waiting\"\nsleep 30 & wait $!\n";
  struct Case {
    std::string name;
    std::string prelude;
    bool client_gone;
    std::string message;
    bool saw_term;
  };
  const std::vector<Case> cases = {
      {"deadline, tool stops on SIGTERM", stops, false, "import failed: time limit reached (exit status 1)\n", true},
      {"deadline, tool ignores SIGTERM", ignores, false, "import failed: time limit reached (signal: KILL)\n", false},
      {"client gone", stops, true, "import failed: client went away (exit status 1)\n", true},
  };
  // The shell needs a moment to run its trap after SIGTERM, longer on a busy machine.
  options_.tool_grace = 2s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prelude(c.prelude);
    behave(waits);
    // The marker of the previous row would make the client seem gone before the new tool had
    // started.
    fs::remove(record_ / "waiting");
    // The five minutes keep the time limit from being reached before the client leaves, so each
    // row has one possible reason. Both arms are spelled as nanoseconds to give the expression a
    // single type.
    options_.tool_timeout =
        c.client_gone ? std::chrono::nanoseconds(std::chrono::minutes(5)) : std::chrono::nanoseconds(1s);
    Request r = uploadRequest(form(zipWithShapefile()));
    if (c.client_gone) r.client_gone = [this] { return fs::exists(record_ / "waiting"); };
    Response res = import(r);
    EXPECT_EQ(res.status, 500);
    const std::string m = message(res);
    EXPECT_TRUE(m.starts_with(c.message)) << m;
    // The trap's "terminated" shows that the tool was given the chance to stop; a tool ended by
    // SIGKILL prints nothing more.
    EXPECT_EQ(m.ends_with("terminated\n"), c.saw_term) << m;
  }
}

// A tool ended inside a statement (here: one that ignores SIGTERM, as a process
// blocked inside libpq does) never gets to record its failure; the server, which
// ended it, marks the batch it left 'running' failed, and later imports run.
TEST_F(FMOAdminTest, ABatchLeftRunningByAnEndedToolIsMarkedFailed) {
  // A finished batch of the same source, a day old, shows that the clean-up touches only the row
  // of the ended import.
  testsupport::ExecSQL(
      "INSERT INTO fiber_area_import_batches (source_type, status, started_at, completed_at)"
      " VALUES ('telia_twf', 'completed', now() - interval '1 day', now() - interval '1 day')");
  const std::string running_row =
      "psql \"host=$DB_HOST port=$DB_PORT dbname=$DB_NAME user=$DB_USER sslmode=$DB_SSLMODE\" -qAt -c "
      "\"INSERT INTO fiber_area_import_batches (source_type, status, started_at) VALUES ('$SOURCE', 'running',"
      " now())\"\n";
  // The client leaves once the row is written (the time limit ends the tool the
  // same way, but not at a moment a test can choose).
  const std::string reason = "client went away (signal: KILL)";
  // With SIGTERM ignored the script can't tidy up after itself, so any change to the row must be
  // the server's work.
  prelude("trap '' TERM\n");
  behave(running_row + "touch \"$rec/waiting\"\nsleep 30 & wait $!\n");
  Request r = uploadRequest(form(zipWithShapefile()));
  r.client_gone = [this] { return fs::exists(record_ / "waiting"); };
  Response res = import(r);
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(message(res).starts_with("import failed: " + reason)) << message(res);
  EXPECT_EQ(queryValue("SELECT count(*) FROM fiber_area_import_batches WHERE status = 'running'"), "0");
  // The stored reason is the answer's text without "import failed: ", and completed_at is filled
  // in, so the row reads as finished. A row left running would answer 409 to every later import.
  EXPECT_EQ(queryValue("SELECT count(*) FROM fiber_area_import_batches WHERE status = 'failed'"
                       " AND error_message = '" +
                       reason + "' AND completed_at IS NOT NULL"),
            "1");
  // The older batch is left as it was, and the next import runs.
  EXPECT_EQ(queryValue("SELECT string_agg(status, ',' ORDER BY id) FROM fiber_area_import_batches"),
            "completed,failed");
  // The empty prelude brings back the default handling of SIGTERM. The marker file still exists,
  // but the new request has no client_gone to look at it.
  prelude("");
  behave(std::string(kWriteBatch) + "echo imported\n");
  options_.tool_timeout = std::chrono::minutes(5);
  EXPECT_EQ(import(uploadRequest(form(zipWithShapefile()))).status, 200);
}

// Only the last component of the client's path reaches the tool, with its spaces kept; the folders
// on the client's machine mean nothing here.
TEST_F(FMOAdminTest, TheClientsFileNameIsHandedToTheTool) {
  std::vector<FormPart> parts = form(zipWithShapefile());
  parts[1].filename = "/home/operatör/Leveranser/TWF zoner 2025.zip";
  Response res = import(uploadRequest(parts));
  ASSERT_EQ(res.status, 200) << res.body;
  std::map<std::string, std::string> env;
  for (const auto& l : textLines(readFile(record_ / "env"))) {
    // Splits at the first equals sign, since a value may contain more of them. Lines without one,
    // such as the rest of a value that spans lines, are skipped.
    const auto eq = l.find('=');
    if (eq != std::string::npos) env[l.substr(0, eq)] = l.substr(eq + 1);
  }
  EXPECT_EQ(env["SHAPEIMPORT_SOURCE_FILE"], "TWF zoner 2025.zip");
}

// The tool gets a chosen set of variables and not the server's own environment. LC_TIME and
// PGSSLROOTCERT pass through, PATH starts with the virtual environment, and the database values
// come from the settings given to the handler.
TEST_F(FMOAdminTest, EnvironmentIsAllowListedWithEffectiveDatabaseSettings) {
  ::setenv("KORVANE_TEST_SUPPLIER_SECRET", "s3cret-value", 1);
  ::setenv("API_KEYS", "key-abc:client", 1);
  ::setenv("PYTHONPATH", "/evil", 1);
  ::setenv("DB_PASSWORD", "password-from-environment", 1);
  ::setenv("LC_TIME", "C", 1);
  ::setenv("PGSSLROOTCERT", "/etc/ssl/root.crt", 1);
  // The secret, the API keys, PYTHONPATH, DB_PASSWORD and PGSSLROOTCERT are unset right after the
  // import, before the first ASSERT, which would leave the test early and let them reach later
  // ones.
  Response res = import(uploadRequest(form(zipWithShapefile())));
  ::unsetenv("KORVANE_TEST_SUPPLIER_SECRET");
  ::unsetenv("API_KEYS");
  ::unsetenv("PYTHONPATH");
  ::unsetenv("DB_PASSWORD");
  ::unsetenv("PGSSLROOTCERT");
  ASSERT_EQ(res.status, 200) << res.body;

  std::map<std::string, std::string> env;
  for (const auto& l : textLines(readFile(record_ / "env"))) {
    const auto eq = l.find('=');
    if (eq != std::string::npos) env[l.substr(0, eq)] = l.substr(eq + 1);
  }
  const auto db = testsupport::TestDatabaseSettings();
  EXPECT_EQ(env["DB_HOST"], db.Host);
  EXPECT_EQ(env["DB_PORT"], std::to_string(db.Port));
  EXPECT_EQ(env["DB_NAME"], db.Database);
  EXPECT_EQ(env["DB_USER"], db.User);
  // The settings win over the server's environment, so "password-from-environment" must not
  // appear. The map gives "" for a missing name too, so this holds whether the variable is blank
  // or absent.
  EXPECT_EQ(env["DB_PASSWORD"], "");
  EXPECT_EQ(env["DB_SSLMODE"], "disable");
  EXPECT_EQ(env["VIRTUAL_ENV"], venv_.string());
  EXPECT_TRUE(env["PATH"].starts_with((venv_ / "bin").string() + ":")) << env["PATH"];
  EXPECT_EQ(env["LC_TIME"], "C");
  EXPECT_EQ(env["PGSSLROOTCERT"], "/etc/ssl/root.crt");
  EXPECT_FALSE(env.contains("KORVANE_TEST_SUPPLIER_SECRET"));
  EXPECT_FALSE(env.contains("API_KEYS"));
  EXPECT_FALSE(env.contains("PYTHONPATH"));
  // Searches the raw text, so the value would be found under any name and not just its own.
  EXPECT_EQ(readFile(record_ / "env").find("s3cret-value"), std::string::npos);
}

// Limits apply to what comes out of the archive, not to its size on the wire, since a small ZIP
// can hold far more than it weighs.
TEST_F(FMOAdminTest, ExtractionGuards) {
  options_.extract.max_total_bytes = 1 << 20;
  options_.extract.max_entry_bytes = 1 << 20;
  options_.extract.max_entries = 5;
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string message;
  };
  // Six entries against a limit of five, each a single byte, so that only the count can be the
  // cause.
  std::vector<ZipEntry> many;
  for (int i = 0; i < 6; ++i) many.push_back({fmt::format("f{}.shp", i), "x"});
  // Both byte limits are 1048576. The first row passes the entry cap with 8 MiB in one file; in
  // the second, each file of 614400 bytes is within it, but together they make 1228800 and pass
  // the total.
  const std::vector<Case> cases = {
      {"one entry inflating past its cap",
       {{"zones.shp", std::string(8 << 20, '\0')}},
       "ZIP entry zones.shp is larger than 1048576 bytes"},
      {"entries together past the total",
       {{"a.shp", std::string(600 << 10, '\0')}, {"b.dbf", std::string(600 << 10, '\0')}},
       "ZIP contents are larger than 1048576 bytes"},
      {"too many entries", many, "ZIP holds more than 5 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = testsupport::MakeZip(c.entries);
    // Shows that the upload itself is small, so the refusal must come from the extraction.
    EXPECT_LT(zip.size(), 64u << 10);
    Response res = import(uploadRequest(form(zip)));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(message(res), c.message);
    EXPECT_FALSE(toolRan());
  }
}

// The ratio is checked only once an entry has grown past the floor, as small files may compress
// very well without costing much.
TEST_F(FMOAdminTest, InflationIsCappedPerEntryAboveAFloor) {
  options_.extract.ratio_floor_bytes = 256 << 10;
  // DEFLATE can reach about 1000 to 1 on a run of equal bytes, so 400 lies between that and what
  // padded text reaches.
  options_.extract.max_ratio = 400;
  // A DBF of wide text fields, mostly blank: it compresses far beyond 10:1 and
  // must still pass.
  std::string dbf;
  // Multiplying by 7919 scatters the numbers, so neighbouring records differ as real ones would. A
  // record is 763 bytes, one for the deletion mark and three fields of 254, and 5498 of them pass
  // 4 MiB.
  for (int i = 0; dbf.size() < (4u << 20); ++i) {
    std::string record = " " + fmt::format("Z-{:06}", i * 7919 % 1000003);
    record.resize(1 + 254 * 3, ' ');
    dbf += record;
  }
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    int status;
    std::string message;
  };
  // The 200 KiB of zeros stay under the 256 KiB floor and pass; the same kind of content at 4 MiB
  // passes the floor and is refused.
  const std::vector<Case> cases = {
      {"padded text", {{"zones.shp", "shp"}, {"zones.dbf", dbf}}, 200, ""},
      {"a run of zeros below the floor", {{"zones.shp", std::string(200 << 10, '\0')}}, 200, ""},
      {"a run of zeros past the floor",
       {{"zones.shp", "shp"}, {"zones.dbf", std::string(4 << 20, '\0')}},
       400,
       "ZIP entry zones.dbf inflates more than 400 times its compressed size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = import(uploadRequest(form(testsupport::MakeZip(c.entries))));
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status != 200) {
      EXPECT_EQ(message(res), c.message);
    }
  }
}

TEST_F(FMOAdminTest, SymbolicLinkEntriesNeverBecomeLinks) {
  // The third value marks an entry as a symbolic link whose content is its target. Such entries
  // are skipped without failing the import, so only zones.shp is extracted and find reports no
  // links.
  const std::string zip = testsupport::MakeZip(
      {{"zones.shp", "shp"}, {"zones.dbf", "/etc/passwd", true}, {"data/zones.prj", "/etc", true}});
  Response res = import(uploadRequest(form(zip)));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(textLines(readFile(record_ / "extracted")), (std::vector<std::string>{"zones.shp"}));
  EXPECT_EQ(readFile(record_ / "links"), "");
}

TEST_F(FMOAdminTest, StreamedBodyOverItsCapAnswers413) {
  Request r;
  r.method = "POST";
  r.headers.Set("Content-Type", testsupport::MultipartContentType());
  // The first 200 bytes of a real form, so the parser is already at work when the limit strikes.
  const std::string head = testsupport::MultipartBody(form(zipWithShapefile())).substr(0, 200);
  std::size_t served = 0;
  // Serves at most size bytes a call and returns how many it copied. Once the 200 bytes are gone
  // it fails with kBodyTooLarge, which has to give 413 and not the 400 of a malformed form.
  r.read_body = [&](char* buf, std::size_t size) -> core::Result<std::size_t> {
    if (served >= head.size()) return core::Fail(core::Error(kBodyTooLarge));
    const std::size_t n = std::min(size, head.size() - served);
    std::memcpy(buf, head.data() + served, n);
    served += n;
    return n;
  };
  Response res = import(r);
  EXPECT_EQ(res.status, 413);
  EXPECT_FALSE(toolRan());
}

// The import's answer and the list on the wire, from a batch with fixed times.
TEST_F(FMOAdminTest, AnswerBytes) {
  // The fixed times show the format: half a second is written as .5 without trailing zeros, a
  // whole second has no fraction, and the zone is Z. The checksum c<1> shows that stored text is
  // escaped on its way out.
  behave(
      "psql \"host=$DB_HOST port=$DB_PORT dbname=$DB_NAME user=$DB_USER sslmode=$DB_SSLMODE\" -qAt -c "
      "\"INSERT INTO fiber_area_import_batches (source_type, source_file, source_checksum, status, total_records,"
      " created_count, started_at, completed_at) VALUES ('$SOURCE', 'zones.shp', 'c<1>', 'completed', 3, 3,"
      " '2025-01-02 03:04:05.5+00', '2025-01-02 03:04:09+00')\"\n");
  const std::string batch =
      R"({"id":1,"source_type":"telia_twf","source_file":"zones.shp","source_checksum":"c\u003c1\u003e",)"
      R"("status":"completed","total_records":3,"created_count":3,"updated_count":0,"deleted_count":0,)"
      R"("unchanged_count":0,"error_count":0,"error_message":null,"started_at":"2025-01-02T03:04:05.5Z",)"
      R"("completed_at":"2025-01-02T03:04:09Z"})";
  Response imported = import(uploadRequest(form(zipWithShapefile())));
  EXPECT_EQ(imported.status, 200);
  EXPECT_EQ(imported.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(imported.body, R"({"data":{"batch":)" + batch + "}}\n");

  // The same expected record is used for both answers, so the import and the list can't drift
  // apart in key order or format.
  auto h = handler();
  Request r;
  Response listed = h.ListBatches(r);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(listed.body, R"({"data":{"batches":[)" + batch + "]}}\n");

  // A filter that matches nothing gives an empty array, not null, so clients can loop over it
  // unchecked.
  r.query = {{"source_type", "telia_fmo"}};
  EXPECT_EQ(h.ListBatches(r).body, R"({"data":{"batches":[]}})"
                                   "\n");
}

TEST_F(FMOAdminTest, ListBatchesLimitAndSourceType) {
  // Of the 120 rows the 60 with an odd number are telia_fmo and the 60 with an even one telia_twf.
  // Each starts one minute before the one numbered below it, so row 1 is the newest.
  testsupport::ExecSQL(
      "INSERT INTO fiber_area_import_batches (source_type, source_checksum, status, started_at, completed_at)"
      " SELECT CASE WHEN i % 2 = 0 THEN 'telia_twf' ELSE 'telia_fmo' END, 'abc', 'completed',"
      " now() - i * interval '1 minute', now() FROM generate_series(1, 120) AS i");
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    std::size_t want;
  };
  // Limits from 1 to 100 are taken as given. Anything else falls back to 20 and is not clamped, so
  // 101 gives 20 rows and not 100. The filter applies before the limit: 100 with telia_fmo gives
  // all 60 of that source. An unused source gives an empty list and still 200.
  const std::vector<Case> cases = {
      {{}, 20},
      {{{"limit", "0"}}, 20},
      {{{"limit", "101"}}, 20},
      {{{"limit", "x"}}, 20},
      {{{"limit", "100"}}, 100},
      {{{"limit", "5"}, {"source_type", "telia_fmo"}}, 5},
      {{{"limit", "100"}, {"source_type", "telia_fmo"}}, 60},
      {{{"source_type", "manual"}}, 0},
  };
  auto h = handler();
  for (const auto& c : cases) {
    Request r;
    r.query = c.query;
    Response res = h.ListBatches(r);
    ASSERT_EQ(res.status, 200);
    const json batches = json::parse(res.body)["data"]["batches"];
    ASSERT_TRUE(batches.is_array());
    EXPECT_EQ(batches.size(), c.want);
    // Newest first. The times can be compared as text because they all derive from one now() and
    // differ by whole minutes, so they share the same fraction and zone.
    for (std::size_t i = 1; i < batches.size(); ++i) {
      EXPECT_GT(batches[i - 1]["started_at"].get<std::string>(), batches[i]["started_at"].get<std::string>());
    }
    if (!batches.empty()) {
      EXPECT_EQ(batches[0]["source_checksum"], "abc");
      EXPECT_FALSE(batches[0]["completed_at"].is_null());
    }
  }
}

}  // namespace
}  // namespace korvane::handlers
