#pragma once
// korvane-sync: the CESAR2 mirror's daemon and command-line tool. One run resolves
// a command word and the flags, sets up logging, reads the environment file and
// the configuration, opens the database, builds the sync Service and runs one of
// seventeen commands. main.cpp only hands over the process's arguments,
// environment and streams.
//
// Command results go to `out`; usage, missing flags and variables, env-file
// warnings and the configuration report to `err`; log lines through the process
// logger (JSON on standard output); the fatal errors of the file imports through
// the plain logger (standard error).

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "cmd/sync/env_file.hpp"
#include "internal/config/environment.hpp"
#include "internal/logging/plain_logger.hpp"

namespace korvane::synccmd {

struct Program {
  std::string name;         // the invocation name, shown in the usage
  config::Environment env;  // the process environment; the environment file adds to it
  std::ostream& out;
  std::ostream& err;
  const logging::PlainLogger& log;
  // Also told each variable the environment file sets (the process environment,
  // for libraries that read it themselves); may be empty.
  OnSet export_variable = nullptr;
  // Told the signal that interrupted the daemon's start-up, once everything the
  // run opened is closed; main ends the process with it (core::EndWithSignal). When
  // empty, Run returns 128 + the signal instead.
  std::function<void(int signal)> end_with_signal = nullptr;
};

// Runs one command and returns the exit status: 0 after success (and after the
// daemon or the manager ended normally, and after -h), 1 after every failure the
// program detects, 2 for a bad command line (usage printed). SIGINT or SIGTERM
// during the daemon's start-up closes what was opened and hands the signal to
// end_with_signal.
int Run(Program& program, std::span<const std::string> arguments);

}  // namespace korvane::synccmd
