// The CESAR2 client against a fake CESAR2 on loopback: basic authentication on
// every call, the stored sample answers of every fetch, status mapping with its
// log lines, time-outs while waiting for headers and while a body streams, bodies
// cut off, decode failures, the debug lines and copy, redirects and credentials,
// organisation ids that could change a path, and the fixed "not implemented"
// answers.
#include "internal/backend/cesar2/client.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/logging/debug_file.hpp"
#include "tests/cesar2/log_capture.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/poll.hpp"

namespace korvane::cesar2 {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakeResponse;
using testsupport::ReadTestData;
using testsupport::RecordedRequest;

constexpr std::string_view kUser = "korvane";
constexpr std::string_view kPassword = "s3cret:with colon";
// base64 of "korvane:s3cret:with colon"
constexpr std::string_view kAuthorization = "Basic a29ydmFuZTpzM2NyZXQ6d2l0aCBjb2xvbg==";

std::string clientSample(const std::string& name) { return ReadTestData("cesar2/testdata/" + name); }

const backend::BackendError& backendError(const core::Error& err) {
  const auto* be = err.As<backend::BackendError>();
  EXPECT_NE(be, nullptr) << err.Message();
  static const backend::BackendError none;
  return be != nullptr ? *be : none;
}

// Held by a fake peer's handler until the test lets it go: how a slow peer is
// made without sleeping. Released at the end of every test so the peer can stop.
class Release {
 public:
  void Open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  void Wait() const { future_.wait(); }

 private:
  std::atomic<bool> opened_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override { release_->Open(); }

  config::CESAR2Config settings(const std::string& base_url) {
    config::CESAR2Config cfg;
    cfg.BaseURL = base_url;
    cfg.Username = std::string(kUser);
    cfg.Password = std::string(kPassword);
    cfg.Timeout = 10s;
    cfg.BulkTimeout = 10s;
    return cfg;
  }

  // A CESAR2 that answers only with the right credentials, with the stored
  // sample for each path.
  void serveSamples() {
    auto route = [this](const std::string& path, const std::string& file) {
      const std::string body = clientSample(file);
      peer_.On("GET", path, [body](const RecordedRequest& req) {
        if (req.Header("Authorization") != kAuthorization) {
          return FakeResponse{401, "Unauthorized", "text/plain"};
        }
        return FakeResponse{200, body};
      });
    };
    route("/dpwholesale/user", "org.json");
    route("/dpwholesale/org", "org.json");
    route("/dpwholesale/dark-fiber-areas/org/57", "dark_fiber_areas.json");
    route("/dpwholesale/sales-areas/org/57", "sales_areas.json");
    route("/dpwholesale/ethernet-areas/org/57", "ethernet_areas.json");
    route("/dpwholesale/active-wdm-areas/org/57", "active_wdm_areas.json");
    route("/dpwholesale/area-nodes/org/57", "area_nodes.json");
    route("/dpwholesale/connection-nodes/org/57", "connection_nodes.json");
    route("/dpwholesale/asset-nodes/org/57", "asset_nodes.json");
    route("/dpwholesale/meetme-nodes/org/57", "meetme_nodes.json");
    route("/dpwholesale/product/dark-fiber/777", "dark_fiber_product.json");
    route("/dpwholesale/product/ethernet/spatial/node/20/100000001", "ethernet_products_at_node.json");
    route("/dpwholesale/product/active-wdm/901", "wdm_product.json");
  }

