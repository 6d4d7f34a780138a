/*
 * Appends framed copies of backend response bodies to a dated file, holding one mutex for the
 * whole of each public call. Records are dropped until InitDebugFile succeeds and again after
 * CloseDebugFile. The file name is fixed at opening, so a process running past midnight stays in
 * the earlier day's file until InitDebugFile runs again. Messages to the ordinary logger go out
 * with the mutex held, so a logger output that called back into these functions would deadlock.
 */
#include "internal/logging/debug_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "internal/core/time_format.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::logging {
namespace {

// mu guards fd and enabled: the open file (-1 when none) and the on/off switch.
std::mutex mu;
int fd = -1;
bool enabled = false;

core::TimePoint now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

core::Error errnoError(int err) { return core::Error(std::strerror(err)); }

// mkdir -p with mode 0755 for every directory it creates.
core::Status makeDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  // Builds the path one part at a time: "a/b" tries "a", then "a/b".
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) {
      continue;
    }
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return core::Fail(core::Errorf("mkdir {}: {}", partial.string(), std::strerror(errno)));
    }
  }
  // EEXIST is also what mkdir reports for a regular file, so the final path is checked here; stat
  // follows links, so a link to a directory passes.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return core::Fail(core::Errorf("mkdir {}: not a directory", dir.string()));
  }
  return {};
}

void writeAll(int file, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on with the rest.
    const ssize_t n = ::write(file, data.data(), data.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // write errors are ignored by design
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

core::Status InitDebugFile(std::string_view dir_text) {
  std::lock_guard lock(mu);
  const std::filesystem::path dir(dir_text.empty() ? std::string_view("logs") : dir_text);
  if (auto made = makeDirs(dir); !made) {
    return core::Fail(core::Wrap(made.error(), "failed to create debug log directory"));
  }
  const std::string date = core::FormatMillisLocal(now()).substr(0, 10);
  const std::filesystem::path path = dir / fmt::format("backend_debug_{}.log", date);
  const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (opened < 0) {
    return core::Fail(core::Wrap(errnoError(errno), "failed to create debug log file"));
  }
  // The earlier file is closed only once the new one is open, so a failed call leaves logging as
  // it was.
  if (fd >= 0) {
    ::close(fd);
  }
  fd = opened;
  enabled = true;
  Info(fmt::format("Debug logging enabled: {}", path.string()));
  return {};
}

void CloseDebugFile() {
  std::lock_guard lock(mu);
  if (fd >= 0) {
    if (::fsync(fd) != 0) {
      WithField("error", std::string(std::strerror(errno))).Warn("Failed to sync debug log file");
    }
    if (::close(fd) != 0) {
      WithField("error", std::string(std::strerror(errno))).Warn("Failed to close debug log file");
    }
    // Cleared even if close failed: the number may since belong to another file.
    fd = -1;
  }
  enabled = false;
}

void DebugBackendResponse(std::string_view backend, std::string_view endpoint, std::string_view body) {
  std::lock_guard lock(mu);
  if (!enabled || fd < 0) {
    return;
  }
  const std::string frame(80, '=');
  std::string record;
  // The two 81-byte frame lines use 162 of the 256 extra bytes; longer headers just make the
  // string grow.
  record.reserve(body.size() + 256);
  record += frame + "\n";
  record += fmt::format("Timestamp: {}\n", core::FormatMillisLocal(now()));
  record += fmt::format("Backend:   {}\n", backend);
  record += fmt::format("Endpoint:  {}\n", endpoint);
  record += fmt::format("Body Length: {} bytes\n", body.size());
  record += frame + "\n";
  record.append(body);
  record += "\n\n";
  writeAll(fd, record);
}

}  // namespace korvane::logging
