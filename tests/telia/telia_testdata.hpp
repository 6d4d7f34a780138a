#pragma once
// Stored documents of the Telia tests, read from tests/telia/testdata.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace korvane::telia::testdata {

// The file's bytes; fails the test when it cannot be read.
inline std::string Read(std::string_view name) {
  const std::string path = std::string(KORVANE_SOURCE_DIR) + "/tests/telia/testdata/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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

}  // namespace korvane::telia::testdata
