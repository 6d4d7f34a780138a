// The CESAR2 client's transport: one routine sends every request and maps error
// statuses, one reads every JSON answer (progress lines, debug copy, decode).
#include "internal/backend/cesar2/client.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/cesar2/progress.hpp"
#include "internal/backend/cesar2/status.hpp"
#include "internal/backend/url_credentials.hpp"
#include "internal/backend/url_parts.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/debug_file.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::cesar2 {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHealthPath = "/dpwholesale/user";
constexpr std::string_view kJSONType = "application/json";
constexpr core::Duration kProgressInterval = 60s;
constexpr core::Duration kMaxBulkHeaderTimeout = 30min;
// Used when the configured bulk time-out is zero.
constexpr core::Duration kDefaultBulkTimeout = 30min;
// A whole organisation's nodes arrive in one answer of hundreds of megabytes; the
// bulk client's cap only stops a runaway body.
constexpr std::uint64_t kMaxBulkBodyBytes = std::uint64_t{4} << 30;
// Redirects are followed as a browser would, up to this many per call.
constexpr int kMaxRedirects = 10;
constexpr std::size_t kPreviewBytes = 500;

// Stamps the backend name on every error built in this file; `cause` keeps the underlying error
// where there is one.
backend::BackendError backendError(std::string_view code, std::string message,
                                   std::optional<core::Error> cause = std::nullopt) {
  return backend::NewBackendError(std::string(kBackendName), code, std::move(message), std::move(cause));
}

// The checks a request's URL must pass before anything is sent: no control
// characters, every "%" followed by two hexadecimal digits, and an absolute http
// or https URL with a host that the transfer's own parser accepts (a base URL of
// "http://bad host" or "://nohost" cannot form a request).
core::Status checkURL(std::string_view url) {
  // Runs over the raw bytes before any parsing, so a control character or broken escape is
  // reported as such and not as a parse failure.
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f) {
      // The URL may carry a user and password, so messages that quote it whole strip them first.
      return core::Fail(
          core::Errorf("invalid control character in URL {}", core::Quote(backend::StripURLCredentials(url))));
    }
    if (c == '%') {
      // The cast matters: isxdigit is undefined for negative values, which a plain char above 0x7f
      // can be.
      auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
      // The length test comes first, so neither index runs past the end. A URL ending in "%41" has
      // i + 2 on its last byte and passes; one ending in "%4" is refused.
      if (i + 2 >= url.size() || !hex(url[i + 1]) || !hex(url[i + 2])) {
        // Quotes the percent sign and at most two bytes after it, fewer at the end of the URL.
        return core::Fail(core::Errorf("invalid URL escape {}",
                                       core::Quote(url.substr(i, std::min<std::size_t>(3, url.size() - i)))));
      }
    }
  }
  auto parts = backend::SplitURL(url);
  if (!parts) {
    return core::Fail(core::Wrapf(parts.error(), "parse {}", core::Quote(backend::StripURLCredentials(url))));
  }
  if (parts->scheme != "http" && parts->scheme != "https") {
    return core::Fail(core::Errorf("unsupported protocol scheme {}", core::Quote(parts->scheme)));
  }
  if (parts->host.empty()) {
    return core::Fail(core::Errorf("no host in URL {}", core::Quote(backend::StripURLCredentials(url))));
  }
  return {};
}

// An organisation id goes into a request path: only decimal digits may, so that
// no value can change the path or query sent with our credentials.
bool isDecimalID(std::string_view id) {
  // The empty test is needed because all_of is true for an empty range. Signs, blanks, slashes and
  // "?" all fail; leading zeros pass and are kept.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The limit counts bytes of the original text and the dots come on top: with a limit of 500, a
// body of 501 bytes yields 503.
std::string truncateString(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  std::string out(text.substr(0, max_bytes));
  out += "...";
  return out;
}

// Settings common to both clients. The whole-call and response-head time-outs are left for the two
// callers to set, since they differ.
backend::HTTPClientOptions baseOptions() {
  backend::HTTPClientOptions o;
  o.connect_timeout = 10s;
  o.keepalive = 30s;
  o.max_idle_connections = 10;
  o.idle_connection_timeout = 90s;
  o.proxy = backend::ProxySetting::FromEnvironment();
  o.max_redirects = kMaxRedirects;
  return o;
}

}  // namespace

backend::HTTPClientOptions clientOptions(const config::CESAR2Config& cfg) {
  auto o = baseOptions();
  o.response_header_timeout = 30s;
  o.timeout = cfg.Timeout;
  return o;
}

