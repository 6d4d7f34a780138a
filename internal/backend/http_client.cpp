// The libcurl transfer behind HTTPClient.
//
// Each call drives its transfer through a multi handle of its own with
// curl_multi_poll, rather than curl_easy_perform, for two reasons: the loop can
// stop the transfer the moment the caller's context is cancelled (the cancel
// callback wakes the poll) or a deadline passes, and it can enforce the
// response-header time-out, which libcurl has no option for: the progress callback
// notes when the request has gone out, the header callback when the head is
// complete, and the loop compares the two against the limit.
//
// Redirects are followed here, not by libcurl, so that the decision whether
// credentials may go to the next hop is ours and visible in one place.
//
// No exception may unwind through libcurl (it is C, and its state would be left
// half-changed): each callback catches what its work throws (memory running out
// while a body grows, a caller's progress function), notes it in the exchange and
// returns the value that makes libcurl abort the transfer.

#include "internal/backend/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "internal/backend/url_credentials.hpp"
#include "internal/core/text.hpp"

namespace korvane::backend {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

long toMillis(core::Duration d) { return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count()); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Scheme, host and port of a URL, lower-cased; empty when it cannot be read.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(u.get(), which, &out, flags) == CURLUE_OK && out != nullptr) {
      value = out;
    }
    curl_free(out);
    return value;
  };
  return core::ToLowerASCII(part(CURLUPART_SCHEME, 0) + "://" + part(CURLUPART_HOST, 0) + ":" +
                            part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

// What one hop of a call collects; the callbacks write into it.
struct Exchange {
  CURL* easy = nullptr;
  const HTTPRequest* request = nullptr;

  int status = 0;
  Headers headers;
  std::string body;
  bool head_done = false;
  Clock::time_point head_at;

  // The request is out once the connection stands and the body (if any) is sent.
  curl_off_t upload_size = 0;
  bool sent = false;
  Clock::time_point sent_at;

  std::uint64_t max_body = 0;
  // Why a callback stopped the transfer, when it did.
  std::optional<core::Error> failure;
  // A head-only request whose head is complete: the transfer was stopped on purpose.
  bool stopped_after_head = false;
};

// Room for the body up front when the head announces its length, so that a body
// of a few megabytes is not grown by doubling. The announcement is the peer's
// word and not memory we have: only a modest amount is reserved on it, and past
// that the buffer grows as the bytes actually arrive.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{16} << 20;

core::Error bodyTooLarge(std::uint64_t limit) {
  return core::Errorf("response body larger than the limit of {} bytes", limit);
}

// False when the announced length is over the cap (the failure is noted).
bool reserveBody(Exchange& ex) {
  if (ex.request->head_only) {
    return true;  // the body is not read
  }
  const std::string length = ex.headers.Get("Content-Length");
  if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos) {
    return true;
  }
  const std::uint64_t announced = std::stoull(length);
  if (announced > ex.max_body) {
    ex.failure = bodyTooLarge(ex.max_body);
    return false;
  }
  if (announced > ex.body.capacity()) {
    ex.body.reserve(static_cast<std::size_t>(std::min(announced, kMaxBodyReserve)));
  }
  return true;
}

// What an exception escaping a callback's work fails the call with.
core::Error callbackFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return core::Error("out of memory while reading the response");
  } catch (const std::exception& e) {
    return core::Errorf("failed to read response: {}", e.what());
  } catch (...) {
    return core::Error("failed to read response");
  }
}

