#pragma once
// A small HTTP server on 127.0.0.1 and a port chosen by the kernel, standing in for a
// peer (CESAR2, Telia NEBI and OAuth2, the wholesale portal) in tests. Replies come
// from handlers or canned responses; every request is recorded.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testsupport {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;   // query parameters
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  int remote_port = 0;  // the client's port: the same for calls over one connection

  // First value of a header, matched without regard to case; empty when absent.
  std::string Header(const std::string& name) const;
};

struct FakeResponse {
  // Writes one piece of a streamed body; false once the client has gone.
  using Writer = std::function<bool(std::string_view piece)>;

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  // When set, the head goes out at once with a Content-Length of body.size(), and
  // this writes the body in pieces (it may wait in between). Returning false, or
  // writing fewer bytes than announced, cuts the connection: a body that ends early.
  std::function<bool(const Writer& write)> stream = nullptr;
  // With stream: the Content-Length to announce instead of body.size(), for a body
  // far larger than a test would hold (or one that never ends).
  std::optional<std::size_t> announced_length = std::nullopt;
};

class FakePeer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  // Starts listening at once; the server runs on its own thread until destruction.
  FakePeer();
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Routes match method and path exactly; a later route for the same pair replaces
  // the earlier one. Unrouted requests get 404 with an empty body.
  void On(const std::string& method, const std::string& path, Handler handler);
  void On(const std::string& method, const std::string& path, FakeResponse response);

  int Port() const;
  std::string BaseURL() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads tests/<path> from the source tree (canned replies, fixtures).
std::string ReadTestData(const std::string& relative_path);

}  // namespace korvane::testsupport
