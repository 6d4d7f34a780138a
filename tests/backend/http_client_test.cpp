// The libcurl client against fake peers on loopback: what goes on the wire, error
// statuses, the three time-outs and the caller's context cutting a call short,
// bodies that end early, redirects and where credentials may go, connection reuse
// and the proxy policy.
#include "internal/backend/http_client.hpp"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_peer.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/poll.hpp"

namespace korvane::backend {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

// Opened at the end of every test so the fake peer can stop; also tells a test
// that the peer reached a point (sent the head, say).
using testsupport::Gate;

// GoogleTest builds a new fixture object for each test, so no response, gate or recorded request
// carries over. Clients are locals of the test bodies and are therefore gone before TearDown()
// opens the gate and before the peer is destroyed.
class HTTPClientTest : public ::testing::Test {
 protected:
  // Runs while the members still exist, so a handler parked in Wait() is released before peer_
  // goes away. No test body opens gate_, which means a response waiting on it stays unfinished for
  // the whole of the client's call.
  void TearDown() override { gate_->Open(); }

  // Leaves the method at its default, which GetWithBasicAuthAndNoBody pins down as GET. The path
  // is appended as it is and so has to begin with a slash.
  HTTPRequest get(const std::string& path) {
    HTTPRequest req;
    req.url = peer_.BaseURL() + path;
    return req;
  }

  // A 200 whose head goes out at once and whose body waits for the gate after the
  // first half.
  FakeResponse slowBody(std::shared_ptr<Gate> head_sent = std::make_shared<Gate>()) {
    // The two writes of 1000 bytes below add up to these 2000, so only a client that stays until
    // the gate opens can see the whole body.
    FakeResponse r;
    r.body = std::string(2000, 'b');
    r.headers = {{"X-Kind", "slow"}};
    // Both gates are captured as shared pointers by value: the peer's thread may still be running
    // this closure when the test's own locals are gone.
    r.stream = [gate = gate_, head_sent](const FakeResponse::Writer& write) {
      // A refused write means the client has left. Going on to the wait would park the peer's
      // thread for a reader that no longer exists.
      if (!write(std::string(1000, 'b'))) return false;
      head_sent->Open();  // the head is out
      gate->Wait();
      return write(std::string(1000, 'b'));
    };
    return r;
  }

  FakePeer peer_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  core::Context ctx_ = core::Context::Background();
};

TEST_F(HTTPClientTest, SendsExactlyWhatWasAsked) {
  peer_.On("POST", "/soap", FakeResponse{200, "<ok/>", "text/xml", {{"X-Reply", "1"}, {"Set-Cookie", "a=1"}}});
  HTTPClient client({});
  HTTPRequest req = get("/soap");
  req.method = "POST";
  req.body = std::string(20 * 1024, 'x');  // large enough for libcurl to want 100-continue
  req.headers.Set("Content-Type", "text/xml; charset=utf-8");
  req.headers.Set("SOAPAction", "commonService");
  req.credentials = Credentials::Bearer("tok");

  auto resp = client.Do(ctx_, req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "<ok/>");
  // Asked for in lower case although the peer sent "X-Reply": header lookup must ignore case.
  EXPECT_EQ(resp->headers.Get("x-reply"), "1");
  EXPECT_EQ(resp->headers.Get("Content-Type"), "text/xml");
  EXPECT_GT(resp->head_elapsed, 0ns);

  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, *req.body);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(sent[0].Header("SOAPAction"), "commonService");
  EXPECT_EQ(sent[0].headers.count("Expect"), 0u);
  EXPECT_EQ(sent[0].headers.count("Accept"), 0u);
}

