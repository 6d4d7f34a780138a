#pragma once
// A forwarding HTTP proxy on 127.0.0.1 that demands basic proxy authentication: a
// request without the right Proxy-Authorization gets 407, one with it is forwarded
// to the host and port of its absolute-form target and the answer passed back.

#include <memory>
#include <string>

namespace korvane::testsupport {

class FakeProxy {
 public:
  FakeProxy(std::string user, std::string password);
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  int Port() const;
  // 407 answers sent so far.
  int Challenges() const;
  // Requests that carried the right credentials and were forwarded.
  int Forwarded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::testsupport
