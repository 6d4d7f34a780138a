// The file call logger in a temporary folder: names, modes, the category table,
// and calls that start in the same millisecond.
#include "internal/backend/file_api_logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace korvane::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-01T12:05:09.042Z
core::TimePoint fixedTime() {
  // The extra 123 microseconds check that names are cut to whole milliseconds: the stamp must end
  // in .042.
  return core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 12h + 5min + 9s + 42ms + 123us;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a content
  // mismatch.
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

class FileAPILoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/korvane-file-logger-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Neither logs nor calls exists yet, so the logger must create the parent folder as well.
    dir_ = root_ / "logs" / "calls";
    // This call is there to create the directory. The logger it returns is dropped at the end of
    // SetUp, and the tests use the one built below with the fixed clock.
    auto made = NewFileAPILogger(dir_);
    ASSERT_TRUE(made) << made.error().Message();
    // Same directory, fixed clock: every call starts in the same millisecond.
    logger_ = std::make_unique<FileAPILogger>(dir_, [] { return fixedTime(); });
  }
  void TearDown() override { fs::remove_all(root_); }

  HTTPRequest req(const std::string& path) {
    HTTPRequest r;
    r.url = "https://supplier.example" + path;
    return r;
  }

  fs::path root_;
  fs::path dir_;
  std::unique_ptr<FileAPILogger> logger_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(FileAPILoggerTest, NamesAndModes) {
  // The id is what ties a response to its request: LogResponse gets neither backend nor path, so
  // it must find the file stem through the earlier LogRequest.
  const auto id = NewCorrelationID();
  ASSERT_TRUE(logger_->LogRequest(ctx_, id, "telia", "b2b_ts_nebi1.1_v3_api_service",
                                  req("/b2b/ts/nebi1.1/v3/api/service"), "<req/>"));
  ASSERT_TRUE(logger_->LogResponse(ctx_, id, 200, Headers(), "<resp/>", 5ms, nullptr));
  // The name is built from backend, category, UTC time and direction. The category twf comes from
  // the path, not from the longer api name passed in.
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"telia_twf_20250301T120509.042-request.xml",
                                                     "telia_twf_20250301T120509.042-response.xml"}));
  EXPECT_EQ(readFile(dir_ / "telia_twf_20250301T120509.042-request.xml"), "<req/>");
  EXPECT_EQ(readFile(dir_ / "telia_twf_20250301T120509.042-response.xml"), "<resp/>");

  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  // The mask removes the file type bits that stat puts in the same field. The parent below must
  // have the same mode as the folder itself.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((root_ / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((dir_ / "telia_twf_20250301T120509.042-request.xml").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0640u & ~[] {
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST_F(FileAPILoggerTest, WhatIsWritten) {
  struct Case {
    const char* name;
    std::string request_body;
    int status;
    std::string response_body;
    std::vector<std::string> want;
  };
  const std::string stem = "cesar2_org_20250301T120509.042";
  // An empty body makes no file, whichever side it is on. The status enters the response name only
  // for errors: 404 is added and 399 is not, so the boundary lies at 400.
  const Case cases[] = {
      {"GET: response only", "", 200, "[]", {stem + "-response.xml"}},
      {"error status", "", 404, "missing", {stem + "-response-404.xml"}},
      {"empty response", "q", 200, "", {stem + "-request.xml"}},
      {"399 is no error", "", 399, "x", {stem + "-response.xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is shared by the cases, and files from the previous one would take the stem and
    // show up in the listing.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    // A logger of its own per case: with the clock standing still, a second call
    // on one logger would take the next stem.
    logger_ = std::make_unique<FileAPILogger>(dir_, [] { return fixedTime(); });
    const auto id = NewCorrelationID();
    ASSERT_TRUE(logger_->LogRequest(ctx_, id, "cesar2", "dpwholesale_org", req("/dpwholesale/org"), c.request_body));
    ASSERT_TRUE(logger_->LogResponse(ctx_, id, c.status, Headers(), c.response_body, 1ms, nullptr));
    EXPECT_EQ(namesIn(dir_), c.want);
  }
  // A response for a call that was never noted writes nothing.
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  // This id was never passed to LogRequest, so there is no stem to write under. The call still
  // succeeds, because a missing note is not treated as an error.
  ASSERT_TRUE(logger_->LogResponse(ctx_, NewCorrelationID(), 200, Headers(), "x", 1ms, nullptr));
  EXPECT_TRUE(namesIn(dir_).empty());
}

TEST_F(FileAPILoggerTest, SameMillisecondCallsKeepEveryFileAndPairs) {
  // Must be even for the sums below: half the calls have a request body, so 24 calls leave 24
  // responses and 12 requests, 36 files in all.
  constexpr int kCalls = 24;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i] {
      core::Context ctx = core::Context::Background();
      const auto id = NewCorrelationID();
      // Every other call is a GET without a request file.
      const std::string body = i % 2 == 0 ? "request " + std::to_string(i) : "";
      // A failed ASSERT returns only from this lambda, ending the one call and not the test.
      ASSERT_TRUE(logger_->LogRequest(ctx, id, "cesar2", "dpwholesale_org", req("/dpwholesale/org"), body));
      ASSERT_TRUE(logger_->LogResponse(ctx, id, 200, Headers(), "response " + std::to_string(i), 1ms, nullptr));
    });
  }
  // Destroying the jthreads joins them, so every file is written before the folder is listed.
  threads.clear();

  const auto names = namesIn(dir_);
  // With one clock value for all calls, a reused stem would overwrite a file and lower this
  // number.
  EXPECT_EQ(names.size(), kCalls + kCalls / 2);
  // Each request file has the response of the same call under the same stem.
  int pairs = 0;
  for (const auto& name : names) {
    if (!name.ends_with("-request.xml")) continue;
    const std::string stem = name.substr(0, name.size() - std::string("-request.xml").size());
    const std::string request = readFile(dir_ / name);
    const std::string response = readFile(dir_ / (stem + "-response.xml"));
    // Both bodies end in the number of their call, so cutting off the leading word leaves, for
    // example, 6 and 6 for a matching pair. Different numbers would mean that two calls had mixed
    // their stems.
    EXPECT_EQ(request.substr(std::string("request ").size()), response.substr(std::string("response ").size())) << stem;
    ++pairs;
  }
  // Without this count the loop would also pass if it had found no request files at all.
  EXPECT_EQ(pairs, kCalls / 2);
}