TEST_F(HTTPClientTest, GetWithBasicAuthAndNoBody) {
  peer_.On("GET", "/dpwholesale/user", FakeResponse{200, R"({"id":1})"});
  HTTPClient client({});
  HTTPRequest req = get("/dpwholesale/user");
  req.headers.Set("Accept", "application/json");
  req.credentials = Credentials::Basic("user", "secret");
  auto resp = client.Do(ctx_, req);
  ASSERT_TRUE(resp) << resp.error().Message();
  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The Basic scheme sends name, colon and password in Base64. The expected text is written out so
  // that the check doesn't depend on the client's own encoder.
  EXPECT_EQ(sent[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(sent[0].Header("Accept"), "application/json");
  EXPECT_EQ(sent[0].headers.count("Content-Type"), 0u);
}

// An HTTP status, even 4xx or 5xx, comes back as a value with its body; a failed result is kept
// for calls that got no complete response. Callers therefore have to look at the status
// themselves.
TEST_F(HTTPClientTest, ErrorStatusesAreResponses) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{401, ""}, {403, "denied"}, {404, "<html>nope</html>"}, {500, "boom"}, {503, "later"}};
  HTTPClient client({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Registering "/x" again replaces the answer of the round before, so one client can go through
    // all statuses.
    peer_.On("GET", "/x", FakeResponse{c.status, c.body, "text/plain"});
    auto resp = client.Do(ctx_, get("/x"));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);
  }
}

TEST_F(HTTPClientTest, SlowHeadersHitTheResponseHeaderTimeout) {
  // The handler blocks before it returns a response, so not even the status line leaves the peer.
  // This is what separates the case from slowBody(), where the head is sent and the body hangs.
  peer_.On("GET", "/slow", [gate = gate_](const RecordedRequest&) {
    gate->Wait();
    return FakeResponse{200, "late"};
  });
  HTTPClientOptions options;
  options.response_header_timeout = 150ms;
  HTTPClient client(options);
  auto resp = client.Do(ctx_, get("/slow"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kTimeout));
  // BodyReadFailure() gives a pointer only when the head had arrived. Here there is no status to
  // report, so it must be null.
  EXPECT_EQ(BodyReadFailure(resp.error()), nullptr);
  EXPECT_EQ(resp.error().Message(), "GET \"" + peer_.BaseURL() + "/slow\": timeout awaiting response headers");
}

TEST_F(HTTPClientTest, ContextEndsACallMidBody) {
  struct Case {
    const char* name;
    bool cancel;  // else: the context's deadline passes
    const core::ErrorCode* want;
  };
  const Case cases[] = {{"deadline", false, &core::kDeadlineExceeded}, {"cancel", true, &core::kCanceled}};
  HTTPClient client({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gate for each round: the deadline round also opens its gate, and that must not count
    // as the head of the cancel round.
    auto head_sent = std::make_shared<Gate>();
    peer_.On("GET", "/body", slowBody(head_sent));
    // The 300 ms have to be long enough for the head and the first half of the body to arrive; a
    // deadline passing earlier would leave no partial response for the checks below.
    auto ctx = c.cancel ? ctx_.WithCancel() : ctx_.WithTimeout(300ms);
    // Declared after ctx and head_sent, so its destructor joins the thread before the two objects
    // it refers to are destroyed. In the deadline round it stays empty and there is nothing to
    // join.
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([&] {
        // Cancelling before the head is out would test another failure, one without a status, so
        // the thread waits until the first half has been written.
        head_sent->Wait();
        ctx.Cancel();
      });
    }
    auto resp = client.Do(ctx, get("/body"));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(*c.want)) << resp.error().Message();
    const auto* partial = BodyReadFailure(resp.error());
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->status, 200);
    EXPECT_EQ(partial->headers.Get("X-Kind"), "slow");
    EXPECT_NE(resp.error().Message().find(": read response body: "), std::string::npos);
  }
}

TEST_F(HTTPClientTest, WholeCallTimeoutCoversTheBody) {
  peer_.On("GET", "/body", slowBody());
  HTTPClientOptions options;
  // The head arrives at once, which satisfies the header time-out, and the second half waits for
  // TearDown(). Only this limit can end the call.
  options.timeout = 300ms;
  HTTPClient client(options);
  auto resp = client.Do(ctx_, get("/body"));
  ASSERT_FALSE(resp);
  // The client's own limits report kTimeout, while a deadline on the caller's context reports
  // core::kDeadlineExceeded, as in ContextEndsACallMidBody.
  EXPECT_TRUE(resp.error().Is(kTimeout));
  ASSERT_NE(BodyReadFailure(resp.error()), nullptr);
  EXPECT_EQ(BodyReadFailure(resp.error())->status, 200);
}