  FakePeer peer_;
  std::shared_ptr<Release> release_ = std::make_shared<Release>();
  core::Context ctx_ = core::Context::Background();
};

TEST_F(ClientTest, EveryFetchSendsBasicAuthAndReturnsTheSampleRecords) {
  serveSamples();
  auto client = NewBulkClient(settings(peer_.BaseURL()));

  auto orgs = client->GetOrganizations(ctx_);
  ASSERT_TRUE(orgs) << orgs.error().Message();
  EXPECT_EQ(orgs->size(), 2u);

  using AreaFetch = core::Result<std::vector<models::Area>> (Client::*)(core::Context&, std::string_view);
  const std::pair<AreaFetch, std::string> areas[] = {{&Client::GetDarkFiberAreasByOrg, "12-345"},
                                                     {&Client::GetSalesAreasByOrg, "13-1"},
                                                     {&Client::GetEthernetAreasByOrg, "14-2"},
                                                     {&Client::GetActiveWDMAreasByOrg, "15-3"}};
  for (const auto& [fetch, first] : areas) {
    SCOPED_TRACE(first);
    auto got = (client.get()->*fetch)(ctx_, "57");
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_FALSE(got->empty());
    EXPECT_EQ(got->front().BackendID, first);
  }

  using NodeFetch = core::Result<std::vector<models::Node>> (Client::*)(core::Context&, std::string_view);
  const std::pair<NodeFetch, std::string> nodes[] = {{&Client::GetAreaNodesByOrg, "20-100000001"},
                                                     {&Client::GetConnectionNodesByOrg, "22-5"},
                                                     {&Client::GetAssetNodesByOrg, "23-6"},
                                                     {&Client::GetMeetmeNodesByOrg, "21-7"}};
  for (const auto& [fetch, first] : nodes) {
    SCOPED_TRACE(first);
    auto got = (client.get()->*fetch)(ctx_, "57");
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_FALSE(got->empty());
    EXPECT_EQ(got->front().BackendID, first);
  }

  auto df = client->GetDarkFiberProductByID(ctx_, 777);
  ASSERT_TRUE(df) << df.error().Message();
  EXPECT_EQ(df->BackendID, "30-777");
  auto eth = client->GetEthernetProductsAtNode(ctx_, 20, 100000001);
  ASSERT_TRUE(eth) << eth.error().Message();
  EXPECT_EQ(eth->size(), 2u);
  auto wdm = client->GetWDMProductByID(ctx_, 901);
  ASSERT_TRUE(wdm) << wdm.error().Message();
  EXPECT_EQ(wdm->BackendID, "50-901");
  ASSERT_TRUE(client->HealthCheck(ctx_));

  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 13u);
  for (const auto& req : sent) {
    SCOPED_TRACE(req.path);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.Header("Authorization"), kAuthorization);
    EXPECT_EQ(req.Header("Accept"), "application/json");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    if (req.path.find("/org/57") != std::string::npos) {
      EXPECT_EQ(req.params.count("include-geometry"), 1u);
      EXPECT_EQ(req.params.find("include-geometry")->second, "true");
    }
  }
}

TEST_F(ClientTest, EmptyCredentialsAreStillSent) {
  peer_.On("GET", "/dpwholesale/user", FakeResponse{200, "{}"});
  auto cfg = settings(peer_.BaseURL());
  cfg.Username.clear();
  cfg.Password.clear();
  ASSERT_TRUE(NewClient(cfg)->HealthCheck(ctx_));
  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Basic Og==");
}

