// The portal worker, the older path: each item searched in the wholesale web
// portal with a browser login's cookies, its best hit's product accesses fetched
// and written to the AF34 cache as a row.
//
// The run logs in again at most once: after the first re-login, later refusals
// fail their items like any other error, so a portal that keeps refusing cannot
// start a browser for every item.
//
// As the native worker does, the run pauses when the portal cannot be reached (a
// call got no answer of the portal's own) or a re-login fails: without the pause
// an outage would fail every pending item, for good, within a second.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/portal/bff_best_hit.hpp"
#include "internal/portal/bff_cache_row.hpp"
#include "internal/portal/bff_client.hpp"
#include "internal/queueworker/server_errors.hpp"
#include "internal/queueworker/worker.hpp"
#include "internal/queueworker/worker_run.hpp"

namespace korvane::queueworker {
namespace {

using detail::ItemEnd;
using detail::Run;

constexpr std::string_view kPortalSource = "bff-queue";
constexpr std::string_view kPortalNotFoundSource = "bff-not-found";
constexpr auto kRequestTimeout = std::chrono::seconds(30);

class PortalPath final : public detail::ItemPath {
 public:
  PortalPath(const telia::BFFAuthConfig& credentials, const telia::BFFPortal& portal)
      : credentials_(credentials), portal_(portal) {}

  std::string_view ListeningLine() const override { return "queue: listening on bff_queue_new (daemon mode)"; }

  std::string ShutdownLine(const detail::Counters& c) const override {
    return fmt::format("\nqueue: shutdown signal received — stopping (processed={} ok={} fail={} not_found={})\n",
                       c.processed, c.ok, c.fail, c.not_found);
  }

  core::Status Prepare(Run& run) override {
    run.Printf("queue: authenticating to BFF portal...\n");
    auto jar = telia::GetOrLoginBFFWith(run.Base(), credentials_, portal_);
    if (!jar) {
      return core::Fail(core::Wrap(std::move(jar.error()), "BFF auth"));
    }
    client_.emplace(telia::NewBFFClient(portal_.base_url, std::move(*jar), kRequestTimeout));
    run.Printf("queue: authenticated, starting worker loop...\n");
    return {};
  }

  ItemEnd Process(Run& run, const telia::BFFQueueItem& item, detail::SteadyTime start) override {
    run.Printf("queue: [{}] picking tier={} {} {} {} {} ...\n", item.ID, item.PriorityTier, item.Street,
               item.StreetNumber, item.Entrance, item.City);
    auto hits = search(run, item);
    if (!hits) {
      return hits.error();
    }
    const auto hit = telia::pickBestHit(*hits, item.Street, item.StreetNumber, item.Entrance, item.City);
    if (!hit) {
      const std::string text =
          fmt::format("no address hit for {} {} {} {}", item.Street, item.StreetNumber, item.Entrance, item.City);
      run.Printf("queue: {} (item {})\n", text, item.ID);
      return fail(run, item, text);
    }
    auto accs = fetchAccesses(run, item, *hit);
    if (!accs) {
      return accs.error();
    }
    const telia::BFFProductAccesses* found = accs->has_value() ? &**accs : nullptr;
    if (auto ended = writeRow(run, item, *hit, found)) {
      return *ended;
    }
    complete(run, item, *hit, found, start);
    return ItemEnd::Finished;
  }

 private:
  // What a stage hands on, or how the item ended in it.
  template <typename T>
  using Stage = std::expected<T, ItemEnd>;

  // Fails the item and counts it.
  static ItemEnd fail(Run& run, const telia::BFFQueueItem& item, std::string_view message) {
    run.MarkFailed(item, message);
    auto& c = run.Counts();
    ++c.processed;
    ++c.fail;
    return ItemEnd::Finished;
  }

  // A re-login that failed is the portal's token trouble: the next item would
  // start a browser only to fail the same way.
  static ItemEnd loginFailed(Run& run, const telia::BFFQueueItem& item, const core::Error& err) {
    run.StartBackoff(detail::BackoffCause::Outage);
    run.Printf("queue: re-login failed, item {}: {} — pausing {}\n", item.ID, err,
               core::FormatDuration(run.Options().backoff));
    return fail(run, item, err.Message());
  }

