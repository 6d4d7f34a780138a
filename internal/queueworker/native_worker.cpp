// The native worker: each item looked up with Telia's AF34 address search, which
// stores what it finds in the AF34 cache itself.

#include <string>

#include "internal/queueworker/server_errors.hpp"
#include "internal/queueworker/worker.hpp"
#include "internal/queueworker/worker_run.hpp"

namespace korvane::queueworker {
namespace {

using detail::ItemEnd;
using detail::Run;

constexpr std::string_view kSource = "af34-queue";
constexpr std::string_view kNotFoundSource = "af34-not-found";

// Supplies the per-item steps that RunLoop drives. The searcher is borrowed, so it must outlive
// this object.
class NativePath final : public detail::ItemPath {
 public:
  explicit NativePath(telia::AF34Searcher& searcher) : searcher_(searcher) {}

  std::string_view ListeningLine() const override {
    return "queue: listening on bff_queue_new (native AF34 daemon mode)";
  }

  std::string ShutdownLine(const detail::Counters& c) const override {
    return fmt::format("\nqueue: shutdown (processed={} ok={} fail={} not_found={})\n", c.processed, c.ok, c.fail,
                       c.not_found);
  }

  core::Status Prepare(Run&) override { return {}; }

  // An item that finishes adds one to exactly one of ok, fail and not_found, and one to processed.
  // An item released because of a stop returns early, before any counter here changes.
  ItemEnd Process(Run& run, const telia::BFFQueueItem& item, detail::SteadyTime start) override {
    run.Printf("queue: [{}] native af34 tier={} {} {} {} {} ...\n", item.ID, item.PriorityTier, item.Street,
               item.StreetNumber, item.Entrance, item.City);
    auto& c = run.Counts();
    // The result has three outcomes: an error, a row, or success with no row to read back. The
    // stop context lets a shutdown interrupt the search.
    auto row = telia::RefreshAF34ByAddress(run.Stop(), searcher_, run.Cache(), item.City, item.Street,
                                           item.StreetNumber, item.Entrance, kSource);
    if (!row && row.error().Is(telia::ErrAF34AddressNotFound)) {
      // Telia's answer stands; only an interrupted negative row is left for the
      // next run, which asks again.
      if (auto written = run.WriteNegativeRow(item, kNotFoundSource); !written && run.Stop().Done()) {
        return run.Release(item);
      }
      // A negative row that failed to write without a stop does not hold the item back; it is
      // still marked and counted as not found.
      run.MarkFailed(item, detail::kNotFoundMessage);
      ++c.not_found;
    } else if (!row) {
      // Checked before the error is classified, because a search cut short by the stop also
      // returns an error and would otherwise fail the item or start a pause.
      if (run.Stop().Done()) {
        return run.Release(item);
      }
      if (isRateLimitOrServerError(row.error())) {
        run.StartBackoff(detail::BackoffCause::RateLimit);
        run.Printf("queue: server/rate-limit error item {}: {} — pausing {}\n", item.ID, row.error(),
                   core::FormatDuration(run.Options().backoff));
      } else if (isTransportOrTokenFailure(row.error())) {
        // Telia cannot be reached: without the pause every pending item would fail
        // within a second.
        run.StartBackoff(detail::BackoffCause::Outage);
        run.Printf("queue: Telia unreachable, item {}: {} — pausing {}\n", item.ID, row.error(),
                   core::FormatDuration(run.Options().backoff));
      } else {
        run.Printf("queue: error item {}: {}\n", item.ID, row.error());
      }
      // The backoff is for the items that follow; this one is failed in all three cases, with the
      // error's own message.
      run.MarkFailed(item, row.error().Message());
      ++c.fail;
    } else {
      run.ClearNegativeRows(item);
      // An id of 0 stands for a row that could not be read back; the item is completed all the
      // same.
      const std::int64_t cache_id = *row ? (*row)->ID : 0;
      // Uses the base context, unlike the search, so a stop request arriving now does not by
      // itself cancel recording the completion.
      [[maybe_unused]] auto marked = run.Queue().MarkCompleted(run.Base(), item.ID, cache_id);
      if (*row) {
        run.Printf("queue: [{}] OK point_id={} ({:.1f}s)\n", item.ID, (*row)->PointID, Run::SecondsSince(start));
      } else {
        run.Printf("queue: [{}] OK but cache row not readable back ({:.1f}s)\n", item.ID, Run::SecondsSince(start));
      }
      ++c.ok;
    }
    ++c.processed;
    run.MaybeProgress();
    return ItemEnd::Finished;
  }

 private:
  telia::AF34Searcher& searcher_;
};

}  // namespace

core::Status RunNativeQueueWorker(core::Context& base, pool::Pool& db, std::string_view connection_string,
                                  telia::AF34Searcher& searcher, bool daemon, const WorkerOptions& options) {
  // The path lives on this stack frame and RunLoop borrows it, which holds because the loop runs
  // within this call.
  NativePath path(searcher);
  return detail::RunLoop(base, db, connection_string, daemon, options, path);
}

}  // namespace korvane::queueworker
