#pragma once
// CPU time of the benchmark process, of its calling thread, and of a local
// PostgreSQL cluster, so that a benchmark can say which side of a comparison the
// work went to (the server threads, the client, or the database).

#include <string>

#include <libpq-fe.h>

namespace korvane::bench {

// CPU seconds of the whole process and of the calling thread.
double ProcessCPUSeconds();
double ThreadCPUSeconds();

// CPU seconds used by the cluster `conn` is connected to: its live processes
// plus what the postmaster has reaped (parallel workers and backends that have
// ended), read from /proc. Only for a cluster on this machine whose data folder
// this process may read; Valid() says whether it is.
class ClusterCPU {
 public:
  explicit ClusterCPU(PGconn* conn);
  bool Valid() const { return postmaster_ > 0; }
  // Seconds since some fixed point; differences are what counts. 0 when not valid.
  double Seconds() const;
  // Seconds the live processes have spent runnable but waiting for a core (from
  // /proc/<pid>/schedstat; ended processes are not counted), as Seconds.
  double WaitingSeconds() const;

 private:
  int postmaster_ = 0;
};

}  // namespace korvane::bench
