// Entry point of `strandel`: hands the command line, the environment and the
// standard streams to the program and exits with its status.
#include <iostream>
#include <string>
#include <vector>

#include "internal/config/environment.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/strandel/program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const korvane::logging::PlainLogger log;
  const korvane::strandel::Program program{
      .name = argc > 0 ? argv[0] : "strandel",
      .env = korvane::config::ProcessEnvironment(),
      .out = std::cout,
      .err = std::cerr,
      .log = log,
  };
  const int status = korvane::strandel::Run(program, arguments);
  std::cout.flush();
  return status;
}
