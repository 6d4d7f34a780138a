/*
 * Lets the availability handler build a TWF answer in a test with no database or network. A test
 * sets the public answer fields, runs the handler and then compares the recorded arguments. The
 * in-memory AF34 store is the one fake whose later answers depend on earlier calls, because an
 * upserted row is found by the next lookup. Hooks in the store, the searcher and the queue run in
 * the middle of a call, so a test can change state between two steps of one request.
 */
#pragma once
// Fakes of what the TWF result uses: the zone and price lookups answered from
// tables (the CESAR2 lookups find nothing), an AF34 cache held in memory, a
// synchronous search, the lookup queue and the AF34 cache waiter. Each records its
// calls and answers what the test set. One request at a time: no locking.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/text.hpp"
#include "internal/server/handlers/availability/availability_seams.hpp"
#include "internal/server/handlers/availability/twf_seams.hpp"

namespace korvane::handlers::testing {

// Each TWF lookup records its arguments before it picks an answer, so a lookup that fails is
// recorded as well. The answers are copied from the public fields, which a test may change between
// requests.
class FakeTWFQueries final : public AvailabilityQueries {
 public:
  using Nodes = std::vector<storage::AvailabilityNode>;
  using Products = std::vector<storage::CachedProductRow>;
  // The node, area and product lookups succeed with an empty list, so callers take their
  // nothing-found path and not their error path.
  core::Result<Nodes> FindNearestNodes(const core::Context&, double, double, std::int64_t, std::int64_t) override {
    return Nodes{};
  }
  core::Result<Nodes> FindNodeByExactAddress(const core::Context&, std::string_view, std::string_view) override {
    return Nodes{};
  }
  core::Result<Nodes> FindNodesByAddress(const core::Context&, std::string_view, std::string_view) override {
    return Nodes{};
  }
  core::Result<Nodes> FindNodesByProperty(const core::Context&, std::string_view, std::string_view) override {
    return Nodes{};
  }
  core::Result<std::vector<storage::CESARAreaMatch>> FindCESAR2AreasAtPoint(const core::Context&, double,
                                                                            double) override {
    return std::vector<storage::CESARAreaMatch>{};
  }
  core::Result<Products> FindProductsForAreas(const core::Context&, const std::vector<storage::AreaRef>&) override {
    return Products{};
  }
  core::Result<Products> FindProductsByOrg(const core::Context&, std::string_view) override { return Products{}; }
  core::Result<std::optional<storage::HubMapping>> LookupHubForNode(const core::Context&, std::string_view,
                                                                    std::int64_t) override {
    return std::optional<storage::HubMapping>{};
  }
  std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context&, std::string_view,
                                                                            std::string_view) override {
    return std::nullopt;
  }

  // Points are recorded as latitude, then longitude. The point has no influence on the answer: the
  // same zone is returned wherever the query lies.
  core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context&, double lat, double lon) override {
    zone_points.emplace_back(lat, lon);
    return zone;
  }
  core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context&, std::string_view category,
                                                              std::string_view offering,
                                                              std::string_view connection_type) override {
    // The connection type is recorded but is not part of the key below. A lookup with the wrong
    // type would still get prices, and only a check of mrc_calls shows it.
    mrc_calls.push_back({std::string(category), std::string(offering), std::string(connection_type)});
    const auto key = std::make_pair(std::string(category), std::string(offering));
    // An error set for a key wins over prices set for the same key.
    if (auto it = mrc_errors.find(key); it != mrc_errors.end()) {
      return core::Fail(core::Error(it->second));
    }
    auto it = mrcs.find(key);
    // A category without prices is a successful, empty table, as opposed to a failed lookup.
    return it == mrcs.end() ? storage::TWFPriceByMonths{} : it->second;
  }
  core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context&, std::string_view level) override {
    otc_levels.emplace_back(level);
    // The error is not tied to a level: while it is set, every fee lookup fails.
    if (otc_error) {
      return core::Fail(core::Error(*otc_error));
    }
    auto it = otc.find(std::string(level));
    // An unknown level succeeds with empty fee tables, which is how a test plays a zone without
    // fee rows.
    return it == otc.end() ? storage::TWFOTCFees{} : it->second;
  }
  core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(const core::Context&,
                                                                              std::string_view street,
                                                                              std::string_view number,
                                                                              std::string_view city) override {
    // The address is recorded only, and the answer doesn't depend on it. A test that cares which
    // address was asked for must compare availability_calls.
    availability_calls.push_back({std::string(street), std::string(number), std::string(city)});
    return availability;
  }

  // The defaulted comparison lets a test match the whole call list, order included, with one
  // EXPECT_EQ.
  struct MRCCall {
    std::string category, offering, connection_type;
    bool operator==(const MRCCall&) const = default;
  };
  struct AvailabilityCall {
    std::string street, number, city;
    bool operator==(const AvailabilityCall&) const = default;
  };

  // Holds three cases: a zone, a success without a zone (the default), and a failed lookup.
  core::Result<std::optional<storage::TWFZone>> zone = std::optional<storage::TWFZone>{};
  std::vector<std::pair<double, double>> zone_points;
  // (price category, offering) -> monthly prices; a missing key has none.
  std::map<std::pair<std::string, std::string>, storage::TWFPriceByMonths> mrcs;
  std::map<std::pair<std::string, std::string>, std::string> mrc_errors;
  std::vector<MRCCall> mrc_calls;
  std::map<std::string, storage::TWFOTCFees> otc;
  std::optional<std::string> otc_error;
  std::vector<std::string> otc_levels;
  // A success holding nullopt means no row for the address, which differs from a row whose
  // FiberAvailable is false.
  core::Result<std::optional<storage::TWFAvailability>> availability = std::optional<storage::TWFAvailability>{};
  std::vector<AvailabilityCall> availability_calls;
};

