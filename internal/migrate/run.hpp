#pragma once
// The migrate program: parse the command line, connect, and apply, preview, baseline or
// list the migrations of a directory. cmd/migrate only hands over the process's
// arguments, environment and streams.
//
// Progress and fatal messages go through the plain logger (standard error, with date
// and time); file lists and the status table go to `out` (standard output); the flag
// parser's usage and errors go to `err`.

#include <chrono>
#include <ostream>
#include <span>
#include <string>

#include "internal/core/duration.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/migrate/connection_string.hpp"

namespace korvane::migrate {

// Every database step of one run, together, must finish within this.
inline constexpr core::Duration kRunDeadline = std::chrono::minutes(5);

struct Program {
  std::string name;  // the invocation name, shown in the usage
  Getenv getenv;
  std::ostream& out;
  std::ostream& err;
  const logging::PlainLogger& log;
  core::Duration deadline = kRunDeadline;
};

// Runs the program on `arguments` (without the program name) and returns the exit
// status: 0 after success (and after -h), 1 after a fatal message, 2 after a bad flag.
// Work done before a failure stays: each applied file is committed on its own.
int Run(const Program& program, std::span<const std::string> arguments);

}  // namespace korvane::migrate
