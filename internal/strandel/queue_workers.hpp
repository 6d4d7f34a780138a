#pragma once
// The seam through which the lookup-queue workers plug into strandel's entry.
//
// The entry chooses the queue mode, opens the database, builds what the worker
// needs (the Telia client for the native form, the portal credentials for the
// older form) and then hands over through one of these two functions. The program
// takes them from DefaultQueueWorkers(); tests put recorders in their place.

#include <functional>
#include <string>

#include "internal/backend/telia/client.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_login.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::strandel {

// The portal login settings of the portal modes: user, password, headless flag and
// session file. Owned by the entry and passed by value.
using bffCredentials = telia::BFFAuthConfig;

// The older portal worker (runQueueWorker). In daemon mode `listen_dsn` is the
// connection text for its notification listener and `daemon` is true; in drain
// mode the text is empty and `daemon` false. Blocks until the worker ends; the
// worker installs its own signal handling.
using QueueWorkerFunc = std::function<core::Status(core::Context& ctx, pool::Pool& db, const std::string& listen_dsn,
                                                   bool daemon, const bffCredentials& creds)>;

// The AF34 SOAP worker (runNativeQueueWorker), with the resolved connection text
// and a Telia client built from the configuration.
using NativeQueueWorkerFunc = std::function<core::Status(core::Context& ctx, pool::Pool& db, const std::string& dsn,
                                                         telia::Client& client, bool daemon)>;

struct QueueWorkers {
  QueueWorkerFunc queue_worker;
  NativeQueueWorkerFunc native_queue_worker;
};

// The program's own workers.
QueueWorkers DefaultQueueWorkers();

}  // namespace korvane::strandel