TEST_F(FileAPILoggerTest, LeftoverFilesAreNeverOverwritten) {
  const std::string stem = "cesar2_user_20250301T120509.042";
  // One leftover blocks the response name of the plain stem, the other only the request name of
  // the next stem. Each therefore stands for a stem that is half taken.
  std::ofstream(dir_ / (stem + "-response.xml")) << "earlier run";
  std::ofstream(dir_ / (stem + "_2-request.xml")) << "earlier run";
  const auto id = NewCorrelationID();
  ASSERT_TRUE(logger_->LogRequest(ctx_, id, "cesar2", "dpwholesale_user", req("/dpwholesale/user"), "q"));
  ASSERT_TRUE(logger_->LogResponse(ctx_, id, 200, Headers(), "a", 1ms, nullptr));
  EXPECT_EQ(readFile(dir_ / (stem + "-response.xml")), "earlier run");
  EXPECT_EQ(readFile(dir_ / (stem + "_2-request.xml")), "earlier run");
  // The request took the plain stem; its response found that name taken and the
  // call moved on, so the response is the first free one after it.
  EXPECT_EQ(readFile(dir_ / (stem + "-request.xml")), "q");
  // The stem ending in _2 is passed over although its response name is free: the leftover request
  // there belongs to another call, and a response beside it would look like its pair.
  EXPECT_EQ(readFile(dir_ / (stem + "_3-response.xml")), "a");
}

TEST_F(FileAPILoggerTest, Categories) {
  struct Case {
    std::string backend, api_name, path, want;
  };
  // Known paths decide the category whatever the api name, which is why most rows give x. A query
  // string is ignored, so org?id=1 is still org, but orgs is a different word and falls back to
  // the api name. The fallback is limited to 40 characters and loses slashes and spaces while
  // keeping dots, so the name cannot point into another folder.
  const Case cases[] = {
      {"telia", "x", "/b2b/ts/nebi2.0/v3/api/nfservice", "af34"},
      {"telia", "x", "/b2b/ts/nebi1.1/v3/api/service", "twf"},
      {"telia", "x", "/oauth2/token", "oauth_token"},
      {"telia", "x", "/auth/token", "oauth_token"},
      {"telia", "b2b_other", "/b2b/other", "b2b_other"},
      {"cesar2", "x", "/dpwholesale/product/dark-fiber/1", "product_dark-fiber"},
      {"cesar2", "x", "/dpwholesale/product/ethernet/node/3", "product_ethernet"},
      {"cesar2", "x", "/dpwholesale/product/active-wdm/9", "product_active-wdm"},
      {"cesar2", "x", "/dpwholesale/dark-fiber-areas/org/5", "dark-fiber-areas"},
      {"cesar2", "x", "/dpwholesale/sales-areas/org/5", "sales-areas"},
      {"cesar2", "x", "/dpwholesale/ethernet-areas/org/5", "ethernet-areas"},
      {"cesar2", "x", "/dpwholesale/active-wdm-areas/org/5", "active-wdm-areas"},
      {"cesar2", "x", "/dpwholesale/connection-nodes/org/5", "connection-nodes"},
      {"cesar2", "x", "/dpwholesale/area-nodes/org/5", "area-nodes"},
      {"cesar2", "x", "/dpwholesale/meetme-nodes/org/5", "meetme-nodes"},
      {"cesar2", "x", "/dpwholesale/asset-nodes/org/5", "asset-nodes"},
      {"cesar2", "x", "/dpwholesale/enquiry/1", "enquiry"},
      {"cesar2", "x", "/dpwholesale/case/1", "case"},
      {"cesar2", "x", "/dpwholesale/org", "org"},
      {"cesar2", "x", "/dpwholesale/org?id=1", "org"},
      {"cesar2", "x", "/dpwholesale/user", "user"},
      {"cesar2", "dpwholesale_orgs", "/dpwholesale/orgs", "dpwholesale_orgs"},
      {"other", std::string(50, 'a'), "/x", std::string(40, 'a')},
      {"other", "../../etc/pass wd", "/x", "....etcpasswd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(apiCategory(c.backend, c.api_name, c.path), c.want);
  }
}

TEST_F(FileAPILoggerTest, DirectoryThatCannotBeMade) {
  // A regular file in place of the parent folder makes creation fail whatever rights the user has,
  // which removing permissions would not do for root.
  const fs::path file = root_ / "plain-file";
  std::ofstream(file) << "x";
  auto made = NewFileAPILogger(file / "sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().Message().starts_with("create log dir " + (file / "sub").string() + ": "))
      << made.error().Message();
  // The underlying error is kept as the cause and not only copied into the message, so callers can
  // still inspect it.
  ASSERT_NE(made.error().Cause(), nullptr);
}

}  // namespace
}  // namespace korvane::backend
