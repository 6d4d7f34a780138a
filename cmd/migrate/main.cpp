// Entry point of `migrate`: hands the command line, the environment and the standard
// streams to the runner and exits with its status.
#include <iostream>
#include <string>
#include <vector>

#include "internal/config/environment.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/migrate/run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const korvane::logging::PlainLogger log;
  const korvane::config::Environment env = korvane::config::ProcessEnvironment();
  // Plain texts only: the reader has nothing to warn about.
  const korvane::config::EnvReader settings(env, nullptr);
  const korvane::migrate::Program program{
      .name = argc > 0 ? argv[0] : "migrate",
      .getenv = [&settings](std::string_view name) { return settings.getEnv(name, ""); },
      .out = std::cout,
      .err = std::cerr,
      .log = log,
  };
  const int status = korvane::migrate::Run(program, arguments);
  std::cout.flush();
  return status;
}