TEST_F(ClientTest, WrongCredentialsFailTheHealthCheckWithTheHint) {
  serveSamples();
  LogCapture logs;
  auto cfg = settings(peer_.BaseURL());
  cfg.Password = "wrong";
  auto st = NewClient(cfg)->HealthCheck(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "[cesar2] UNAUTHORIZED: authentication failed (401) \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD");
  const auto lines =
      logs.With("CESAR2 authentication failed \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD in env file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["status"], 401);
  EXPECT_EQ(lines[0]["body"], "Unauthorized");
  EXPECT_EQ(lines[0]["backend"], "cesar2");
  const std::string line_text = lines[0].dump();
  EXPECT_EQ(line_text.find("wrong"), std::string::npos) << "the password never reaches a log line";
}

TEST_F(ClientTest, StatusMappingTable) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string code;
    std::string message;
    std::string log_message;
    std::string log_level;
  } cases[] = {
      {401, "<html>login</html>", "text/html", "UNAUTHORIZED",
       "authentication failed (401) \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD",
       "CESAR2 authentication failed \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD in env file", "warning"},
      {403, "  Forbidden for this account \n", "text/plain", "UNAUTHORIZED",
       "access denied: Forbidden for this account", "CESAR2 error response", "warning"},
      {404, "<!DOCTYPE html><html><body>Not Found</body></html>", "text/html", "NOT_FOUND",
       "resource not found: (HTML error page)", "CESAR2 resource not found", "debug"},
      {404, "", "text/plain", "NOT_FOUND", "resource not found: (no response body)", "CESAR2 resource not found",
       "debug"},
      {500, " \n\t ", "text/plain", "BACKEND_ERROR", "HTTP 500: (no response body)", "CESAR2 error response",
       "warning"},
      {500, "", "text/plain", "BACKEND_ERROR", "HTTP 500: (no response body)", "CESAR2 error response", "warning"},
      {502, "<HTML><BODY>Bad gateway</BODY></HTML>", "text/html", "BACKEND_ERROR", "HTTP 502: (HTML error page)",
       "CESAR2 error response", "warning"},
      {503, "<Html>Busy</Html>", "text/html", "BACKEND_ERROR", "HTTP 503: <Html>Busy</Html>", "CESAR2 error response",
       "warning"},
      {400, R"({"error":"bad org"})", "application/json", "BACKEND_ERROR", R"(HTTP 400: {"error":"bad org"})",
       "CESAR2 error response", "warning"},
      {429, std::string(3000, 'x'), "text/plain", "BACKEND_ERROR", "HTTP 429: " + std::string(3000, 'x'),
       "CESAR2 error response", "warning"},
  };
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    LogCapture logs;
    peer_.On("GET", "/dpwholesale/org", FakeResponse{c.status, c.body, c.content_type});
    auto got = client->GetOrganizations(ctx_);
    ASSERT_FALSE(got);
    const auto& be = backendError(got.error());
    EXPECT_EQ(be.Backend, "cesar2");
    EXPECT_EQ(be.Code, c.code);
    EXPECT_EQ(be.Message, c.message);
    EXPECT_FALSE(be.Err) << "status errors carry no cause";
    EXPECT_EQ(be.RequestID, "");
    const auto lines = logs.With(c.log_message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], c.log_level);
    EXPECT_EQ(lines[0]["status"], c.status);
    EXPECT_EQ(lines[0]["url"], peer_.BaseURL() + "/dpwholesale/org");
    EXPECT_TRUE(logs.With("CESAR2 JSON decode failed").empty());
  }
  // The health check reports the same errors.
  peer_.On("GET", "/dpwholesale/user", FakeResponse{500, "down for maintenance", "text/plain"});
  auto st = client->HealthCheck(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "[cesar2] BACKEND_ERROR: HTTP 500: down for maintenance");
}

TEST_F(ClientTest, HealthCheckNeedsOnlyAStatusBelow400) {
  auto client = NewClient(settings(peer_.BaseURL()));
  peer_.On("GET", "/dpwholesale/user", FakeResponse{204, "", "text/plain"});
  EXPECT_TRUE(client->HealthCheck(ctx_));
  peer_.On("GET", "/dpwholesale/user", FakeResponse{200, "not json at all", "text/plain"});
  EXPECT_TRUE(client->HealthCheck(ctx_));
  // A body that breaks off after a good status is still a live portal.
  FakeResponse cut{200, std::string(1000, 'x'), "text/plain"};
  cut.stream = [](const FakeResponse::Writer& write) { return write(std::string(10, 'x')) && false; };
  peer_.On("GET", "/dpwholesale/user", cut);
  EXPECT_TRUE(client->HealthCheck(ctx_));
}

