#pragma once
// The station graph the server holds: built from the database at start-up, again
// every hour and on demand, and replaced whole. Readers take the current graph
// under a read lock held only for copying the pointer, so they never wait for a
// load; a reader keeps its snapshot as long as it likes.
//
// Reloads are serialised: each reads the database and swaps under one lock, so a
// load that began earlier can never replace the graph of one that began later.
// Every reload has a deadline, waiting for that lock included, so a table lock in
// the database can hold neither a client nor the shutdown for longer.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/graph/graph.hpp"
#include "internal/server/handlers/graph_provider.hpp"
#include "internal/storage/network_rows.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::server {

struct BuiltGraph {
  graph::Graph graph;
  // Access-point stations derived from the TWF zones that were added.
  int twf_anodes = 0;
};

// The graph of the imported stations and links, plus the derived access-point
// stations (when given) joined to their parents. A derived station whose id is
// already a node, or whose parent is not, is skipped; its link to the parent costs
// no monthly charge in price category "B" and the A-O transport price otherwise.
BuiltGraph BuildNetworkGraph(const storage::NetworkGraphRows& rows, const storage::TWFDerivedANodes* derived);

class NetworkGraph {
 public:
  // Borrows the storage; null means there is nothing to load from.
  explicit NetworkGraph(storage::Storage* storage) : storage_(storage) {}
  ~NetworkGraph() { StopHourly(); }
  NetworkGraph(const NetworkGraph&) = delete;
  NetworkGraph& operator=(const NetworkGraph&) = delete;

  // One load and swap within `ctx`; a failed or empty load keeps the current graph.
  // Logs its outcome, and returns the load's error when the database failed or
  // `ctx` ended first, so that a reload asked for by a client can say so. An empty
  // station table is no error. Blocks on the database.
  [[nodiscard]] core::Status reloadGraph(const core::Context& ctx);
  // The same within kReloadTimeout.
  [[nodiscard]] core::Status reloadGraph();
  // The current graph; null before the first successful load.
  std::shared_ptr<const graph::Graph> getGraph() const;
  handlers::GraphProvider getGraphProvider() const;

  // Starts the periodic reload; the first comes one interval from now. Each reload
  // has kReloadTimeout.
  void StartHourly(std::chrono::nanoseconds interval = std::chrono::hours(1));
  // Ends the periodic reload: a reload in progress is cancelled, and its end
  // awaited until `ctx` ends (then its error, and the task is left to end on its
  // own; the caller must then not destroy this object). Idempotent.
  [[nodiscard]] core::Status StopHourly(const core::Context& ctx);
  // The same, waiting as long as the task takes.
  void StopHourly();

  static constexpr std::chrono::seconds kReloadTimeout{120};

 private:
  storage::Storage* storage_;
  // reload_mu_ serialises reloadGraph.
  std::timed_mutex reload_mu_;
  // graphMu_ guards networkGraph_ (the pointer only; graphs are immutable).
  mutable std::shared_mutex graphMu_;
  std::shared_ptr<const graph::Graph> networkGraph_;

  // Cancelled by StopHourly: ends the periodic task's reload in progress.
  core::Context hourly_ctx_ = core::Context::Background().WithCancel();
  // stop_mu_ guards hourly_done_ (set as the periodic task ends).
  std::mutex stop_mu_;
  std::condition_variable_any stop_cv_;
  bool hourly_done_ = false;
  std::jthread hourly_;
};

}  // namespace korvane::server
