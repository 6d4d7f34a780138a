// The yardstick of the server benchmark as a process of its own, so that it is
// measured as the `middleware` program is: `beast_server <port>` answers "pong" to
// every request on 127.0.0.1:<port>, one thread per core, until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/beast_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: beast_server <port>\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Before the server's threads exist, so that none of them takes the signal.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  korvane::bench::BeastServer server(static_cast<int>(std::thread::hardware_concurrency()), std::atoi(argv[1]));
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
