#pragma once
// Fake Telia peers for the client tests: a NEBI endpoint and an OAuth2 token
// endpoint on loopback, each recording what it receives, and the settings that
// point a client at them.

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/gate.hpp"

namespace korvane::telia::testing {

inline constexpr const char* kTokenPath = "/oauth2/token";
inline constexpr const char* kClientSecret = "s3cret-Value!";

using testsupport::Gate;

// Opens its gate when it goes out of scope, so a peer declared before it can stop.
struct GateGuard {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  ~GateGuard() { gate->Open(); }
};

// Sets an environment variable for its lifetime; the old value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// The token endpoint: answers "tok-<n>" for the n-th fetch with the current
// lifetime, or the status and body set by Refuse.
class FakeTokenEndpoint {
 public:
  FakeTokenEndpoint();

  testsupport::FakePeer& Peer() { return peer_; }
  std::string URL() const { return peer_.BaseURL() + kTokenPath; }
  int Fetches() const { return fetches_.load(); }
  void SetExpiresIn(int seconds) { expires_in_.store(seconds); }
  // Later fetches get this answer instead of a token.
  void Refuse(int status, std::string body);
  // Later fetches wait for the gate before answering.
  void HoldOn(std::shared_ptr<Gate> gate);

 private:
  std::atomic<int> fetches_{0};
  std::atomic<int> expires_in_{3600};
  std::mutex mu_;  // guards refusal_status_, refusal_body_, gate_
  int refusal_status_ = 0;
  std::string refusal_body_;
  std::shared_ptr<Gate> gate_;
  // Last: it stops serving before what its handlers read is destroyed.
  testsupport::FakePeer peer_;
};

// A bare HTTP listener on loopback that keeps the raw bytes of each request head
// (the fake peer's server drops headers with empty values) and answers 200 with
// an empty body, closing the connection.
class RawRecorder {
 public:
  RawRecorder();
  ~RawRecorder();
  RawRecorder(const RawRecorder&) = delete;
  RawRecorder& operator=(const RawRecorder&) = delete;

  std::string BaseURL() const;
  // The request heads received so far, each up to its blank line.
  std::vector<std::string> Heads() const;

 private:
  void serve();

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards heads_
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Settings for a client of `nebi_base` and the token endpoint; no proxy.
config::TeliaConfig TestSettings(const std::string& nebi_base, const std::string& token_url);

// A minimal AF34 answer with this point id.
std::string AF34Reply(const std::string& point_id);

// A SOAP 1.1 fault envelope.
std::string SOAPFaultBody(const std::string& code, const std::string& text);

}  // namespace korvane::telia::testing
