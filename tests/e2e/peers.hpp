#pragma once
// The peers of a `middleware` under test, each a small server on loopback: CESAR2
// (its health route), Telia's OAuth2 token endpoint and NEBI services (order, status,
// cancellation, Ability and AF34 documents answered from stored replies), and a
// receiver for availability callbacks. Everything they receive is recorded.

#include <map>
#include <mutex>
#include <string>

#include "tests/support/fake_peer.hpp"

namespace korvane::e2e {

class FakeSuppliers {
 public:
  FakeSuppliers();

  testsupport::FakePeer& CESAR2() { return cesar2_; }
  testsupport::FakePeer& Telia() { return telia_; }
  testsupport::FakePeer& CallbackReceiver() { return callbacks_; }

  // What later Ability requests are answered with (by default a pending answer
  // with the reference "ACK-4711").
  void SetAbilityReply(std::string document);

  // NEBI documents posted to the service, by transaction ("BTA:OrderRequest", ...).
  std::vector<testsupport::RecordedRequest> TeliaDocuments(const std::string& transaction) const;

  // The settings that point a middleware at these peers, with Telia on and the
  // webhook credential below.
  std::map<std::string, std::string> Environment() const;

 private:
  // Before the peers, whose threads read them until the peers stop.
  mutable std::mutex mu_;  // guards ability_reply_
  std::string ability_reply_;
  testsupport::FakePeer cesar2_;
  testsupport::FakePeer telia_;
  testsupport::FakePeer callbacks_;
};

inline constexpr const char* kWebhookToken = "forwarder-credential";
inline constexpr const char* kAPIKey = "e2e-key";
inline constexpr const char* kTeliaAccount = "ACC-1";

// A stored document of the Telia tests (tests/telia/testdata).
std::string TeliaTestData(const std::string& name);
// A stored webhook document (tests/server/testdata/webhook).
std::string WebhookTestData(const std::string& name);

}  // namespace korvane::e2e
