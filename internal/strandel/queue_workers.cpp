// The program's lookup-queue workers (queueworker): progress on standard output,
// throttle settings from the process environment, stop on SIGINT and SIGTERM.
#include "internal/strandel/queue_workers.hpp"

#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/queueworker/worker.hpp"

namespace korvane::strandel {

QueueWorkers DefaultQueueWorkers() {
  return QueueWorkers{
      .queue_worker = [](core::Context& ctx, pool::Pool& db, const std::string& listen_dsn, bool daemon,
                         const bffCredentials& creds) -> core::Status {
        return queueworker::RunQueueWorker(ctx, db, listen_dsn, daemon, creds);
      },
      .native_queue_worker = [](core::Context& ctx, pool::Pool& db, const std::string& dsn, telia::Client& client,
                                bool daemon) -> core::Status {
        telia::ClientAF34Searcher searcher(client);
        return queueworker::RunNativeQueueWorker(ctx, db, dsn, searcher, daemon);
      },
  };
}

}  // namespace korvane::strandel
