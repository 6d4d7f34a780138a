// A process that starts a browser and keeps it until it is killed: the login
// process that an operator or the system ends with SIGKILL, for the test of the
// profile that such a process leaves behind. Prints "ready" once the browser
// answers; exits 1 when it cannot start one.
#include <unistd.h>

#include <cstdio>

#include "internal/browser/browser.hpp"
#include "internal/browser/flags.hpp"

int main() {
  using namespace korvane;
  browser::LaunchOptions options;
  options.flags = browser::AutomationFlags();
  options.flags.push_back("--headless");
  options.flags.push_back("--no-sandbox");
  auto ctx = core::Context::Background().WithTimeout(std::chrono::minutes(2));
  auto b = browser::Browser::Launch(ctx, options);
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error().Message().c_str());
    return 1;
  }
  std::printf("ready %s\n", (*b)->ProfilePath().c_str());
  std::fflush(stdout);
  for (;;) {
    ::pause();
  }
}
