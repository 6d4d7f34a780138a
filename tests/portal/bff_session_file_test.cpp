// The session file and the reuse-or-login step: when a saved session is reused, when
// a login follows, and that the file is only ever trusted and written safely.

#include "internal/portal/bff_session_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/portal/bff_session.hpp"
#include "tests/portal/fake_portal_api.hpp"

namespace korvane::telia {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::FakePortalAPI;

constexpr char kBase[] = "http://127.0.0.1:1";

// Owns a fresh folder and deletes it with its content at the end of its life. Don't copy an
// instance: the copy's destructor would remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-session-XXXXXX").string();
    // mkdtemp replaces the six X in place, hence the writable string. If it fails, path_ stays
    // empty.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content, mode_t mode) {
  // The unnamed stream is closed at the end of this statement, so the content is on file before
  // the mode changes. The chmod then sets the exact mode, which creation alone would not, as the
  // umask takes bits away.
  std::ofstream(p) << content;
  ::chmod(p.c_str(), mode);
}

// lstat looks at a symlink itself and not at its target, which the symlink test relies on. The
// mask drops the file type and keeps the permission bits.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A session file holding the "saved" cookie, saved `age_seconds` ago.
std::string savedSession(std::int64_t age_seconds) {
  // saved_at is a plain number of whole seconds. A negative age puts it in the future: -3600 gives
  // a time one hour ahead.
  return R"({"cookies":[{"name":"session","value":"saved","domain":"127.0.0.1","path":"/","secure":false}],"saved_at":)" +
         std::to_string(nowSeconds() - age_seconds) + "}";
}

// Every test has its own folder and its own fake portal, with the login count starting at zero.
// What one getOrLogin call hands to the next is the file in that folder.
class SessionFileTest : public ::testing::Test {
 protected:
  std::string path() const { return (dir_.Path() / ".twf_session.json").string(); }
  BFFAuthConfig config() const { return BFFAuthConfig{"user", "pass", true, path()}; }
  BFFPortal portal() { return BFFPortal{kBase, api_.Login()}; }

  // The Cookie header the jar of GetOrLoginBFF sends to the portal.
  std::string getOrLogin() {
    auto ctx = core::Context::Background();
    auto jar = GetOrLoginBFFWith(ctx, config(), portal());
    if (!jar) {
      // The empty string returned on failure is also the header of a jar without cookies, so the
      // failure is recorded here to keep the two apart.
      ADD_FAILURE() << jar.error().Message();
      return "";
    }
    return (*jar)->CookieHeader(std::string(kBase) + "/x");
  }

  // Only the session file is left in the folder (no temporary file).
  void expectOnlySessionFile() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path())) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre(".twf_session.json"));
  }

  TempDir dir_;
  FakePortalAPI api_;
};

TEST_F(SessionFileTest, ASessionIsReusedForOneHour) {
  // The limit lies between 59 and 61 minutes, that is 3540 and 3660 seconds. A time in the future
  // still counts as fresh. The "long ago" age is larger than the clock itself and so gives a
  // negative saved_at, about -1000.
  struct Case {
    const char* name;
    std::int64_t age_seconds;
    bool reused;
  } cases[] = {
      {"59 minutes", 59 * 60, true}, {"61 minutes", 61 * 60, false},           {"saved in the future", -3600, true},
      {"a day", 86400, false},       {"long ago", nowSeconds() + 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(), savedSession(c.age_seconds), 0600);
    const int before = api_.Logins();
    const std::string header = getOrLogin();
    if (c.reused) {
      EXPECT_EQ(header, "session=saved");
      EXPECT_EQ(api_.Logins(), before);
      EXPECT_EQ(readFile(path()), savedSession(c.age_seconds));
    } else {
      // The fake numbers its tokens by login, so before + 1 names the login made in this round,
      // and an older token would be noticed.
      EXPECT_EQ(header, "session=" + FakePortalAPI::Token(before + 1));
      EXPECT_EQ(api_.Logins(), before + 1);
      EXPECT_THAT(readFile(path()), HasSubstr(FakePortalAPI::Token(before + 1)));
    }
  }
}