  // Makes the portal call and, when the portal refused the session and the run has
  // not logged in again yet, logs in and makes it once more. The call's own
  // outcome, or the item's end when the re-login failed.
  template <typename Call>
  auto withRelogin(Run& run, const telia::BFFQueueItem& item, const Call& call) -> Stage<std::invoke_result_t<Call>> {
    auto result = call();
    if (!result && telia::IsBFFAuthError(result.error()) && !reauthenticated_) {
      if (auto relogged = reauth(run); !relogged) {
        return std::unexpected(run.Stop().Done() ? run.Release(item) : loginFailed(run, item, relogged.error()));
      }
      result = call();
    }
    return result;
  }

  // Searches the item's address; an address the portal does not know is recorded
  // as such, and any other failure fails the item (pausing the run when the portal
  // is overloaded or out of reach).
  Stage<std::vector<std::vector<telia::BFFAddressHit>>> search(Run& run, const telia::BFFQueueItem& item) {
    const std::vector<telia::BFFAddressQuery> queries = {
        {.StreetName = item.Street, .StreetNumber = item.StreetNumber, .Entrance = item.Entrance, .City = item.City}};
    auto hits = withRelogin(run, item, [&] { return client_->SearchAddresses(run.Stop(), queries); });
    if (!hits) {
      return std::unexpected(hits.error());
    }
    if (*hits) {
      return std::move(**hits);
    }
    const core::Error& err = hits->error();
    if (err.Is(telia::kBFFAddressNotFound)) {
      if (auto written = run.WriteNegativeRow(item, kPortalNotFoundSource); !written && run.Stop().Done()) {
        return std::unexpected(run.Release(item));
      }
      run.MarkFailed(item, detail::kNotFoundMessage);
      auto& c = run.Counts();
      ++c.processed;
      ++c.not_found;
      return std::unexpected(ItemEnd::Finished);
    }
    if (run.Stop().Done()) {
      return std::unexpected(run.Release(item));
    }
    if (isRateLimitOrServerError(err)) {
      run.StartBackoff(detail::BackoffCause::RateLimit);
      run.Printf("queue: server/rate-limit error for item {}: {} — pausing {}\n", item.ID, err,
                 core::FormatDuration(run.Options().backoff));
    } else if (telia::IsBFFTransportFailure(err)) {
      run.StartBackoff(detail::BackoffCause::Outage);
      run.Printf("queue: portal unreachable, item {}: {} — pausing {}\n", item.ID, err,
                 core::FormatDuration(run.Options().backoff));
    } else {
      run.Printf("queue: search error for item {}: {}\n", item.ID, err);
    }
    return std::unexpected(fail(run, item, err.Message()));
  }

  // Fetches the hit's product accesses. A failure is reported (pausing the run as
  // the search does) and leaves none: the item goes on with the address alone.
  Stage<std::optional<telia::BFFProductAccesses>> fetchAccesses(Run& run, const telia::BFFQueueItem& item,
                                                                const telia::BFFAddressHit& hit) {
    auto accs = withRelogin(run, item, [&] { return client_->GetProductAccesses(run.Stop(), hit); });
    if (!accs) {
      return std::unexpected(accs.error());
    }
    if (*accs) {
      return std::move(**accs);
    }
    const core::Error& err = accs->error();
    if (run.Stop().Done()) {
      return std::unexpected(run.Release(item));
    }
    if (isRateLimitOrServerError(err)) {
      run.StartBackoff(detail::BackoffCause::RateLimit);
      run.Printf("queue: server/rate-limit error fetching accesses for item {}: {} — pausing {}\n", item.ID, err,
                 core::FormatDuration(run.Options().backoff));
    } else if (telia::IsBFFTransportFailure(err)) {
      run.StartBackoff(detail::BackoffCause::Outage);
      run.Printf("queue: portal unreachable fetching accesses for item {}: {} — pausing {}\n", item.ID, err,
                 core::FormatDuration(run.Options().backoff));
    } else {
      run.Printf("queue: accesses error for item {} (point_id={}): {}\n", item.ID, hit.PointID.text, err);
    }
    return std::nullopt;
  }

