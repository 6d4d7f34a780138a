#pragma once
// A callback receiver on loopback for the refresh and callback tests: answers from
// a script (the last answer repeats), records every post and when it arrived.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_peer.hpp"

namespace korvane::handlers::testing {

class CallbackReceiver {
 public:
  explicit CallbackReceiver(std::vector<testsupport::FakeResponse> answers = {testsupport::FakeResponse{200, ""}})
      : answers_(std::move(answers)) {
    peer_.On("POST", "/hook", [this](const testsupport::RecordedRequest&) {
      std::lock_guard lock(mu_);
      arrivals_.push_back(std::chrono::steady_clock::now());
      return answers_[std::min(arrivals_.size() - 1, answers_.size() - 1)];
    });
  }
  std::string URL() const { return peer_.BaseURL() + "/hook"; }
  std::vector<testsupport::RecordedRequest> Posts() const { return peer_.Requests(); }
  std::vector<std::chrono::steady_clock::time_point> Arrivals() const {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  testsupport::FakePeer& Peer() { return peer_; }

 private:
  mutable std::mutex mu_;
  std::vector<testsupport::FakeResponse> answers_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  // Last, so that it stops serving before what its handler reads is destroyed: a
  // post that arrives while the test ends would otherwise read freed answers.
  testsupport::FakePeer peer_;
};

}  // namespace korvane::handlers::testing
