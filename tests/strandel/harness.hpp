#pragma once
// Runs strandel's program in-process: captured streams and log lines, an
// environment of its own, and recorders in place of the queue workers.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/logging/plain_logger.hpp"
#include "internal/strandel/program.hpp"

namespace korvane::strandel::testing {

struct QueueCall {
  std::string kind;  // "portal" or "native"
  std::string dsn;
  bool daemon = false;
  bffCredentials creds;
};

class Harness {
 public:
  Harness();

  // Runs with `args` (flags only, without the program name).
  int Run(const std::vector<std::string>& args);

  // The log lines without their date and time and without the line feed.
  const std::vector<std::string>& LogLines() const { return log_lines_; }
  std::string Log() const;
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }

  config::Environment env;
  telia::BFFPortal portal;
  std::vector<QueueCall> calls;
  core::Status worker_result;  // what the recorded workers return

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> log_lines_;
  logging::PlainLogger log_;
};

// A file holding `content`, in a fresh folder of the test process's own temporary
// folder, which is removed at exit.
std::string WriteTempFile(const std::string& name, const std::string& content);

}  // namespace korvane::strandel::testing
