#include "tests/strandel/harness.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace korvane::strandel::testing {

Harness::Harness()
    : log_(
          [this](std::string_view line) {
            // "2025/03/01 14:05:09 text\n"
            std::string text(line.substr(20));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            log_lines_.push_back(std::move(text));
          },
          [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }) {}

int Harness::Run(const std::vector<std::string>& args) {
  Program p{.name = "strandel", .env = env, .out = out_, .err = err_, .log = log_};
  p.portal = portal;
  p.workers.queue_worker = [this](core::Context&, pool::Pool&, const std::string& dsn, bool daemon,
                                  const bffCredentials& creds) {
    calls.push_back({"portal", dsn, daemon, creds});
    return worker_result;
  };
  p.workers.native_queue_worker = [this](core::Context&, pool::Pool&, const std::string& dsn, telia::Client&,
                                         bool daemon) {
    calls.push_back({"native", dsn, daemon, {}});
    return worker_result;
  };
  return strandel::Run(p, args);
}

std::string Harness::Log() const {
  std::string all;
  for (const auto& l : log_lines_) all += l + "\n";
  return all;
}

namespace {

// One folder per test process, removed when the process ends.
struct TempRoot {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("strandel_test_" + std::to_string(::getpid()));
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& content) {
  static TempRoot root;
  static std::atomic<int> n{0};
  const auto dir = root.path / std::to_string(++n);
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

}  // namespace korvane::strandel::testing