std::size_t headerLine(Exchange& ex, std::string_view line) {
  const std::size_t n = line.size();
  if (line.starts_with("HTTP/")) {
    // A new response head: an interim 1xx answer comes before the real one.
    ex.status = 0;
    ex.headers = Headers();
    ex.head_done = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = line.substr(space + 1, 3);
      int value = 0;
      for (char c : code) {
        if (c < '0' || c > '9') {
          value = 0;
          break;
        }
        value = value * 10 + (c - '0');
      }
      ex.status = value;
    }
    return n;
  }
  if (ex.head_done) {
    return n;  // trailers
  }
  if (line == "\r\n" || line == "\n") {
    if (ex.status >= 200) {
      ex.head_done = true;
      ex.head_at = Clock::now();
      if (!reserveBody(ex)) {
        return 0;
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    ex.headers.Add(trim(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

// Any count other than the one handed in makes libcurl abort the transfer.
std::size_t abortCount(std::size_t n) { return n == 0 ? 1 : 0; }

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  try {
    return headerLine(ex, std::string_view(data, size * count));
  } catch (...) {
    ex.failure = callbackFailure();
    return abortCount(size * count);
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (ex.request->head_only) {
    if (ex.status < 400) {
      ex.stopped_after_head = true;
      return abortCount(n);
    }
    if (ex.body.size() + n >= kHeadOnlyErrorBodyBytes) {
      n = kHeadOnlyErrorBodyBytes - ex.body.size();
      ex.stopped_after_head = true;
    }
  }
  if (n > ex.max_body - std::min<std::uint64_t>(ex.max_body, ex.body.size())) {
    ex.failure = bodyTooLarge(ex.max_body);
    return abortCount(n);
  }
  try {
    ex.body.append(data, n);
    if (ex.request->on_body_progress) {
      ex.request->on_body_progress(ex.body.size());
    }
  } catch (...) {
    ex.failure = callbackFailure();
    return abortCount(size * count);
  }
  return ex.stopped_after_head ? abortCount(size * count) : n;
}

int onProgress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
               curl_off_t ulnow) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  if (!ex.sent) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer > 0 && ulnow >= ex.upload_size) {
      ex.sent = true;
      ex.sent_at = Clock::now();
    }
  }
  return 0;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct HTTPClient::Handle {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  Clock::time_point last_used;
};

namespace {

// The hop to send: what the caller asked for, then changed by redirects.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  Credentials credentials;
};

class Call {
 public:
  Call(const HTTPClientOptions& options, core::Context& ctx, const HTTPRequest& req, CURLM* multi, CURL* easy)
      : options_(options), ctx_(ctx), req_(req), multi_(multi), easy_(easy) {}

  core::Result<HTTPResponse> Run() {
    start_ = Clock::now();
    if (options_.timeout > core::Duration::zero()) {
      call_deadline_ = start_ + options_.timeout;
    }
    Hop hop{req_.method, req_.url, req_.headers, req_.body, req_.credentials};
    const std::string first_origin = originOf(req_.url);
    auto registration = ctx_.OnCancel([this] {
      cancelled_.store(true);
      curl_multi_wakeup(multi_);
    });
    for (int redirects = 0;; ++redirects) {
      auto response = send(hop);
      if (!response) {
        return response;
      }
      if (options_.max_redirects <= 0 || !isRedirect(response->status)) {
        return response;
      }
      char* location = nullptr;
      curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr || *location == '\0') {
        return response;
      }
      if (redirects >= options_.max_redirects) {
        return core::Fail(core::Errorf("{} {}: stopped after {} redirects", hop.method,
                                       core::Quote(StripURLCredentials(hop.url)), options_.max_redirects));
      }
      const std::string next(location);
      if (originOf(next) != first_origin) {
        hop.credentials = Credentials{};
        for (const char* name : {"Authorization", "Cookie", "Cookie2", "WWW-Authenticate"}) {
          hop.headers.Del(name);
        }
      }
      const int status = response->status;
      if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
        if (hop.method != "HEAD") {
          hop.method = "GET";
        }
        hop.body.reset();
        hop.headers.Del("Content-Type");
        hop.headers.Del("Content-Length");
      }
      hop.url = next;
    }
  }

 private:
  core::Error fail(const Hop& hop, core::Error cause, const Exchange& ex) {
    const std::string prefix = fmt::format("{} {}", hop.method, core::Quote(StripURLCredentials(hop.url)));
    // A callback's failure once the status line is in is one of reading the
    // response, whether or not the rest of the head was complete.
    if (ex.head_done || (ex.failure && ex.status > 0)) {
      auto partial = std::make_shared<PartialResponse>();
      partial->status = ex.status;
      partial->headers = ex.headers;
      partial->head_elapsed = ex.head_at - start_;
      return core::Error::Wrapping(cause, fmt::format("{}: read response body: {}", prefix, cause.Message()))
          .WithDetail(std::move(partial));
    }
    return core::Error::Wrapping(cause, fmt::format("{}: {}", prefix, cause.Message()));
  }

  // Why the loop must stop now, if it must.
  std::optional<core::Error> stopReason(const Exchange& ex, Clock::time_point now) const {
    if (cancelled_.load() || ctx_.Done()) {
      if (auto err = ctx_.Err()) {
        return err;
      }
    }
    if (call_deadline_ && now >= *call_deadline_) {
      return core::Error(
          kTimeout, ex.head_done ? "timeout exceeded while reading body" : "timeout exceeded while awaiting headers");
    }
    if (!ex.head_done && ex.sent && options_.response_header_timeout > core::Duration::zero() &&
        now - ex.sent_at >= options_.response_header_timeout) {
      return core::Error(kTimeout, "timeout awaiting response headers");
    }
    return std::nullopt;
  }

  // How long the loop may wait in poll before something is due.
  int pollMillis(const Exchange& ex, Clock::time_point now) const {
    Clock::time_point due = now + 1s;
    if (call_deadline_) due = std::min(due, *call_deadline_);
    if (auto d = ctx_.Deadline()) due = std::min(due, *d);
    if (!ex.head_done && ex.sent && options_.response_header_timeout > core::Duration::zero()) {
      due = std::min(due, ex.sent_at + options_.response_header_timeout);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
  }

  core::Result<HTTPResponse> send(const Hop& hop) {
    Exchange ex;
    ex.easy = easy_;
    ex.request = &req_;
    ex.upload_size = hop.body ? static_cast<curl_off_t>(hop.body->size()) : 0;
    ex.max_body = options_.max_body_bytes;

    SlistPtr header_list;
    SlistPtr resolve_list;
    if (auto st = configure(hop, ex, header_list, resolve_list); !st) {
      return core::Fail(fail(hop, st.error(), ex));
    }
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf);

    if (auto early = stopReason(ex, Clock::now())) {
      return core::Fail(fail(hop, *early, ex));
    }
    curl_multi_add_handle(multi_, easy_);
    std::optional<core::Error> stopped;
    int running = 0;
    curl_multi_perform(multi_, &running);
    while (running > 0) {
      if (req_.head_only && ex.head_done && ex.status < 400) {
        ex.stopped_after_head = true;
        break;
      }
      const auto now = Clock::now();
      if ((stopped = stopReason(ex, now))) {
        break;
      }
      curl_multi_poll(multi_, nullptr, 0, pollMillis(ex, now), nullptr);
      curl_multi_perform(multi_, &running);
    }
    CURLcode result = CURLE_OK;
    if (!stopped) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          result = msg->data.result;
        }
      }
    }
    // Removing an unfinished transfer closes its connection; a finished one goes
    // back to the multi handle's cache for the next call.
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);

    if (stopped) {
      return core::Fail(fail(hop, *stopped, ex));
    }
    if (ex.failure) {
      return core::Fail(fail(hop, *ex.failure, ex));
    }
    if (ex.stopped_after_head && ex.head_done) {
      result = CURLE_OK;
    }
    if (result != CURLE_OK) {
      std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
      text = StripURLCredentials(text);
      core::Error cause =
          result == CURLE_OPERATION_TIMEDOUT ? core::Error(kTimeout, std::move(text)) : core::Error(std::move(text));
      return core::Fail(fail(hop, std::move(cause), ex));
    }

    HTTPResponse resp;
    resp.status = ex.status;
    resp.headers = std::move(ex.headers);
    resp.body = std::move(ex.body);
    resp.url = StripURLCredentials(hop.url);
    resp.head_elapsed = (ex.head_done ? ex.head_at : Clock::now()) - start_;
    if (resp.status == 0) {
      long code = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      resp.status = static_cast<int>(code);
    }
    return resp;
  }

  // Sets every option of the handle for one hop. The checks that can refuse the hop
  // run before the handle is reset.
  core::Status configure(const Hop& hop, Exchange& ex, SlistPtr& header_list, SlistPtr& resolve_list) {
    if (hop.method.empty() || hop.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
      return core::Fail(core::Errorf("invalid method {}", core::Quote(hop.method)));
    }
    auto pinned = pinnedTarget(hop);
    if (!pinned) {
      return core::Fail(std::move(pinned.error()));
    }
    // Reset keeps the live connections, DNS and TLS session caches; only the
    // options of the previous call go.
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (*pinned) {
      if (auto st = pinAddress(**pinned, resolve_list); !st) {
        return st;
      }
    }
    setConnectionOptions();
    setProxy();
    setMethodAndBody(hop);
    setCredentials(hop);
    if (auto st = setHeaders(hop, header_list); !st) {
      return st;
    }
    setCallbacks(ex);
    return {};
  }

  // The address the caller's check vetted for this hop, when it names one.
  core::Result<std::optional<HopTarget>> pinnedTarget(const Hop& hop) const {
    std::optional<HopTarget> pinned;
    if (req_.check_hop) {
      auto target = req_.check_hop(hop.url);
      if (!target) {
        return core::Fail(std::move(target.error()));
      }
      if (!target->address.empty()) {
        pinned = std::move(*target);
      }
    }
    return pinned;
  }

  // The resolver's answer for this host and port is replaced by the vetted
  // address, so a second lookup cannot lead the connection elsewhere. "+" lets
  // the entry age out of the handle's DNS cache like a looked-up one, so a
  // handle that serves many hosts does not collect them for ever.
  core::Status pinAddress(const HopTarget& pinned, SlistPtr& resolve_list) {
    const bool v6 = pinned.address.find(':') != std::string::npos;
    const std::string address = v6 ? "[" + pinned.address + "]" : pinned.address;
    const std::string entry = fmt::format("+{}:{}:{}", pinned.host, pinned.port, address);
    resolve_list.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!resolve_list) {
      return core::Fail(core::Error("out of memory"));
    }
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list.get());
    return {};
  }

  void setConnectionOptions() {
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, toMillis(options_.connect_timeout)));
    curl_easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(options_.idle_connection_timeout).count()));
    if (options_.keepalive > core::Duration::zero()) {
      const long secs =
          std::max(1L, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(options_.keepalive).count()));
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, secs);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, secs);
    }
  }

  void setProxy() {
    const ProxySetting& proxy = req_.proxy ? *req_.proxy : options_.proxy;
    switch (proxy.kind) {
      case ProxySetting::Kind::Direct:
        // An empty proxy also stops libcurl from reading the environment.
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        break;
      case ProxySetting::Kind::URL: curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.url.c_str()); break;
      case ProxySetting::Kind::FromEnvironment: break;
    }
  }

  void setMethodAndBody(const Hop& hop) {
    CURL* e = easy_;
    if (hop.method == "GET" && !hop.body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (hop.method != "POST") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      }
      if (hop.body || hop.method == "POST") {
        const std::string& body = hop.body ? *hop.body : empty_;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      }
    }
  }

  void setCredentials(const Hop& hop) {
    CURL* e = easy_;
    switch (hop.credentials.kind) {
      case Credentials::Kind::Basic:
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, hop.credentials.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, hop.credentials.password.c_str());
        break;
      case Credentials::Kind::Bearer:
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
        curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, hop.credentials.token.c_str());
        break;
      case Credentials::Kind::None: break;
    }
  }

  core::Status setHeaders(const Hop& hop, SlistPtr& header_list) {
    // curl_slist_append gives back the head of the list, new only the first time.
    auto append = [&](const std::string& line) -> bool {
      curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
      if (head == nullptr) {
        return false;
      }
      if (head != header_list.get()) {
        header_list.reset(head);
      }
      return true;
    };
    for (const auto& [name, values] : hop.headers) {
      if (name.find_first_of("\r\n:") != std::string::npos) {
        return core::Fail(core::Errorf("invalid header name {}", core::Quote(name)));
      }
      for (const auto& value : values) {
        if (value.find_first_of("\r\n") != std::string::npos) {
          return core::Fail(core::Errorf("invalid value of header {}", name));
        }
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) {
          return core::Fail(core::Error("out of memory"));
        }
      }
    }
    // Nothing the caller did not ask for: no 100-continue wait, no default Accept,
    // no form content type on bodies.
    bool ok = append("Expect:");
    if (!hop.headers.Has("Accept")) ok = ok && append("Accept:");
    if (!hop.headers.Has("Content-Type")) ok = ok && append("Content-Type:");
    if (!ok) {
      return core::Fail(core::Error("out of memory"));
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list.get());
    return {};
  }

  void setCallbacks(Exchange& ex) {
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  const HTTPClientOptions& options_;
  core::Context& ctx_;
  const HTTPRequest& req_;
  CURLM* multi_;
  CURL* easy_;
  Clock::time_point start_;
  std::optional<Clock::time_point> call_deadline_;
  std::atomic<bool> cancelled_{false};
  const std::string empty_;
};

}  // namespace

