// Entry point of korvane-sync: hands the command line, the environment and the
// standard streams to the program and exits with its status.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/sync/program.hpp"
#include "internal/core/shutdown_signal_mask.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const korvane::logging::PlainLogger log;
  korvane::synccmd::Program program{
      .name = argc > 0 ? argv[0] : "korvane-sync",
      .env = korvane::config::ProcessEnvironment(),
      .out = std::cout,
      .err = std::cerr,
      .log = log,
      // Startup is single-threaded here: no task runs yet that could read the
      // environment while it changes.
      .export_variable = [](const std::string& key,
                            const std::string& value) { ::setenv(key.c_str(), value.c_str(), 1); },
      .end_with_signal =
          [](int signal) {
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            korvane::core::EndWithSignal(signal);
          },
  };
  const int status = korvane::synccmd::Run(program, arguments);
  std::cout.flush();
  return status;
}