TEST_F(HTTPClientTest, CutOffBodyIsAnError) {
  FakeResponse cut;
  cut.body = std::string(5000, 'c');
  // Sends 100 of the 5000 bytes and then returns false, which makes the peer break off. The client
  // must not pass the short body on as a complete one.
  cut.stream = [](const FakeResponse::Writer& write) {
    write(std::string(100, 'c'));
    return false;
  };
  peer_.On("GET", "/cut", cut);
  HTTPClient client({});
  auto resp = client.Do(ctx_, get("/cut"));
  ASSERT_FALSE(resp);
  EXPECT_FALSE(resp.error().Is(kTimeout));
  ASSERT_NE(BodyReadFailure(resp.error()), nullptr);
  EXPECT_EQ(BodyReadFailure(resp.error())->status, 200);

  // The broken connection is not reused: the next call works.
  peer_.On("GET", "/fine", FakeResponse{200, "ok"});
  auto next = client.Do(ctx_, get("/fine"));
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->body, "ok");
}

TEST_F(HTTPClientTest, RedirectsAndWhereCredentialsGo) {
  // Both peers listen on loopback and differ only in their port, so "another host" in the case
  // names means another host and port pair.
  FakePeer other;
  other.On("GET", "/landing", FakeResponse{200, "landed"});
  peer_.On("GET", "/here", FakeResponse{200, "same host"});
  peer_.On("GET", "/away", FakeResponse{302, "", "text/plain", {{"Location", other.BaseURL() + "/landing"}}});
  peer_.On("GET", "/stay", FakeResponse{301, "", "text/plain", {{"Location", "/here"}}});

  struct Case {
    const char* name;
    std::string path;
    Credentials credentials;
    int max_redirects;
    int want_status;
    std::string want_body;
  };
  // "/away" leads to the other peer, while "/stay" has a relative Location that resolves to
  // "/here" on the same one. With max_redirects at 0 the 302 itself is the result and not an
  // error, unlike a positive limit that is used up.
  const Case cases[] = {
      {"basic to another host", "/away", Credentials::Basic("u", "p"), 10, 200, "landed"},
      {"bearer to another host", "/away", Credentials::Bearer("t"), 10, 200, "landed"},
      {"same host keeps credentials", "/stay", Credentials::Basic("u", "p"), 10, 200, "same host"},
      {"not followed", "/away", Credentials::Basic("u", "p"), 0, 302, ""},
  };
  HTTPRequest base = get("/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearRequests();
    other.ClearRequests();
    HTTPClientOptions options;
    options.max_redirects = c.max_redirects;
    HTTPClient client(options);
    HTTPRequest req = get(c.path);
    req.credentials = c.credentials;
    req.headers.Set("Cookie", "session=1");
    auto resp = client.Do(ctx_, req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status, c.want_status);
    EXPECT_EQ(resp->body, c.want_body);
    // For "/stay" this covers two requests, "/stay" and "/here", and both must carry the
    // credentials.
    for (const auto& r : peer_.Requests()) {
      EXPECT_FALSE(r.Header("Authorization").empty()) << r.path;
    }
    // The cookie was set as an ordinary header, yet it has to be dropped at the other host just
    // like the credentials. The loop checks nothing when no request arrived, hence the count after
    // it.
    for (const auto& r : other.Requests()) {
      EXPECT_EQ(r.Header("Authorization"), "") << r.path;
      EXPECT_EQ(r.Header("Cookie"), "") << r.path;
    }
    EXPECT_EQ(other.Requests().size(), c.want_body == "landed" ? 1u : 0u);
  }
}

