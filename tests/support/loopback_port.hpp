#pragma once
// Loopback ports for servers that tests start themselves.

namespace korvane::testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool AcceptsConnections(int port);

}  // namespace korvane::testsupport