TEST_F(ClientTest, HealthCheckDecidesOnTheStatusLineOfAnEndlessBody) {
  struct Case {
    int status;
    bool healthy;
  } cases[] = {{200, true}, {503, false}};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto cfg = settings(peer_.BaseURL());
  cfg.Timeout = 10min;  // only the status line may end the check
  auto client = NewClient(cfg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeResponse endless{c.status, "", "text/plain"};
    endless.announced_length = std::size_t{1} << 40;
    endless.stream = [stop](const FakeResponse::Writer& write) {
      while (!stop->load()) {
        if (!write(std::string(1024, 'x'))) return false;
        std::this_thread::sleep_for(5ms);  // a slow body: pacing, not a wait for a condition
      }
      return false;
    };
    peer_.On("GET", "/dpwholesale/user", endless);
    std::atomic<bool> done{false};
    core::Status st;
    std::jthread check([&] {
      st = client->HealthCheck(ctx_);
      done = true;
    });
    const bool returned = testsupport::Eventually([&] { return done.load(); }, 60s);
    stop->store(!returned);  // a check that reads the body is let go, so the test can fail
    check.join();
    ASSERT_TRUE(returned) << "the health check read the body";
    EXPECT_EQ(st.has_value(), c.healthy) << (st ? "" : st.error().Message());
  }
  stop->store(true);
}

TEST_F(ClientTest, BaseURLThatCannotFormARequest) {
  const std::string bases[] = {"http://bad host", "://nohost", "nohost", "ftp://example.org", ""};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    LogCapture logs;
    auto st = NewClient(settings(base))->HealthCheck(ctx_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().As<backend::BackendError>(), nullptr) << st.error().Message();
    EXPECT_TRUE(st.error().Message().starts_with("failed to create request: ")) << st.error().Message();
    EXPECT_TRUE(logs.With("CESAR2 request failed").empty());
  }
}

TEST_F(ClientTest, UnreachablePortalIsARequestFailure) {
  std::string url;
  {
    FakePeer gone;
    url = gone.BaseURL();
  }
  LogCapture logs;
  auto st = NewClient(settings(url))->HealthCheck(ctx_);
  ASSERT_FALSE(st);
  const auto& be = backendError(st.error());
  EXPECT_EQ(be.Code, "BACKEND_ERROR");
  EXPECT_EQ(be.Message, "request failed");
  EXPECT_TRUE(be.Err);
  const auto lines = logs.With("CESAR2 request failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["url"], url + "/dpwholesale/user");
  EXPECT_TRUE(lines[0].contains("error"));
}

TEST_F(ClientTest, StubsAnswerWithoutAnyRequest) {
  auto client = NewClient(settings(peer_.BaseURL()));
  const std::pair<std::string, std::string> want[] = {
      {"create", "[cesar2] BACKEND_ERROR: create order not yet implemented"},
      {"get", "[cesar2] BACKEND_ERROR: get order not yet implemented"},
      {"list", "[cesar2] BACKEND_ERROR: list orders not yet implemented"},
      {"cancel", "[cesar2] BACKEND_ERROR: cancel order not yet implemented"},
      {"product", "[cesar2] BACKEND_ERROR: get product by ID not implemented"},
  };
  std::vector<std::string> got;
  got.push_back(client->CreateOrder(ctx_, {}).error().Message());
  got.push_back(client->GetOrder(ctx_, "o-1").error().Message());
  got.push_back(client->ListOrders(ctx_, {}).error().Message());
  got.push_back(client->CancelOrder(ctx_, "o-1").error().Message());
  got.push_back(client->GetProductByID(ctx_, "30-777").error().Message());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i].second) << want[i].first;
  }
  EXPECT_TRUE(peer_.Requests().empty());
  EXPECT_EQ(client->Name(), "cesar2");
}

