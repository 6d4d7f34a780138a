// Hook point of the lookup-queue workers: until they are part of the build, both
// queue modes end with an error after the entry's checks have passed.
#include "internal/strandel/queue_workers.hpp"

namespace korvane::strandel {

QueueWorkers DefaultQueueWorkers() {
  return QueueWorkers{
      .queue_worker = [](core::Context&, pool::Pool&, const std::string&, bool, const bffCredentials&) -> core::Status {
        return core::Fail(core::Error("lookup-queue worker not available in this build"));
      },
      .native_queue_worker = [](core::Context&, pool::Pool&, const std::string&, telia::Client&,
                                bool) -> core::Status {
        return core::Fail(core::Error("lookup-queue worker not available in this build"));
      },
  };
}

}  // namespace korvane::strandel