TEST_F(HTTPClientTest, RedirectLoopStops) {
  peer_.On("GET", "/loop", FakeResponse{302, "", "text/plain", {{"Location", "/loop"}}});
  HTTPClientOptions options;
  options.max_redirects = 3;
  HTTPClient client(options);
  auto resp = client.Do(ctx_, get("/loop"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().Message().find("stopped after 3 redirects"), std::string::npos);
  // The first request plus three followed redirects make four. The fourth 302 would need a further
  // hop, and that is where the call fails.
  EXPECT_EQ(peer_.Requests().size(), 4u);
}

TEST_F(HTTPClientTest, ConnectionsAreReusedAcrossCallsAndThreads) {
  peer_.On("GET", "/r", FakeResponse{200, "r"});
  HTTPClient client({});
  ASSERT_TRUE(client.Do(ctx_, get("/r")));
  // The calls run one after another, never side by side: two at the same time would need two
  // connections and the port comparison would fail. The join below keeps that order.
  std::jthread other([&] {
    core::Context ctx = core::Context::Background();
    // A failed ASSERT here leaves only the lambda, not the test. The request count checked later
    // still notices a call that never arrived.
    ASSERT_TRUE(client.Do(ctx, get("/r")));
  });
  other.join();
  ASSERT_TRUE(client.Do(ctx_, get("/r")));
  const auto sent = peer_.Requests();
  ASSERT_EQ(sent.size(), 3u);
  // The remote port is the client's end of the connection as the peer sees it, so equal ports mean
  // the same TCP connection.
  EXPECT_EQ(sent[0].remote_port, sent[1].remote_port);
  EXPECT_EQ(sent[1].remote_port, sent[2].remote_port);

  client.CloseIdleConnections();
  ASSERT_TRUE(client.Do(ctx_, get("/r")));
  EXPECT_NE(peer_.Requests().back().remote_port, sent[0].remote_port);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the pointer and doesn't copy the name, so the name must outlive the object; the callers
  // pass string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because setenv() may replace the storage getenv() points into. If
    // the variable was not set, old_ stays empty and the destructor removes the variable again.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(HTTPClientTest, ProxyPolicyPerClientAndPerCall) {
  // A plain-HTTP proxy sees the absolute URL as the request target.
  FakePeer proxy;
  const std::string target = peer_.BaseURL() + "/p";
  proxy.On("GET", target, FakeResponse{200, "via proxy"});
  peer_.On("GET", "/p", FakeResponse{200, "direct"});
  // libcurl reads the proxy for plain HTTP from the lower-case name only.
  ScopedEnv env("http_proxy", proxy.BaseURL());
  // Together with the upper-case form this replaces whatever the surrounding environment says; an
  // entry there that covers loopback would turn "via proxy" into "direct".
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  struct Case {
    const char* name;
    ProxySetting client;
    std::optional<ProxySetting> call;
    std::string want;
  };
  // The variable is set in every round, so the first case proves that it is ignored and not merely
  // absent. The last one shows that a setting on the request wins over the client's.
  const Case cases[] = {
      {"direct ignores the environment", ProxySetting::Direct(), std::nullopt, "direct"},
      {"environment", ProxySetting::FromEnvironment(), std::nullopt, "via proxy"},
      {"own proxy", ProxySetting::Through(proxy.BaseURL()), std::nullopt, "via proxy"},
      {"call overrides client", ProxySetting::Through(proxy.BaseURL()), ProxySetting::Direct(), "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPClientOptions options;
    options.proxy = c.client;
    HTTPClient client(options);
    HTTPRequest req = get("/p");
    req.proxy = c.call;
    auto resp = client.Do(ctx_, req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->body, c.want);
  }
}

TEST_F(HTTPClientTest, FailuresNameTheURLWithoutCredentials) {
  // A port nobody listens on: take one from a peer that is gone.
  std::string dead;
  {
    // The inner scope destroys the peer, which frees its port, so the connection is refused at
    // once and doesn't run into a time-out.
    FakePeer gone;
    dead = "127.0.0.1:" + std::to_string(gone.Port());
  }
  HTTPClient client({});
  HTTPRequest req;
  req.url = "http://user:pw@" + dead + "/x";
  auto resp = client.Do(ctx_, req);
  ASSERT_FALSE(resp);
  EXPECT_FALSE(resp.error().Is(kTimeout));
  EXPECT_TRUE(resp.error().Message().starts_with("GET \"http://" + dead + "/x\": ")) << resp.error().Message();
  // Searches the whole message, so the password must not turn up in the cause after the URL
  // either.
  EXPECT_EQ(resp.error().Message().find("pw"), std::string::npos);
}

TEST_F(HTTPClientTest, HeadersCannotSmuggleLines) {
  HTTPClient client({});
  HTTPRequest req = get("/x");
  // Written out as it stands, the value would end its header line and begin a second one. The call
  // must fail before anything is sent, which the empty request list proves.
  req.headers.Set("X-Evil", "a\r\nInjected: 1");
  auto resp = client.Do(ctx_, req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(peer_.Requests().empty());
}

// A body that never ends: the head announces `announced` bytes and pieces follow
// every few milliseconds until the client leaves or the test ends.
FakeResponse endlessBody(std::shared_ptr<std::atomic<bool>> stop, std::size_t announced, std::size_t piece_size = 4096,
                         std::chrono::milliseconds pace = 2ms) {
  FakeResponse r;
  // Sets the announced length apart from what is really sent, so a test can promise far more than
  // it ever writes.
  r.announced_length = announced;
  r.stream = [stop, piece_size, pace](const FakeResponse::Writer& write) {
    const std::string piece(piece_size, 'e');
    // The flag is looked at between pieces, so after a stop the body ends once the current write
    // and pause are over.
    while (!stop->load()) {
      if (!write(piece)) return false;
      if (pace > 0ms) std::this_thread::sleep_for(pace);  // pacing of the fake body, not a wait for a condition
    }
    return false;
  };
  return r;
}

class TransportLimitsTest : public HTTPClientTest {
 protected:
  void TearDown() override {
    // Has to come before the base class opens the gate and the peer is destroyed: a body that is
    // still streaming stops only through this flag or when its client leaves.
    stop_->store(true);
    HTTPClientTest::TearDown();
  }
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(TransportLimitsTest, HeadOnlyCallEndsAtTheHeadOfAnEndlessBody) {
  // The shift gives 1,099,511,627,776 announced bytes, far more than could be read within the wait
  // below.
  peer_.On("GET", "/user", endlessBody(stop_, std::size_t{1} << 40));
  HTTPClientOptions options;
  options.timeout = 0s;  // nothing but the head-only rule may end the call
  HTTPClient client(options);
  HTTPRequest req = get("/user");
  req.head_only = true;

  std::atomic<bool> done{false};
  // Written by the caller thread and read here only after join(), so it needs no lock. The
  // starting value exists because a result must hold either a response or an error.
  core::Result<HTTPResponse> resp = core::Fail(core::Error("not run"));
  std::jthread caller([&] {
    resp = client.Do(ctx_, req);
    done = true;
  });
  // Waits on the flag and doesn't join straight away: a call that reads on would block the join
  // for good, and the test could not report it.
  const bool returned = testsupport::Eventually([&] { return done.load(); }, 60s);
  stop_->store(true);  // lets a call that reads the body end, so the test can report it
  caller.join();
  ASSERT_TRUE(returned) << "the call read the body";
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->headers.Get("Content-Length"), std::to_string(std::size_t{1} << 40));
  EXPECT_EQ(resp->body, "");

  // The cut connection is not reused.
  peer_.On("GET", "/fine", FakeResponse{200, "ok"});
  auto next = client.Do(ctx_, get("/fine"));
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->body, "ok");
}

TEST_F(TransportLimitsTest, BodyOverTheCapFailsAsABodyReadFailure) {
  struct Case {
    const char* name;
    std::size_t announced;
  };
  // Announced over the cap (refused at the head), and announced under it but
  // sending on past it (refused as the bytes arrive).
  const Case cases[] = {{"announced", 4'000'000'000}, {"arriving", 100'000}};
  HTTPClientOptions options;
  // This is the 65536 that the expected message names.
  options.max_body_bytes = 64 * 1024;
  HTTPClient client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResponse r = endlessBody(stop_, c.announced);
    peer_.On("GET", "/big", r);
    auto resp = client.Do(ctx_, get("/big"));
    ASSERT_FALSE(resp);
    EXPECT_EQ(
        resp.error().Message(),
        "GET \"" + peer_.BaseURL() + "/big\": read response body: response body larger than the limit of 65536 bytes");
    const auto* partial = BodyReadFailure(resp.error());
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->status, 200);
  }
  // A body of exactly the cap is whole.
  peer_.On("GET", "/exact", FakeResponse{200, std::string(64 * 1024, 'x')});
  // The limit itself is still allowed: 65536 bytes pass, and only a larger body is refused.
  auto exact = client.Do(ctx_, get("/exact"));
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->body.size(), 64u * 1024);
}