TEST_F(ClientTest, OrganisationIdsReachThePathOnlyAsDigits) {
  serveSamples();
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  const std::string refused[] = {
      "",    "abc", "57/../../user", "57?include-geometry=false#", "57%2F..", "5 7", "-57", "+57", "57\r\nX-Evil: 1",
      "５７"};
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    auto got = client->GetAreaNodesByOrg(ctx_, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(backendError(got.error()).Code, "VALIDATION_ERROR");
    auto areas = client->GetSalesAreasByOrg(ctx_, id);
    ASSERT_FALSE(areas);
    EXPECT_EQ(backendError(areas.error()).Code, "VALIDATION_ERROR");
  }
  EXPECT_TRUE(peer_.Requests().empty()) << "nothing is sent for a refused id";

  peer_.On("GET", "/dpwholesale/meetme-nodes/org/0057", FakeResponse{200, R"({"meetme_nodes":[]})"});
  auto padded = client->GetMeetmeNodesByOrg(ctx_, "0057");
  ASSERT_TRUE(padded) << padded.error().Message();
  EXPECT_TRUE(padded->empty());
}

TEST_F(ClientTest, NotFoundForAnOrganisationWithoutData) {
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  auto got = client->GetAssetNodesByOrg(ctx_, "999");
  ASSERT_FALSE(got);
  EXPECT_TRUE(backend::IsNotFoundError(got.error()));
  EXPECT_EQ(backendError(got.error()).Message, "resource not found: (no response body)");
}

TEST_F(ClientTest, ProductPathsPutTheNodeTypeFirst) {
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  peer_.On("GET", "/dpwholesale/product/dark-fiber/spatial/node/21/9000000001",
           FakeResponse{200, R"({"dark_fiber_products":[]})"});
  peer_.On("GET", "/dpwholesale/product/active-wdm/spatial/node/21/9000000001", FakeResponse{200, R"({})"});
  peer_.On("GET", "/dpwholesale/product/ethernet/-5", FakeResponse{200, R"({"ethernet_product":{"dp_oid":-5}})"});
  auto df = client->GetDarkFiberProductsAtNode(ctx_, 21, 9000000001);
  ASSERT_TRUE(df) << df.error().Message();
  EXPECT_TRUE(df->empty());
  auto wdm = client->GetWDMProductsAtNode(ctx_, 21, 9000000001);
  ASSERT_TRUE(wdm) << wdm.error().Message();
  EXPECT_TRUE(wdm->empty());
  auto eth = client->GetEthernetProductByID(ctx_, -5);
  ASSERT_TRUE(eth) << eth.error().Message();
  EXPECT_EQ(eth->BackendID, "0--5");
}

