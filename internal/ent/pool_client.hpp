#pragma once
// The entity client of a process: made over the process's connection pool, which
// it borrows. Destroying the client (or every client made over the pool) leaves the
// pool open; the pool's owner (Storage, or the program) closes it, and must keep it
// open until every client and transaction over it is gone.

#include "internal/ent/client.hpp"

namespace korvane::pool {
class Pool;
}

namespace korvane::ent {

// Cannot fail; any number of clients may share one pool.
Client NewClient(pool::Pool& pool, Clock clock = SystemNow);

}  // namespace korvane::ent
