/*
 * Turns a connection string into readable server addresses for messages. The string is parsed by
 * libpq, gaps are filled from libpq's defaults, and the host and port lists are then split and
 * paired into one comma-separated text. Only hosts and ports are copied out, so a password in the
 * string stays out of the result.
 */
#include "internal/storage/pool/server_address.hpp"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace korvane::pool {
namespace {

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// An absent option, one without a value and a null list all give "", which the caller takes as the
// cue to try its next source.
std::string valueOf(const Options& options, const char* keyword) {
  for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) {
      return o->val;
    }
  }
  return "";
}

// Keeps empty items, so positions still line up: "5433," gives "5433" and "". Even empty text
// yields one item, so front() on the result is valid.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) {
      return items;
    }
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string ServerAddress(const std::string& connection_string) {
  char* message = nullptr;
  Options given(PQconninfoParse(connection_string.c_str(), &message), PQconninfoFree);
  PQfreemem(message);  // it may quote the password
  if (!given) {
    return "the database server";
  }
  // PQconndefaults applies PGHOST and PGPORT, as a connection would.
  const Options defaults(PQconndefaults(), PQconninfoFree);
  std::string hosts = valueOf(given, "host");
  if (hosts.empty()) {
    hosts = valueOf(given, "hostaddr");
  }
  if (hosts.empty()) {
    hosts = valueOf(defaults, "host");
  }
  std::string ports = valueOf(given, "port");
  if (ports.empty()) {
    ports = valueOf(defaults, "port");
  }
  if (ports.empty()) {
    ports = "5432";
  }
  if (hosts.empty()) {
    return "local socket, port " + ports;
  }
  // One port serves every host; otherwise libpq pairs them in order.
  const std::vector<std::string> host_list = splitList(hosts);
  const std::vector<std::string> port_list = splitList(ports);
  std::string out;
  for (std::size_t i = 0; i < host_list.size(); ++i) {
    const std::string& host = host_list[i];
    // Hosts "a,b" with ports "5433,5434" give "a:5433, b:5434"; with the single port "6000", both
    // get 6000.
    std::string port = port_list.size() == host_list.size() ? port_list[i] : port_list.front();
    if (port.empty()) {
      port = "5432";
    }
    if (!out.empty()) {
      out += ", ";
    }
    // A host starting with a slash is a socket directory: "/tmp" with port 5432 becomes
    // "/tmp/.s.PGSQL.5432".
    out += !host.empty() && host.front() == '/' ? host + "/.s.PGSQL." + port : host + ":" + port;
  }
  return out;
}

}  // namespace korvane::pool