// libcurl is C code, and a C++ exception must not travel through its frames. The client has to
// catch it inside the callback and turn it into the error of the call.
TEST_F(TransportLimitsTest, ExceptionInACallbackFailsTheCallNotTheProcess) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string want;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory while reading the response"},
      {"other", [] { throw std::runtime_error("progress broke"); }, "failed to read response: progress broke"},
  };
  HTTPClient client({});
  peer_.On("GET", "/x", FakeResponse{200, std::string(10000, 'x')});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest req = get("/x");
    req.on_body_progress = [&](std::uint64_t) { c.raise(); };
    auto resp = client.Do(ctx_, req);
    ASSERT_FALSE(resp);
    // std::bad_alloc gets a fixed text, while other exceptions add their what() after "failed to
    // read response: ".
    EXPECT_EQ(resp.error().Message(), "GET \"" + peer_.BaseURL() + "/x\": read response body: " + c.want);
    ASSERT_NE(BodyReadFailure(resp.error()), nullptr);
  }
  // The same client must still work after two broken calls. This request is a new one without the
  // throwing progress callback.
  auto next = client.Do(ctx_, get("/x"));
  ASSERT_TRUE(next) << next.error().Message();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// How much address space the process holds now, from /proc/self/statm.
std::uint64_t addressSpaceBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != nullptr) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  // The first field of statm counts pages, so 1,000 pages of 4,096 bytes give 4,096,000. If it
  // can't be read the result is 0.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A bulk-sized cap lets a 4 GB announcement through; under a memory limit well
