#pragma once
// A small HTTP/1.1 load generator for the server benchmark, in the manner of wrk:
// a fixed number of connections spread over a few threads, each sending the next
// GET as soon as the previous answer is in. Unlike wrk it can give every connection
// a loopback source address of its own (127.1.0.1 and up), so that a server which
// limits the rate per client address sees many moderate clients rather than one
// flooding one: a connection carries at most `requests_per_connection` requests
// and then makes way for a new one from the next address.
//
// Answers must carry Content-Length (both servers measured do).

#include <chrono>
#include <cstdint>
#include <string>

namespace korvane::bench {

struct LoadSpec {
  int port = 0;
  std::string path = "/";
  int connections = 64;
  int threads = 4;
  // Counted after `warmup`, which lets the server make its threads first.
  std::chrono::milliseconds duration{5000};
  std::chrono::milliseconds warmup{500};
  // 0: a connection lives for the whole run. 1 with `close` set: one request per
  // connection ("Connection: close").
  int requests_per_connection = 0;
  bool close = false;
  // Each new connection from the next address of the pool; otherwise all from
  // 127.0.0.1.
  bool own_addresses = false;
};

struct LoadResult {
  std::uint64_t answers = 0;
  std::uint64_t ok = 0;      // status 200
  std::uint64_t errors = 0;  // failed connects, resets, malformed answers
  double seconds = 0;
  double p50_ms = 0;
  double p99_ms = 0;

  double PerSecond() const { return seconds > 0 ? static_cast<double>(answers) / seconds : 0; }
};

// Runs the load on the calling process's threads (pin the process to the cores the
// load should use). The addresses of the pool are handed out in turn across runs:
// with 65,024 of them, an address comes round again only after tens of thousands
// of connections.
LoadResult RunLoad(const LoadSpec& spec);

}  // namespace korvane::bench
