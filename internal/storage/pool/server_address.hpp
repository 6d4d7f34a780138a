#pragma once
// Where a connection string sends libpq, for messages that must name the server
// without showing the rest of the string (its password above all).

#include <string>

namespace korvane::pool {

// "host:port" as libpq would use it: the host (or hostaddr) and port of the
// string, else those of PGHOST and PGPORT, else libpq's default port. A socket
// folder reads "<folder>/.s.PGSQL.<port>", as in libpq's own messages; a string
// naming no host at all reads "local socket, port <port>". Several hosts are
// joined with ", ". A string libpq cannot read gives "the database server".
std::string ServerAddress(const std::string& connection_string);

}  // namespace korvane::pool
