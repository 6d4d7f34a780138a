#include "internal/backend/file_api_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "internal/backend/logging_http_client.hpp"

namespace korvane::backend {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0750;
constexpr mode_t kFileMode = 0640;
constexpr std::size_t kMaxCategoryBytes = 40;
// More calls than this in one millisecond of one backend and category would be
// a runaway loop; give up rather than probe forever.
constexpr int kMaxStemAttempts = 10000;

core::TimePoint fileLoggerNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// "20250301T120509.042": UTC, milliseconds with zeros kept.
std::string timeStamp(core::TimePoint t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(ms - day);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{:03d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

bool fileNameSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Creates the file only when no file of that name exists, and writes it whole.
// EEXIST tells the caller to choose another name.
int writeNew(const std::filesystem::path& path, std::string_view body) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    return errno;
  }
  int err = 0;
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
  }
  return err;
}

struct CategoryRule {
  std::string_view backend;
  std::string_view needle;
  std::string_view category;
};

// First match wins; the order matters (the node rules come before the org rule).
constexpr CategoryRule kRules[] = {
    {"telia", "nfservice", "af34"},
    {"telia", "nebi1.1", "twf"},
    {"telia", "/oauth2/token", "oauth_token"},
    {"telia", "/token", "oauth_token"},
    {"cesar2", "product/dark-fiber", "product_dark-fiber"},
    {"cesar2", "product/ethernet", "product_ethernet"},
    {"cesar2", "product/active-wdm", "product_active-wdm"},
    {"cesar2", "dark-fiber-areas", "dark-fiber-areas"},
    {"cesar2", "sales-areas", "sales-areas"},
    {"cesar2", "ethernet-areas", "ethernet-areas"},
    {"cesar2", "active-wdm-areas", "active-wdm-areas"},
    {"cesar2", "connection-nodes", "connection-nodes"},
    {"cesar2", "area-nodes", "area-nodes"},
    {"cesar2", "meetme-nodes", "meetme-nodes"},
    {"cesar2", "asset-nodes", "asset-nodes"},
    {"cesar2", "enquiry", "enquiry"},
    {"cesar2", "/case", "case"},
};

}  // namespace

std::string apiCategory(std::string_view backend, std::string_view api_name, std::string_view path) {
  std::string_view category;
  for (const auto& rule : kRules) {
    if (backend == rule.backend && path.find(rule.needle) != std::string_view::npos) {
      category = rule.category;
      break;
    }
  }
  if (category.empty() && backend == "cesar2") {
    if (path.ends_with("/org") || path.find("/org?") != std::string_view::npos) {
      category = "org";
    } else if (path.find("/user") != std::string_view::npos) {
      category = "user";
    }
  }
  if (category.empty()) {
    category = api_name.substr(0, kMaxCategoryBytes);
  }
  // The category becomes part of a file name: nothing that could leave the
  // directory or confuse a shell.
  std::string safe;
  for (char c : category) {
    if (fileNameSafe(c)) {
      safe.push_back(c);
    }
  }
  return safe;
}

FileAPILogger::FileAPILogger(std::filesystem::path dir, Clock clock)
    : dir_(std::move(dir)), clock_(clock ? std::move(clock) : Clock(fileLoggerNow)) {}

std::string FileAPILogger::reserveStem(fileLogEntry& entry) {
  if (entry.ts > latest_ts_) {
    // A new millisecond: stems of earlier ones cannot be handed out again (the
    // clock moves on), so forget those no call in flight still holds.
    latest_ts_ = entry.ts;
    std::set<std::string, std::less<>> held;
    for (const auto& [id, e] : inflight_) {
      held.insert(e.stem);
    }
    std::erase_if(stems_, [&](const auto& s) { return s.second != entry.ts && !held.contains(s.first); });
  }
  const std::string base = fmt::format("{}_{}_{}", entry.backend, entry.apiName, entry.ts);
  for (;; ++entry.seq) {
    std::string stem = entry.seq <= 1 ? base : fmt::format("{}_{}", base, entry.seq);
    if (stems_.emplace(stem, entry.ts).second) {
      return stem;
    }
  }
}

core::Status FileAPILogger::writeUnique(const CorrelationID& id, fileLogEntry& entry, std::string_view suffix,
                                        std::string_view body, bool is_response) {
  for (int attempt = 0; attempt < kMaxStemAttempts; ++attempt) {
    const auto path = dir_ / (entry.stem + "-" + std::string(suffix));
    // A response that had to move on must not land beside another call's request.
    const bool foreign_request = attempt > 0 && is_response && fs::exists(dir_ / (entry.stem + "-request.xml"));
    const int err = foreign_request ? EEXIST : writeNew(path, body);
    if (err == 0) {
      return {};
    }
    if (err != EEXIST) {
      return core::Fail(core::Errorf("write {}: {}", path.string(), std::strerror(err)));
    }
    // Taken on disk (another process, an earlier run): move this call on to the
    // next stem nobody has had.
    std::lock_guard lock(mu_);
    ++entry.seq;
    entry.stem = reserveStem(entry);
    if (auto it = inflight_.find(id); it != inflight_.end()) {
      it->second.stem = entry.stem;
      it->second.seq = entry.seq;
    }
  }
  return core::Fail(core::Errorf("write {}: no free file name", entry.stem));
}

core::Status FileAPILogger::LogRequest(core::Context& /*ctx*/, const CorrelationID& id, std::string_view backend,
                                       std::string_view api_name, const HTTPRequest& req, std::string_view body) {
  fileLogEntry entry;
  entry.backend = std::string(backend);
  entry.apiName = apiCategory(backend, api_name, urlPath(req.url));
  {
    // The clock is read under the lock, so time stamps are handed out in order.
    std::lock_guard lock(mu_);
    entry.created = clock_();
    entry.ts = timeStamp(entry.created);
    entry.stem = reserveStem(entry);
    inflight_.insert_or_assign(id, entry);
  }
  if (body.empty()) {
    return {};
  }
  return writeUnique(id, entry, "request.xml", body, false);
}

core::Status FileAPILogger::LogResponse(core::Context& /*ctx*/, const CorrelationID& id, int status,
                                        const Headers& /*headers*/, std::string_view body, core::Duration /*duration*/,
                                        const core::Error* /*call_error*/) {
  std::optional<fileLogEntry> entry;
  {
    std::lock_guard lock(mu_);
    if (auto it = inflight_.find(id); it != inflight_.end()) {
      entry = it->second;
    }
  }
  if (!entry) {
    return {};
  }
  core::Status written;
  if (!body.empty()) {
    const std::string suffix = status >= 400 ? fmt::format("response-{}.xml", status) : "response.xml";
    written = writeUnique(id, *entry, suffix, body, true);
  }
  std::lock_guard lock(mu_);
  inflight_.erase(id);
  return written;
}

core::Status FileAPILogger::SetParseResult(core::Context& /*ctx*/, const CorrelationID& /*id*/, bool /*success*/,
                                           const std::vector<ParseEntry>& /*warnings*/,
                                           const std::vector<ParseEntry>& /*errors*/) {
  return {};
}

core::Result<std::unique_ptr<FileAPILogger>> NewFileAPILogger(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path()) {
      continue;
    }
    if (::mkdir(partial.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return core::Fail(core::Wrapf(core::Error(std::strerror(errno)), "create log dir {}", dir.string()));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return core::Fail(core::Wrapf(core::Error(std::strerror(ENOTDIR)), "create log dir {}", dir.string()));
  }
  return std::make_unique<FileAPILogger>(dir);
}

}  // namespace korvane::backend