backend::HTTPClientOptions bulkClientOptions(const config::CESAR2Config& cfg) {
  auto o = baseOptions();
  // Must be set before the next line, which derives the head's limit from it.
  o.timeout = cfg.BulkTimeout == core::Duration::zero() ? kDefaultBulkTimeout : cfg.BulkTimeout;
  // The head may take half the call, capped at 30 minutes: a zero setting gives 30 minutes in all
  // and 15 for the head, while two hours would give 60 and is held to 30.
  o.response_header_timeout = std::min(o.timeout / 2, kMaxBulkHeaderTimeout);
  o.max_body_bytes = kMaxBulkBodyBytes;
  return o;
}

std::unique_ptr<Client> NewClient(const config::CESAR2Config& cfg) {
  return std::make_unique<Client>(cfg, clientOptions(cfg));
}

std::unique_ptr<Client> NewBulkClient(const config::CESAR2Config& cfg) {
  return std::make_unique<Client>(cfg, bulkClientOptions(cfg));
}

// Initialisation follows the order of declaration in the class, so http_ must stay declared before
// doer_, which takes its pointer.
Client::Client(const config::CESAR2Config& cfg, backend::HTTPClientOptions options)
    : http_(std::make_unique<backend::HTTPClient>(std::move(options))),
      doer_(http_.get()),
      base_url_(cfg.BaseURL),
      username_(cfg.Username),
      password_(cfg.Password) {}

std::string Client::Name() const { return std::string(kBackendName); }

void Client::SetAPILogger(backend::APILogger* logger) {
  if (logger == nullptr) {
    // doer_ is turned back to the plain client before the wrapper is destroyed, so it does not
    // point at a dead object.
    doer_ = http_.get();
    logging_.reset();
    return;
  }
  // Assigning destroys an earlier wrapper while doer_ may still point at it; the next line must
  // follow at once. The new wrapper is built on *http_, not on doer_, which is what keeps wrappers
  // from stacking.
  logging_ = backend::NewLoggingHTTPClient(*http_, *logger, std::string(kBackendName));
  doer_ = logging_.get();
}

void Client::Close() { http_->CloseIdleConnections(); }

core::Status Client::HealthCheck(core::Context& ctx) {
  // The status line decides; the body is closed unread (an error status's first
  // 64 KiB are kept for its message), so an endless or huge one can hold neither
  // the check nor memory.
  auto reply = doRequest(ctx, "GET", kHealthPath, std::nullopt, nullptr, true);
  if (!reply) {
    return core::Fail(reply.error());
  }
  return {};
}

core::Result<models::Order> Client::CreateOrder(core::Context&, const backend::CreateOrderRequest&) {
  return core::Fail(backendError(backend::kCodeBackendError, "create order not yet implemented"));
}

core::Result<models::Order> Client::GetOrder(core::Context&, std::string_view) {
  return core::Fail(backendError(backend::kCodeBackendError, "get order not yet implemented"));
}

core::Result<std::vector<models::Order>> Client::ListOrders(core::Context&, const backend::OrderQuery&) {
  return core::Fail(backendError(backend::kCodeBackendError, "list orders not yet implemented"));
}

core::Status Client::CancelOrder(core::Context&, std::string_view) {
  return core::Fail(backendError(backend::kCodeBackendError, "cancel order not yet implemented"));
}

core::Result<models::Product> Client::GetProductByID(core::Context&, std::string_view) {
  return core::Fail(backendError(backend::kCodeBackendError, "get product by ID not implemented"));
}

// Three outcomes: a whole answer, a head whose body broke off, or no answer at all. Below status
// 400 a broken body still counts as success with body_error set, so a caller that needs the body
// must check that field first.
core::Result<Client::Reply> Client::doRequest(core::Context& ctx, std::string_view method, std::string_view path,
                                              const std::optional<std::string>& body,
                                              std::function<void(std::uint64_t)> on_progress, bool head_only) {
  // Plain concatenation: the path has to bring its own leading slash.
  const std::string url = base_url_ + std::string(path);
  // This form is for logs and error texts only; the request itself uses the full URL.
  const std::string shown_url = backend::StripURLCredentials(url);
  logging::WithField("backend", kBackendName)
      .WithField("method", method)
      .WithField("url", shown_url)
      .Debug("CESAR2 request");

  // Comes after the log line above, so a refused URL still leaves a trace, and before the request
  // is assembled, so nothing is sent for it.
  if (auto st = checkURL(url); !st) {
    return core::Fail(core::Wrap(st.error(), "failed to create request"));
  }
  backend::HTTPRequest req;
  req.method = std::string(method);
  req.url = url;
  req.body = body;
  req.credentials = backend::Credentials::Basic(username_, password_);
  req.headers.Set("Content-Type", std::string(kJSONType));
  req.headers.Set("Accept", std::string(kJSONType));
  req.on_body_progress = std::move(on_progress);
  req.head_only = head_only;

  auto resp = doer_->Do(ctx, req);
  Reply reply;
  if (resp) {
    reply.status = resp->status;
    // Moved rather than copied, since a bulk body can be hundreds of megabytes.
    reply.body = std::move(resp->body);
    reply.head_elapsed = resp->head_elapsed;
  } else if (const auto* partial = backend::BodyReadFailure(resp.error())) {
    // The head did arrive, so its status is kept and judged below like that of a whole answer.
    reply.status = partial->status;
    reply.head_elapsed = partial->head_elapsed;
    reply.body_error = resp.error();
  } else {
    logging::WithField("backend", kBackendName)
        .WithField("url", shown_url)
        .WithField("error", resp.error())
        .Error("CESAR2 request failed");
    // No status exists here, so the transport's error is attached as the cause.
    return core::Fail(backendError(backend::kCodeBackendError, "request failed", resp.error()));
  }

  logging::WithField("backend", kBackendName)
      .WithField("url", shown_url)
      .WithField("status", reply.status)
      .Debug("CESAR2 response");
  // Tested after both paths have met, so a 500 whose body was cut short is reported as a 500 and
  // not as a read failure. The summary receives the body and the read error, either of which may
  // be empty.
  if (reply.status >= 400) {
    return core::Fail(statusError(reply.status, shown_url, summarizeErrorBody(reply.body, reply.body_error)));
  }
  return reply;
}