// below the announced size, the client must neither abort on the announcement nor
// on the body growing past what memory allows. The call runs in a child process
// with RLIMIT_AS set: the child's exit status tells a clean failure (0) from an
// abort.
TEST_F(TransportLimitsTest, LargeAnnouncementUnderAMemoryLimit) {
  // Pieces of 1 MiB without a pause let the body reach the memory limit quickly; about 384 of them
  // equal the headroom granted below.
  peer_.On("GET", "/huge", endlessBody(stop_, 4'000'000'000, std::size_t{1} << 20, 0ms));
  const std::string url = peer_.BaseURL() + "/huge";
  // RLIMIT_AS counts all mapped address space, so the limit is what the process holds already plus
  // 384 MiB (402,653,184 bytes), far below the announced 4,000,000,000.
  const std::uint64_t limit = addressSpaceBytes() + (std::uint64_t{384} << 20);
  // Only the calling thread exists in the child. The peer's threads go on in the parent and serve
  // the child from there.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    rlimit rl{limit, limit};
    // _exit() skips destructors and exit handlers, so the child doesn't act on its copies of the
    // parent's peer and test state. Status 3 means the limit could not be set, 4 that the call
    // ended in any way other than a body failure.
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    HTTPClientOptions options;
    // 8 GiB lies above the announced size, so the body cap can't be what ends the call.
    options.max_body_bytes = std::uint64_t{8} << 30;
    options.timeout = 120s;
    HTTPClient client(options);
    HTTPRequest req;
    req.url = url;
    core::Context ctx = core::Context::Background();
    auto resp = client.Do(ctx, req);
    // The endless body outgrows the limit: a clean failure while reading it
    // (whichever allocation, ours or libcurl's, is the one that fails).
    _exit(!resp && BodyReadFailure(resp.error()) != nullptr ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  stop_->store(true);
  // An abort in the child shows up as a signal and not as an exit status, so this check comes
  // before the status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace korvane::backend