// Rows in memory; an address lookup matches street and city without regard to
// ASCII case, number and entrance exactly, and prefers a positive row.
class MemoryAF34Store final : public AvailabilityAF34Store {
 public:
  // The order here is city, street, number, entrance, whereas the waiter takes street first and
  // city last. All are string views, so the compiler won't catch a mix-up.
  core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context&, std::string_view city,
                                                                   std::string_view street, std::string_view number,
                                                                   std::string_view entrance) override {
    ++address_lookups;
    // Runs before the rows are scanned, so a row the hook adds is found by this same lookup.
    // Adding one when the number is 2 plays a row that arrives between two lookups.
    if (on_address_lookup) on_address_lookup(address_lookups);
    if (address_error) {
      return core::Fail(core::Error(*address_error));
    }
    std::optional<telia::AF34CacheRow> found;
    for (const auto& row : rows) {
      if (upper(row.Street) == upper(street) && row.StreetNumber == number && row.Entrance == entrance &&
          upper(row.City) == upper(city)) {
        // A match is replaced only when it is negative and the new one is positive. With a
        // negative row followed by two positive ones, the first positive row is returned.
        if (!found || (telia::isNegativeCacheSource(found->Source) && !telia::isNegativeCacheSource(row.Source))) {
          found = row;
        }
      }
    }
    return found;
  }
  core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context&,
                                                                   std::string_view point_id) override {
    point_lookups.emplace_back(point_id);
    for (const auto& row : rows) {
      if (row.PointID == point_id) return std::optional<telia::AF34CacheRow>(row);
    }
    return std::optional<telia::AF34CacheRow>{};
  }
  core::Status Upsert(const core::Context&, const telia::AF34CacheRow& row) override {
    // Recorded before the error check, so a failed write shows up in upserts while rows stays
    // unchanged.
    upserts.push_back(row);
    if (upsert_error) {
      return core::Fail(core::Error(*upsert_error));
    }
    // Keeps one row per point id by dropping the old one and appending the new. A negative row and
    // a positive row for one address have different ids and can both remain, which is why the
    // address lookup has to choose.
    std::erase_if(rows, [&](const telia::AF34CacheRow& r) { return r.PointID == row.PointID; });
    rows.push_back(row);
    return {};
  }

  static std::string upper(std::string_view s) {
    std::string out(s);
    // The cast is needed because toupper is undefined for negative values other than EOF, and
    // bytes of non-ASCII letters are negative where char is signed.
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
  }

  // Tests may assign this directly; such rows don't appear in upserts and aren't checked for
  // duplicate point ids.
  std::vector<telia::AF34CacheRow> rows;
  int address_lookups = 0;
  // Runs before each address lookup answers, with the lookup's number from 1.
  std::function<void(int)> on_address_lookup;
  std::optional<std::string> address_error;
  std::vector<std::string> point_lookups;
  std::vector<telia::AF34CacheRow> upserts;
  std::optional<std::string> upsert_error;
};