// Runs one GET and gives `decode` a view into the reply's body. The view dies with this call, so a
// decoder must copy whatever its result keeps.
core::Status Client::getJSON(core::Context& ctx, std::string_view path, const BodyDecoder& decode) {
  DownloadProgress progress{std::string(path), kProgressInterval};
  // Taken before the request because head_elapsed counts from the start of the call: if the head
  // took 40 s, progress starts at call_start + 40 s, not at the moment doRequest returns with the
  // body already read.
  const auto call_start = DownloadProgress::Clock::now();
  // The callback refers to the local progress object, which outlives the request.
  auto reply = doRequest(ctx, "GET", path, std::nullopt, [&progress](std::uint64_t total) { progress.OnBytes(total); });
  if (!reply) {
    return core::Fail(reply.error());
  }
  progress.Start(call_start + reply->head_elapsed);
  // Every way out from here reports a long download.
  struct FinishOnExit {
    // The guard is declared after progress and so is destroyed before it, which keeps this
    // reference valid. A failed request returns earlier, so Finish is not called without Start.
    DownloadProgress& p;
    ~FinishOnExit() { p.Finish(); }
  } finish{progress};

  // Checked before decoding; otherwise a broken transfer would show up as malformed JSON.
  if (reply->body_error) {
    return core::Fail(backendError(backend::kCodeBackendError, "failed to read response", *reply->body_error));
  }
  const std::string& body = reply->body;
  // The level is tested first so that no preview is copied when debug logging is off.
  if (logging::Get().Enabled(logging::Level::Debug)) {
    logging::WithField("backend", kBackendName)
        .WithField("path", path)
        .WithField("bodyLength", body.size())
        .WithField("bodyPreview", truncateString(body, kPreviewBytes))
        .Debug("CESAR2 response body");
  }
  // Called at every log level, with the whole body rather than the preview.
  logging::DebugBackendResponse(kBackendName, path, body);

  // The decoder reports only a status here; fetch captures the decoded value through its lambda.
  if (auto st = decode(body); !st) {
    logging::WithField("backend", kBackendName)
        .WithField("path", path)
        .WithField("body", body)
        .WithField("error", st.error())
        .Error("CESAR2 JSON decode failed");
    return core::Fail(backendError(backend::kCodeBackendError, "failed to decode response", st.error()));
  }
  return {};
}

// The id check must stay ahead of the formatting: "42" is put into the path as it stands, while
// "42/x" or "42?y" would alter the path or query and is refused.
template <typename T>
core::Result<T> Client::fetchForOrg(core::Context& ctx, std::string_view path_format, std::string_view org_id,
                                    core::Result<T> (*decode)(std::string_view)) {
  if (!isDecimalID(org_id)) {
    return core::Fail(
        backendError(backend::kCodeValidationError,
                     fmt::format("invalid organization id {}: decimal digits only", core::Quote(org_id))));
  }
  // The format arrives as a parameter, so fmt can check it only at run time; a malformed one
  // throws when called, not when built.
  return fetch(ctx, fmt::format(fmt::runtime(path_format), org_id), decode);
}

// The fetch methods live beside their mappings; these are the instantiations of
// the per-organisation fetch they share.
template core::Result<std::vector<models::Area>> Client::fetchForOrg(
    core::Context&, std::string_view, std::string_view, core::Result<std::vector<models::Area>> (*)(std::string_view));
// The template's body is visible only in this file, so a fetch method elsewhere that returns
// another record type needs a further instantiation here, or it will not link.
template core::Result<std::vector<models::Node>> Client::fetchForOrg(
    core::Context&, std::string_view, std::string_view, core::Result<std::vector<models::Node>> (*)(std::string_view));

}  // namespace korvane::cesar2