TEST_F(ClientTest, DecodeFailureLogsTheWholeBody) {
  LogCapture logs;
  const std::string body = R"({"companies":[{"company":{"dp_oid":"not a number"}}]})";
  peer_.On("GET", "/dpwholesale/org", FakeResponse{200, body});
  auto got = NewBulkClient(settings(peer_.BaseURL()))->GetOrganizations(ctx_);
  ASSERT_FALSE(got);
  const auto& be = backendError(got.error());
  EXPECT_EQ(be.Code, "BACKEND_ERROR");
  EXPECT_EQ(be.Message, "failed to decode response");
  ASSERT_TRUE(be.Err);
  EXPECT_EQ(be.Err->Message(), "companies[0].company.dp_oid: expected a 64-bit integer, got string");
  const auto lines = logs.With("CESAR2 JSON decode failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["path"], "/dpwholesale/org");
  EXPECT_EQ(lines[0]["body"], body);
  EXPECT_EQ(lines[0]["error"], "companies[0].company.dp_oid: expected a 64-bit integer, got string");
}

TEST_F(ClientTest, DebugLinesPreviewTheBodyAndTheDebugFileKeepsIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("cesar2_debug_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(logging::InitDebugFile(dir.string()));
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  struct Case {
    std::size_t length;
    std::string preview_tail;
  } cases[] = {{500, ""}, {501, "..."}, {30, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    LogCapture logs;
    // {"companies":[],"x":"aaa..."} of exactly the length wanted.
    const std::string head = R"({"companies":[],"x":")";
    const std::string body = head + std::string(c.length - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(body.size(), c.length);
    peer_.On("GET", "/dpwholesale/org", FakeResponse{200, body});
    ASSERT_TRUE(client->GetOrganizations(ctx_));
    const auto request = logs.With("CESAR2 request");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0]["method"], "GET");
    EXPECT_EQ(request[0]["url"], peer_.BaseURL() + "/dpwholesale/org");
    const auto response = logs.With("CESAR2 response");
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(response[0]["status"], 200);
    const auto lines = logs.With("CESAR2 response body");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "debug");
    EXPECT_EQ(lines[0]["path"], "/dpwholesale/org");
    EXPECT_EQ(lines[0]["bodyLength"], c.length);
    const std::string preview = lines[0]["bodyPreview"];
    EXPECT_EQ(preview, c.length > 500 ? body.substr(0, 500) + "..." : body);
  }
  logging::CloseDebugFile();
  std::string copied;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    copied += ss.str();
  }
  EXPECT_NE(copied.find("/dpwholesale/org"), std::string::npos);
  EXPECT_NE(copied.find(R"({"companies":[],"x":")" + std::string(477, 'a') + "\"}"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(ClientTest, LateHeadersHitTheBulkHeaderTimeout) {
  auto cfg = settings(peer_.BaseURL());
  cfg.BulkTimeout = 2s;  // one second for the response head
  auto client = NewBulkClient(cfg);
  peer_.On("GET", "/dpwholesale/area-nodes/org/57", [release = release_](const RecordedRequest&) {
    release->Wait();
    return FakeResponse{200, R"({"area_nodes":[]})"};
  });
  auto got = client->GetAreaNodesByOrg(ctx_, "57");
  ASSERT_FALSE(got);
  const auto& be = backendError(got.error());
  EXPECT_EQ(be.Message, "request failed");
  ASSERT_TRUE(be.Err);
  EXPECT_TRUE(be.Err->Is(backend::kTimeout)) << be.Err->Message();
}

TEST_F(ClientTest, SlowBodyArrivesWholeInSmallPieces) {
  const std::string body = clientSample("area_nodes.json");
  FakeResponse slow{200, body};
  slow.stream = [body](const FakeResponse::Writer& write) {
    for (std::size_t i = 0; i < body.size(); i += 7) {
      if (!write(std::string_view(body).substr(i, 7))) return false;
      std::this_thread::yield();
    }
    return true;
  };
  peer_.On("GET", "/dpwholesale/area-nodes/org/57", slow);
  auto got = NewBulkClient(settings(peer_.BaseURL()))->GetAreaNodesByOrg(ctx_, "57");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 2u);
}