// Answers a row, an error, or blocks until its context ends (`block`).
class FakeSyncSearcher final : public AF34SyncSearcher {
 public:
  // Writes nothing to any store. A test that needs the row to be cached has to add it itself, for
  // example in before_answer.
  core::Result<std::optional<telia::AF34CacheRow>> SearchAndStore(core::Context& ctx, std::string_view city,
                                                                  std::string_view street, std::string_view number,
                                                                  std::string_view entrance) override {
    calls.push_back({std::string(city), std::string(street), std::string(number), std::string(entrance)});
    remaining.push_back(ctx.Remaining());
    // Called before `block` and `result` are read, so the hook can still change what this call
    // answers.
    if (before_answer) before_answer();
    if (block) {
      // Five minutes is only an upper limit. Use `block` with a context that has a deadline or
      // gets cancelled, or the test stalls for that long.
      ctx.WaitFor(std::chrono::minutes(5));
      // Tells an ended context apart from the five minutes running out; in the second case the
      // error below falls back to "not ended".
      ended_by_context = ctx.Done();
      return core::Fail(ctx.Err().value_or(core::Error("not ended")));
    }
    return result;
  }

  struct Call {
    std::string city, street, number, entrance;
    bool operator==(const Call&) const = default;
  };
  core::Result<std::optional<telia::AF34CacheRow>> result = std::optional<telia::AF34CacheRow>{};
  bool block = false;
  bool ended_by_context = false;
  std::function<void()> before_answer;
  std::vector<Call> calls;
  std::vector<std::optional<std::chrono::nanoseconds>> remaining;
};

// Keeps every batch with its context, answers `result`, and tells `status` for
// any address.
class FakeQueue final : public LookupQueue {
 public:
  core::Result<telia::EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                  const std::vector<telia::EnqueueItem>& items,
                                                  std::chrono::nanoseconds max_cache_age) override {
    // Context and items are stored by value, so they can be examined after the request is over.
    // The hook runs next and already sees this batch.
    batches.push_back({ctx, items, max_cache_age});
    if (on_enqueue) on_enqueue();
    return result;
  }
  core::Result<std::optional<std::string>> ItemStatus(const core::Context&, std::string_view, std::string_view,
                                                      std::string_view, std::string_view) override {
    // Only the number of reads is kept; the address asked for is not recorded.
    ++status_reads;
    return status;
  }

  struct Batch {
    core::Context ctx;
    std::vector<telia::EnqueueItem> items;
    std::chrono::nanoseconds max_cache_age;
  };
  std::vector<Batch> batches;
  std::function<void()> on_enqueue;
  // Reports one enqueued item whatever the size of the batch, unless the test sets something else.
  core::Result<telia::EnqueueResult> result = telia::EnqueueResult{.Enqueued = 1};
  core::Result<std::optional<std::string>> status = std::optional<std::string>{};
  int status_reads = 0;
};

// Registrations are recorded; each wait answers `value` at once (nullopt plays a
// wait that ran out of time) and records that it blocked and the time it had.
class FakeWaiter final : public AddressRowWatch {
 public:
  struct Registration {
    std::string street, number, entrance, city;
    bool operator==(const Registration&) const = default;
  };

  std::unique_ptr<AF34AddressWait> RegisterAddress(std::string_view street, std::string_view number,
                                                   std::string_view entrance, std::string_view city) override {
    registrations.push_back({std::string(street), std::string(number), std::string(entrance), std::string(city)});
    // The caller owns the returned wait, which refers back to this fake, so the fake must outlive
    // it.
    return std::make_unique<FakeWait>(*this);
  }

  std::vector<Registration> registrations;
  std::optional<std::string> value;
  int waits = 0;
  std::vector<std::optional<std::chrono::nanoseconds>> remaining;

 private:
  class FakeWait final : public AF34AddressWait {
   public:
    explicit FakeWait(FakeWaiter& w) : w_(w) {}
    // Returns without blocking even when the context has time left. `value` is read here and not
    // at registration, so a test can set it in between.
    std::optional<std::string> Wait(const core::Context& ctx) override {
      ++w_.waits;
      w_.remaining.push_back(ctx.Remaining());
      return w_.value;
    }

   private:
    // Counts go to the outer fake because the wait belongs to the caller and may be gone when the
    // test checks them.
    FakeWaiter& w_;
  };
};

}  // namespace korvane::handlers::testing