HTTPClient::HTTPClient(HTTPClientOptions options) : options_(std::move(options)) { initCurlOnce(); }

HTTPClient::~HTTPClient() = default;

std::unique_ptr<HTTPClient::Handle> HTTPClient::take() {
  std::vector<std::unique_ptr<Handle>> stale;
  std::unique_ptr<Handle> handle;
  {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    // Handles idle for longer than the idle time-out hold connections that would
    // not be reused anyway; close them (outside the lock).
    std::erase_if(idle_, [&](std::unique_ptr<Handle>& h) {
      if (now - h->last_used > options_.idle_connection_timeout) {
        stale.push_back(std::move(h));
        return true;
      }
      return false;
    });
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (handle) {
    return handle;
  }
  handle = std::make_unique<Handle>();
  handle->multi.reset(curl_multi_init());
  handle->easy.reset(curl_easy_init());
  if (!handle->multi || !handle->easy) {
    return nullptr;
  }
  // One transfer at a time per handle: a connection or two (a redirect to another
  // host) is all its cache needs.
  curl_multi_setopt(handle->multi.get(), CURLMOPT_MAXCONNECTS, 2L);
  return handle;
}

void HTTPClient::giveBack(std::unique_ptr<Handle> handle) {
  handle->last_used = Clock::now();
  std::unique_ptr<Handle> surplus;
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(handle));
    if (static_cast<int>(idle_.size()) > std::max(0, options_.max_idle_connections)) {
      surplus = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
  }
}

void HTTPClient::CloseIdleConnections() {
  std::vector<std::unique_ptr<Handle>> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(idle_);
  }
}

core::Result<HTTPResponse> HTTPClient::Do(core::Context& ctx, const HTTPRequest& req) {
  auto handle = take();
  if (!handle) {
    return core::Fail(
        core::Errorf("{} {}: cannot create a transfer handle", req.method, core::Quote(StripURLCredentials(req.url))));
  }
  Call call(options_, ctx, req, handle->multi.get(), handle->easy.get());
  auto result = call.Run();
  giveBack(std::move(handle));
  return result;
}

}  // namespace korvane::backend