TEST_F(SessionFileTest, SaveWritesTheFileFormat) {
  const auto before = nowSeconds();
  // The second value contains a quote, which has to be escaped in the file and come back unchanged
  // when loaded.
  ASSERT_TRUE(SaveBFFSession(path(), {{"a", "1", ".telia.se", "/", true}, {"b", "2\"q", "host", "/p", false}}));
  const std::string text = readFile(path());
  const std::string prefix = R"({"cookies":[{"name":"a","value":"1","domain":".telia.se","path":"/","secure":true},)"
                             R"({"name":"b","value":"2\"q","domain":"host","path":"/p","secure":false}],"saved_at":)";
  ASSERT_THAT(text, ::testing::StartsWith(prefix));
  // The number begins right after the prefix and stoll stops at the closing brace. The exact
  // second isn't known, so it is checked against the clock before and after the save.
  const auto saved_at = std::stoll(text.substr(prefix.size()));
  EXPECT_GE(saved_at, before);
  EXPECT_LE(saved_at, nowSeconds());
  EXPECT_EQ(modeOf(path()), 0600);

  auto loaded = LoadBFFSession(path());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded,
            (std::vector<browser::Cookie>{{"a", "1", ".telia.se", "/", true}, {"b", "2\"q", "host", "/p", false}}));
}

TEST_F(SessionFileTest, AnEmptyCookieListIsASession) {
  writeFile(path(), R"({"cookies":[],"saved_at":)" + std::to_string(nowSeconds()) + "}", 0600);
  // No login shows that the file was accepted: an empty list is a valid session, not a missing
  // one.
  EXPECT_EQ(getOrLogin(), "");
  EXPECT_EQ(api_.Logins(), 0);
}

TEST_F(SessionFileTest, AMissingOrBrokenFileLeadsToALoginThatWritesIt) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
  } cases[] = {
      {"missing", std::nullopt},
      {"broken JSON", std::string(R"({"cookies":[{"name":)")},
      {"wrong kinds", std::string(R"({"cookies":"x","saved_at":"now"})")},
      {"a fraction for saved_at", R"({"cookies":[],"saved_at":)" + std::to_string(nowSeconds()) + ".5}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The login of the previous round left a valid file behind, which would make the "missing"
    // case reuse it.
    fs::remove(path());
    if (c.content) writeFile(path(), *c.content, 0600);
    const int before = api_.Logins();
    EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(before + 1));
    EXPECT_EQ(api_.Logins(), before + 1);
    auto loaded = LoadBFFSession(path());
    ASSERT_TRUE(loaded && *loaded) << c.name;
    // The header shows just name and value; comparing the loaded cookies with those of the login
    // covers domain, path and the secure flag too.
    EXPECT_EQ(**loaded, api_.CookiesOf(before + 1));
    EXPECT_EQ(modeOf(path()), 0600);
    expectOnlySessionFile();
  }
  // Loading reports broken JSON as an error, although the reuse-or-login step above turns the same
  // condition into a login.
  writeFile(path(), "{", 0600);
  auto broken = LoadBFFSession(path());
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Message(), ::testing::StartsWith("parse session: "));
}

TEST_F(SessionFileTest, AFileOthersCanReachIsNotTrustedAndIsReplacedWhole) {
  // All four modes give others some access. The group bits are not what counts, since 0660 is
  // accepted in a later test.
  for (const mode_t mode : {0644, 0606, 0604, 0666}) {
    SCOPED_TRACE(mode);
    // The session is one minute old and would be reused if its mode were accepted, so the login
    // below can be put down to the mode.
    writeFile(path(), savedSession(60), mode);
    const int before = api_.Logins();
    EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(before + 1));
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_THAT(readFile(path()), HasSubstr(FakePortalAPI::Token(before + 1)));
    expectOnlySessionFile();
  }
}

TEST_F(SessionFileTest, ASymlinkIsNeitherFollowedNorWrittenThrough) {
  TempDir elsewhere;
  const auto target = elsewhere.Path() / "target.json";
  const std::string target_content = savedSession(60);
  // The target is a fresh session with mode 0600, so following the link would mean reuse. One
  // login therefore proves that the link was refused.
  writeFile(target, target_content, 0600);
  fs::create_symlink(target, path());

  EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(1));
  EXPECT_EQ(api_.Logins(), 1);
  // The link itself is replaced by a regular file; the checks below show that the target kept its
  // content and mode.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path())));
  EXPECT_EQ(modeOf(path()), 0600);
  EXPECT_EQ(readFile(target), target_content);
  EXPECT_EQ(modeOf(target), 0600);
  expectOnlySessionFile();
}