TEST_F(ClientTest, BodyCutOffOrStalledIsAReadFailure) {
  auto client = NewClient(settings(peer_.BaseURL()));
  LogCapture logs;
  FakeResponse cut{200, clientSample("area_nodes.json")};
  cut.stream = [](const FakeResponse::Writer& write) { return write(R"({"area_nodes":[{"area_no)"); };
  peer_.On("GET", "/dpwholesale/area-nodes/org/57", cut);
  auto got = client->GetAreaNodesByOrg(ctx_, "57");
  ASSERT_FALSE(got);
  EXPECT_EQ(backendError(got.error()).Message, "failed to read response");
  EXPECT_TRUE(backendError(got.error()).Err);
  EXPECT_TRUE(logs.With("CESAR2 JSON decode failed").empty()) << "a partial body is never decoded";

  // An error status whose body breaks off still maps by status.
  FakeResponse cut_error{500, std::string(100, 'e'), "text/plain"};
  cut_error.stream = [](const FakeResponse::Writer& write) { return write("eee"); };
  peer_.On("GET", "/dpwholesale/asset-nodes/org/57", cut_error);
  auto failed = client->GetAssetNodesByOrg(ctx_, "57");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(backendError(failed.error()).Message.starts_with("HTTP 500: (failed to read body: "))
      << backendError(failed.error()).Message;

  // The caller's context ending while the body streams.
  FakeResponse stalled{200, std::string(2000, ' ')};
  stalled.stream = [release = release_](const FakeResponse::Writer& write) {
    if (!write(std::string(1000, ' '))) return false;
    release->Wait();
    return write(std::string(1000, ' '));
  };
  peer_.On("GET", "/dpwholesale/meetme-nodes/org/57", stalled);
  auto ctx = ctx_.WithTimeout(300ms);
  auto stopped = client->GetMeetmeNodesByOrg(ctx, "57");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(backendError(stopped.error()).Message, "failed to read response");
  EXPECT_TRUE(stopped.error().Is(core::kDeadlineExceeded)) << stopped.error().Message();
}

TEST_F(ClientTest, RedirectsKeepCredentialsAtHome) {
  FakePeer elsewhere;
  elsewhere.On("GET", "/mirror/org", FakeResponse{200, clientSample("org.json")});
  peer_.On("GET", "/dpwholesale/org",
           FakeResponse{302, "", "text/plain", {{"Location", elsewhere.BaseURL() + "/mirror/org"}}});
  peer_.On("GET", "/dpwholesale/user", FakeResponse{301, "", "text/plain", {{"Location", "/dpwholesale/user2"}}});
  peer_.On("GET", "/dpwholesale/user2", FakeResponse{200, "{}"});
  auto client = NewClient(settings(peer_.BaseURL()));

  auto orgs = client->GetOrganizations(ctx_);
  ASSERT_TRUE(orgs) << orgs.error().Message();
  EXPECT_EQ(orgs->size(), 2u);
  const auto away = elsewhere.Requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].Header("Authorization"), "") << "basic credentials never go to another host";

  ASSERT_TRUE(client->HealthCheck(ctx_));
  const auto home = peer_.Requests();
  ASSERT_EQ(home.size(), 3u);
  EXPECT_EQ(home[2].path, "/dpwholesale/user2");
  EXPECT_EQ(home[2].Header("Authorization"), kAuthorization) << "the same host keeps them";
}

TEST_F(ClientTest, UnfollowedRedirectIsDecodedAsSuccess) {
  peer_.On("GET", "/dpwholesale/org", FakeResponse{300, R"({"companies":[{"company":{"org_unit_id":5}}]})"});
  auto got = NewClient(settings(peer_.BaseURL()))->GetOrganizations(ctx_);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].BackendID, "5");
}

TEST_F(ClientTest, BaseURLIsUsedAsGiven) {
  peer_.On("GET", "//dpwholesale/user", FakeResponse{200, "{}"});
  ASSERT_TRUE(NewClient(settings(peer_.BaseURL() + "/"))->HealthCheck(ctx_));
  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "//dpwholesale/user");

  auto bad = NewClient(settings(peer_.BaseURL() + "/%zz"))->HealthCheck(ctx_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().As<backend::BackendError>(), nullptr) << "a request that cannot be built is a plain error";
  EXPECT_TRUE(bad.error().Message().starts_with("failed to create request: ")) << bad.error().Message();
}

TEST_F(ClientTest, ConcurrentFetchesShareOneClient) {
  serveSamples();
  auto client = NewBulkClient(settings(peer_.BaseURL()));
  std::vector<std::future<std::size_t>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [&client, i] {
      auto ctx = core::Context::Background();
      auto got = i % 2 == 0 ? client->GetAreaNodesByOrg(ctx, "57") : client->GetConnectionNodesByOrg(ctx, "57");
      return got ? got->size() : 0;
    }));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(runs[static_cast<std::size_t>(i)].get(), i % 2 == 0 ? 2u : 1u);
  }
}