  // Writes the hit's row to the AF34 cache. Without accesses the row holds only
  // the address's identity: it is stored only where the point id has no row yet,
  // so a passing portal fault cannot wipe a complete row. The item's end when the
  // write failed.
  static std::optional<ItemEnd> writeRow(Run& run, const telia::BFFQueueItem& item, const telia::BFFAddressHit& hit,
                                         const telia::BFFProductAccesses* accs) {
    const telia::AF34CacheRow row = telia::ToAF34CacheRow(accs, kPortalSource, hit.StreetName, hit.StreetNumber,
                                                          hit.Entrance, hit.City, hit.PostNumber, hit.PointID.text);
    core::Status written;
    if (accs != nullptr) {
      written = run.Cache().Upsert(run.Stop(), row);
    } else if (auto inserted = run.Cache().InsertIdentityIfAbsent(run.Stop(), row); !inserted) {
      written = core::Fail(std::move(inserted.error()));
    }
    if (written) {
      return std::nullopt;
    }
    if (run.Stop().Done()) {
      return run.Release(item);
    }
    run.Printf("queue: upsert error for item {}: {}\n", item.ID, written.error());
    return fail(run, item, written.error().Message());
  }

  // Completes the item with the id of the row now stored for the hit, and counts it.
  static void complete(Run& run, const telia::BFFQueueItem& item, const telia::BFFAddressHit& hit,
                       const telia::BFFProductAccesses* accs, detail::SteadyTime start) {
    run.ClearNegativeRows(item);

    auto stored = run.Cache().LookupByPointID(run.Stop(), hit.PointID.text);
    if (!stored || !*stored) {
      run.Printf("queue: warning — could not look up cache row for point_id={}: {}\n", hit.PointID.text,
                 stored ? std::string("<nil>") : stored.error().Message());
      [[maybe_unused]] auto marked = run.Queue().MarkCompleted(run.Base(), item.ID, 0);
    } else if (auto marked = run.Queue().MarkCompleted(run.Base(), item.ID, (*stored)->ID); !marked) {
      run.Printf("queue: warning — could not mark item {} completed: {}\n", item.ID, marked.error());
    }

    const bool twf = accs != nullptr && accs->WholesaleFiberAccess.has_value();
    run.Printf("queue: [{}] OK point_id={} twf={}  ({:.1f}s)\n", item.ID, hit.PointID.text, twf,
               Run::SecondsSince(start));
    auto& c = run.Counts();
    ++c.ok;
    ++c.processed;
    run.MaybeProgress();
  }

  // Deletes the session file (so the login cannot reuse the refused cookies) and
  // logs in with the browser on the stop context.
  core::Status reauth(Run& run) {
    run.Printf("queue: session expired, re-authenticating...\n");
    if (!credentials_.SessionFile.empty()) {
      std::remove(credentials_.SessionFile.c_str());
    }
    auto jar = telia::GetOrLoginBFFWith(run.Stop(), credentials_, portal_);
    if (!jar) {
      return core::Fail(core::Wrap(std::move(jar.error()), "BFF re-auth"));
    }
    client_.emplace(telia::NewBFFClient(portal_.base_url, std::move(*jar), kRequestTimeout));
    reauthenticated_ = true;
    return {};
  }

  const telia::BFFAuthConfig& credentials_;
  const telia::BFFPortal& portal_;
  std::optional<telia::BFFClient> client_;  // set by Prepare, replaced by a re-login
  bool reauthenticated_ = false;
};

}  // namespace

core::Status RunQueueWorker(core::Context& base, pool::Pool& db, std::string_view connection_string, bool daemon,
                            const telia::BFFAuthConfig& credentials, const telia::BFFPortal& portal,
                            const WorkerOptions& options) {
  PortalPath path(credentials, portal);
  return detail::RunLoop(base, db, connection_string, daemon, options, path);
}

}  // namespace korvane::queueworker