TEST_F(SessionFileTest, AFileOfAnotherUserAndGroupIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  writeFile(path(), savedSession(60), 0600);
  // Age and mode are both acceptable here, which leaves the foreign owner and group as the reason
  // for the login. Giving a file away needs root, hence the skip above.
  ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(1));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600);
}

TEST_F(SessionFileTest, ATrustedFileKeepsItsModeForGroupSharing) {
  // Two hours is past the limit, so a login rewrites the file. Mode 0660 shuts others out, so the
  // file is trusted and its mode is carried over to the new one instead of becoming 0600.
  writeFile(path(), savedSession(2 * 3600), 0660);
  EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(1));
  EXPECT_EQ(modeOf(path()), 0660);
  EXPECT_THAT(readFile(path()), HasSubstr(FakePortalAPI::Token(1)));
  expectOnlySessionFile();

  // Read back by a second program sharing the path.
  EXPECT_EQ(getOrLogin(), "session=" + FakePortalAPI::Token(1));
  // The count is still one: the rewritten file with mode 0660 was accepted on the second call.
  EXPECT_EQ(api_.Logins(), 1);
}

TEST_F(SessionFileTest, WithoutAPathEveryCallLogsInAndNothingIsWritten) {
  auto ctx = core::Context::Background();
  BFFAuthConfig cfg = config();
  // With no path there is nowhere to keep a session between calls, so the second call logs in
  // again and gets tok-2.
  cfg.SessionFile.clear();
  for (int i = 1; i <= 2; ++i) {
    auto jar = GetOrLoginBFFWith(ctx, cfg, portal());
    ASSERT_TRUE(jar);
    EXPECT_EQ((*jar)->CookieHeader(std::string(kBase) + "/"), "session=" + FakePortalAPI::Token(i));
  }
  EXPECT_EQ(api_.Logins(), 2);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(SessionFileTest, AFailedSaveWarnsAndTheLoginStillCounts) {
  // A folder where the file should be: it cannot be read as a session, nor replaced.
  fs::create_directory(path());
  ::testing::internal::CaptureStderr();
  // The output is captured around this one call, so that the text can be checked from its first
  // character to the final line break.
  const std::string header = getOrLogin();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(header, "session=" + FakePortalAPI::Token(1));
  EXPECT_THAT(err, ::testing::StartsWith("warning: could not save BFF session: "));
  EXPECT_THAT(err, ::testing::EndsWith("\n"));
  EXPECT_TRUE(fs::is_directory(path()));
  // The save that failed must also clean up after itself and leave no temporary file next to the
  // folder.
  expectOnlySessionFile();
}

TEST_F(SessionFileTest, AnotherSitesCookieIsSavedButKeptOutOfTheJar) {
  // This login function replaces the fake's, because the test needs a cookie for a foreign domain
  // next to one for the portal's host.
  BFFPortal p{kBase, [](core::Context&, const BFFAuthConfig&) -> core::Result<std::vector<browser::Cookie>> {
                return std::vector<browser::Cookie>{{"session", "s", "127.0.0.1", "/", false},
                                                    {"tracker", "t", ".example.com", "/", false}};
              }};
  auto ctx = core::Context::Background();
  auto jar = GetOrLoginBFFWith(ctx, config(), p);
  ASSERT_TRUE(jar);
  EXPECT_EQ((*jar)->CookieHeader(std::string(kBase) + "/"), "session=s");
  // The file holds what the login returned, unfiltered; the selection by domain affects the jar
  // alone.
  EXPECT_THAT(readFile(path()), HasSubstr(R"("name":"tracker")"));
}

TEST_F(SessionFileTest, ALoginFailureComesBackUnchanged) {
  api_.FailLogins(true);
  auto ctx = core::Context::Background();
  auto jar = GetOrLoginBFFWith(ctx, config(), portal());
  ASSERT_FALSE(jar);
  // The text has no added prefix here; one such as "bff: obtain session: " appears only in the
  // errors of the search.
  EXPECT_EQ(jar.error().Message(), "BFF login navigate: page load error net::ERR_FAILED");
  EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace korvane::telia