// Records what the logging wrapper reports.
class RecordingLogger : public backend::APILogger {
 public:
  core::Status LogRequest(core::Context&, const backend::CorrelationID&, std::string_view backend,
                          std::string_view api_name, const backend::HTTPRequest&, std::string_view) override {
    std::lock_guard lock(mu_);
    requests_.push_back(std::string(backend) + " " + std::string(api_name));
    return {};
  }
  core::Status LogResponse(core::Context&, const backend::CorrelationID&, int status, const backend::Headers&,
                           std::string_view, core::Duration, const core::Error*) override {
    std::lock_guard lock(mu_);
    statuses_.push_back(status);
    return {};
  }
  core::Status SetParseResult(core::Context&, const backend::CorrelationID&, bool,
                              const std::vector<backend::ParseEntry>&,
                              const std::vector<backend::ParseEntry>&) override {
    return {};
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<int> Statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }

 private:
  mutable std::mutex mu_;  // guards requests_ and statuses_
  std::vector<std::string> requests_;
  std::vector<int> statuses_;
};

TEST_F(ClientTest, APILoggerRecordsEachCallOnceAndCanBeRemoved) {
  serveSamples();
  auto client = NewClient(settings(peer_.BaseURL()));
  RecordingLogger first;
  RecordingLogger second;
  client->SetAPILogger(&first);
  client->SetAPILogger(&second);  // replaces, never stacks
  ASSERT_TRUE(client->HealthCheck(ctx_));
  ASSERT_TRUE(client->GetOrganizations(ctx_));
  EXPECT_TRUE(first.Requests().empty());
  EXPECT_EQ(second.Requests(), (std::vector<std::string>{"cesar2 dpwholesale_user", "cesar2 dpwholesale_org"}));
  EXPECT_EQ(second.Statuses(), (std::vector<int>{200, 200}));

  client->SetAPILogger(nullptr);
  ASSERT_TRUE(client->HealthCheck(ctx_));
  EXPECT_EQ(second.Requests().size(), 2u);
  EXPECT_EQ(peer_.Requests().size(), 3u);
}

TEST(ClientOptionsTest, TimeOutsOfEachConstructor) {
  config::CESAR2Config cfg;
  cfg.Timeout = 45s;
  cfg.BulkTimeout = 30min;
  const auto plain = clientOptions(cfg);
  EXPECT_EQ(plain.timeout, 45s);
  EXPECT_EQ(plain.response_header_timeout, 30s);
  EXPECT_EQ(plain.connect_timeout, 10s);
  EXPECT_EQ(plain.keepalive, 30s);
  EXPECT_EQ(plain.max_idle_connections, 10);
  EXPECT_EQ(plain.idle_connection_timeout, 90s);
  EXPECT_EQ(plain.proxy.kind, backend::ProxySetting::Kind::FromEnvironment);
  EXPECT_GT(plain.max_redirects, 0);

  struct Case {
    core::Duration bulk;
    core::Duration overall;
    core::Duration head;
  } cases[] = {
      {30min, 30min, 15min}, {0s, 30min, 15min}, {2h, 2h, 30min}, {61min, 61min, 30min}, {3s, 3s, 1500ms},
  };
  for (const auto& c : cases) {
    cfg.BulkTimeout = c.bulk;
    const auto bulk = bulkClientOptions(cfg);
    EXPECT_EQ(bulk.timeout, c.overall);
    EXPECT_EQ(bulk.response_header_timeout, c.head);
    EXPECT_EQ(bulk.connect_timeout, 10s);
  }
  // Bodies: the ordinary cap (well above a 25 MB answer) and a generous bulk one.
  EXPECT_EQ(plain.max_body_bytes, backend::HTTPClientOptions::kDefaultMaxBodyBytes);
  EXPECT_GT(plain.max_body_bytes, std::uint64_t{25} << 20);
  EXPECT_EQ(bulkClientOptions(cfg).max_body_bytes, std::uint64_t{4} << 30);
}

}  // namespace
}  // namespace korvane::cesar2
