#pragma once
// The strandel program: the address-cache feeder and lookup-queue worker. One run
// does one of four things, chosen by the flags (options.hpp): import an AF34 cache
// CSV export, import an address list through the wholesale portal, or run the
// lookup-queue worker in its AF34 SOAP form or its older portal form. cmd/strandel
// only hands over the process's arguments, environment and streams.
//
// Progress and summaries go to `out` (standard output); warnings and fatal messages
// through the plain logger (standard error, with date and time); the flag parser's
// usage and errors to `err`.

#include <ostream>
#include <span>
#include <string>

#include "internal/config/environment.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/portal/bff_session.hpp"
#include "internal/strandel/queue_workers.hpp"

namespace korvane::strandel {

struct Program {
  std::string name;         // the invocation name, shown in the usage
  config::Environment env;  // read for the fall-backs and the configuration
  std::ostream& out;
  std::ostream& err;
  const logging::PlainLogger& log;
  QueueWorkers workers = DefaultQueueWorkers();
  // Where the portal import logs in and searches; tests point it at fakes.
  telia::BFFPortal portal = {};
};

// Runs the program on `arguments` (without the program name) and returns the exit
// status: 0 after success (and after -h), 1 after a fatal message, 2 after a bad
// command line (usage printed). Batches written before a failure stay written.
int Run(const Program& program, std::span<const std::string> arguments);

}  // namespace korvane::strandel
