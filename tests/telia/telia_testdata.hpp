#pragma once
// Stored documents of the Telia tests, read from tests/telia/testdata.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/core/error.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::telia::testdata {

// The file's bytes.
inline std::string Read(std::string_view name) {
  return testsupport::ReadTestData("telia/testdata/" + std::string(name));
}

// A stored expected document: its bytes without the one final newline an editor
// leaves.
inline std::string Expected(std::string_view name) {
  std::string text = Read(name);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// A NEBI body (the content of ns0:Body) inside a SOAP 1.1 envelope.
inline std::string InEnvelope(std::string_view nebi_body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
             "<ns0:Body xmlns:ns0=\"http://www.nebi.se/schemas/bd/nebienvelope\">") +
         std::string(nebi_body) + "</ns0:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The BackendError an error carries (a failed expectation, and an empty one, when
// it carries none).
inline const backend::BackendError& BackendErrorOf(const core::Error& err) {
  static const backend::BackendError kNone;
  const auto* detail = err.As<backend::BackendError>();
  EXPECT_NE(detail, nullptr) << err.Message();
  return detail != nullptr ? *detail : kNone;
}

// A Telia BackendError with this code whose message begins with `prefix`.
inline void ExpectBackendError(const core::Error& err, std::string_view code, std::string_view prefix) {
  const auto& be = BackendErrorOf(err);
  EXPECT_EQ(be.Backend, "telia");
  EXPECT_EQ(be.Code, code);
  EXPECT_TRUE(be.Message.starts_with(prefix)) << be.Message;
}

}  // namespace korvane::telia::testdata
