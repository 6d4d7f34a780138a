#pragma once
// The availability and pricing engine behind POST /api/v1/pricing/availability:
// for each query (an address, a coordinate or a property designation) which
// supplier can deliver fibre there and at what price.
//
// Per query, in this order (HandleAvailability -> answerQuery):
//   1. resolveLocation (availability_location.cpp): the matched cached CESAR2
//      nodes, the kind of match and the coordinates every later step uses;
//   2. resolveCESAR2 (availability_cesar2.cpp): one result per supplier
//      organisation, appended in full;
//   3. the note on an address query without postal code and without CESAR2 result;
//   4. with both coordinates non-zero, resolveTWF (availability_twf.cpp): the
//      Telia Wholesale Fiber result, or none. PLUG POINT: it owns the TWF zone,
//      the AF34 cache row (synchronous search, lookup queue and wait) and NTP
//      pricing; it may use every field below and the transport helpers;
//   5. when the request asks for a refresh and there is a TWF result,
//      maybeQueueTWFRefresh (availability_refresh.cpp) on that result before it is
//      appended. PLUG POINT: it owns the reuse of stored quotes and the background
//      Ability exchange; it sets `live_confirmation` and the loop counts the
//      result as queued when its status is then kLiveQueued.
// Transport (availability_transport.cpp) serves steps 2 and 4 and the refresh.
//
// Lookups never fail a request: each step logs its failure and leaves its part of
// the result out. Only the three request checks answer an error (400).
//
// The handler's fields are set once by the server's route set-up and only read
// afterwards, so one handler serves any number of requests at once. It keeps no
// state between requests; everything it points at is borrowed and must outlive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/time_format.hpp"
#include "internal/models/telia.hpp"
#include "internal/server/handlers/availability/availability_callback.hpp"
#include "internal/server/handlers/availability/availability_records.hpp"
#include "internal/server/handlers/availability/availability_seams.hpp"
#include "internal/server/handlers/availability/callback_poster.hpp"
#include "internal/server/handlers/availability/refresh_executor.hpp"
#include "internal/server/handlers/availability/twf_seams.hpp"
#include "internal/server/handlers/graph_provider.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/server/handlers/seams.hpp"
#include "internal/server/handlers/telia_identity.hpp"
#include "internal/storage/availability_rows.hpp"

namespace korvane::handlers {

// Match kinds of a resolved location.
inline constexpr std::string_view kMatchExact = "exact";
inline constexpr std::string_view kMatchStreet = "street";
inline constexpr std::string_view kMatchNearbyPoint = "nearby_point";

// Query types.
inline constexpr std::string_view kQueryPoint = "point";
inline constexpr std::string_view kQueryAddress = "address";
inline constexpr std::string_view kQueryProperty = "property";

// live_confirmation states.
inline constexpr std::string_view kLiveQueued = "queued";
inline constexpr std::string_view kLiveConfirmed = "confirmed";

inline constexpr std::string_view kMissingPostalCodeNote =
    "address query missing postal_code: CESAR2 lookup requires it (no spatial fallback for the "
    "address-keyed node cache)";

// The refresh waits and the callback retry default to these when the setting is 0
// or less.
inline constexpr std::chrono::seconds kDefaultRefreshTimeout{60};
inline constexpr std::chrono::seconds kDefaultCallbackRetryDelay{30};
// The longest an Ability request may take to be answered (not the wait for a
// pending quote's answer, which is the refresh time-out).
inline constexpr std::chrono::seconds kAbilityCallTimeout{30};

// Notes of a refresh's callback.
inline constexpr std::string_view kTeliaCallFailedPrefix = "telia call failed: ";
inline constexpr std::string_view kQuoteNotRetrievable = "quote not retrievable after webhook";
inline constexpr std::string_view kSellableFailedPrefix = "sellable-quote round failed: ";
inline constexpr std::string_view kSellableNoDataNote = "sellable-quote round timed out or had no data";
inline constexpr std::string_view kRefreshQueueFullReason = "refresh not started: too many refreshes queued";

// The fixed product, offer and service package of a refresh's Ability request.
inline constexpr std::string_view kRefreshProductName = "Telia Wholesale Fiber";
inline constexpr std::string_view kRefreshSelectedOffer = "Multi User";
inline constexpr std::string_view kRefreshServicePackage = "SERVICEPAKET_2";

// What one Ability exchange gave: the stored quote (none when Telia named no
// reference or there is no quote store), the reference, whether the wait for a
// pending answer ran out (or could not be made), or the error that ended it. A
// final answer the store could not keep is given as it came (`unstored`), with
// `quote` made from it.
struct AbilityAwait {
  std::optional<models::TeliaAbilityQuoteInfo> quote;
  std::string reference;
  bool timed_out = false;
  std::optional<core::Error> error;
  std::optional<telia::TWFAbilityResponse> unstored;
};

// The sellable quote of a refresh, and the note that tells why it is the local
// quote when the round towards the nearest presence station gave none.
struct SellableRound {
  std::optional<Quote> quote;
  std::string note;
};

// Where a query was found: the matched nodes (possibly none), the kind of match
// and the WGS84 coordinates to use (0 stands for unknown).
struct Location {
  std::vector<storage::AvailabilityNode> Nodes;
  std::string Match;
  double Lat = 0;
  double Lon = 0;
};

class AvailabilityHandler {
 public:
  using Clock = std::function<core::TimePoint()>;

  AvailabilityHandler(AvailabilityQueries& store, GraphProvider graph_fn);
  // Stops the refreshes (StopRefreshes) before anything they use goes.
  ~AvailabilityHandler();
  AvailabilityHandler(const AvailabilityHandler&) = delete;
  AvailabilityHandler& operator=(const AvailabilityHandler&) = delete;

  // Each optional dependency may stay unset (null); the step that needs it then
  // leaves its part out.
  void SetAF34Store(AvailabilityAF34Store* store) { af34Store_ = store; }
  void SetQueueStore(LookupQueue* store) { queueStore_ = store; }
  void SetAF34CacheWaiter(AddressRowWatch* waiter) { waiter_ = waiter; }
  // The synchronous AF34 search; set only with the Telia client and native AF34
  // search switched on.
  void SetAF34Searcher(AF34SyncSearcher* searcher) { af34Searcher_ = searcher; }
  // Without the Telia client refreshes are off.
  void SetTeliaClient(TeliaClient* client) { teliaClient_ = client; }
  void SetAbilityQuoteStore(QuoteLedger* store) { abilityQuoteStore_ = store; }
  void SetAbilityQuoteWaiter(QuoteAnswerWatch* waiter) { quoteWaiter_ = waiter; }
  // Who Ability requests are sent as, and under which business agreement.
  void SetTeliaIdentity(TeliaIdentity identity, std::string default_agreement);
  // The key that signs callbacks; empty sends them unsigned.
  void SetOutboundWebhookSecret(std::string secret) { outboundWebhookSecret_ = std::move(secret); }
  // 0 or less gives kDefaultRefreshTimeout and kDefaultCallbackRetryDelay.
  void SetRefreshTimeouts(std::chrono::nanoseconds refresh_timeout, std::chrono::nanoseconds callback_retry);
  std::chrono::nanoseconds RefreshTimeout() const { return refreshTimeout_; }
  std::chrono::nanoseconds CallbackRetryDelay() const { return callbackRetryDelay_; }
  // Development mode lets callbacks go to the loopback interface.
  void SetDevelopmentMode(bool on) { developmentMode_ = on; }
  // How many refreshes run at once and how many may wait.
  void SetRefreshLimits(RefreshExecutorLimits limits) { refreshLimits_ = limits; }
  void SetClockForTest(Clock clock) { clock_ = std::move(clock); }

  // Cancels the running refreshes (they post nothing further), drops the queued
  // ones and joins their threads; later refreshes are not queued. The server calls
  // it at shutdown before the stores, the waiters and the pool go.
  void StopRefreshes();
  // Refresh threads started so far (at most the limit).
  std::size_t RefreshThreads() const;

  // POST /api/v1/pricing/availability. Blocks on the database for every query.
  Response HandleAvailability(Request& r);

  // ---- The engine's steps, public for the plug-ins' and the engine's tests ----

  // One query: location, CESAR2 results, the postal-code note, the TWF result and
  // its refresh. `queued` is set when the TWF result's refresh was queued.
  // `request_id` names the request on log lines written after it may have ended.
  // `wait_until` ends the waits on Telia and the queue worker (the request's
  // budget, shared by all its queries); nullopt: their own limits only.
  AvailabilityResult answerQuery(core::Context& ctx, const AvailabilityRequest& req, const AvailabilityQuery& q,
                                 bool& queued, std::string_view request_id = {},
                                 std::optional<core::Context::TimePoint> wait_until = std::nullopt);

  // The nodes, match kind and coordinates of a query; never fails (a failed node
  // lookup is logged and gives no nodes and the query's own coordinates).
  Location resolveLocation(core::Context& ctx, const AvailabilityQuery& q);

  // One result per organisation among `nodes`, in the order the organisations
  // first appear; none for no nodes.
  std::vector<ProviderResult> resolveCESAR2(core::Context& ctx, const std::vector<storage::AvailabilityNode>& nodes,
                                            std::string_view match, double lat, double lon);

  // PLUG POINT (availability_twf.cpp): the TWF result at the resolved
  // coordinates, or none.
  std::optional<ProviderResult> resolveTWF(core::Context& ctx, bool include_alt, double lat, double lon,
                                           const AvailabilityQuery& q, std::string_view request_id = {},
                                           std::optional<core::Context::TimePoint> wait_until = std::nullopt);

  // PLUG POINT (availability_refresh.cpp): offers a TWF result to the Ability
  // refresh; sets its live_confirmation (and confidence) as the refresh decides.
  void maybeQueueTWFRefresh(core::Context& ctx, ProviderResult& twf, std::string_view callback_url,
                            std::int64_t max_age_hours, const AvailabilityQuery& q);

  // ---- The refresh's steps (availability_refresh.cpp, availability_ability.cpp) ----

  // The B side an address is quoted against: the TWF O-node of its AF34 cache row,
  // else the zone's access-point station, else empty.
  std::string preferredBSideForAddress(core::Context& ctx, const std::optional<AvailZoneInfo>& zone,
                                       const AvailabilityQuery& q);
  // The Ability request of a refresh, with the fixed product, offer and package.
  telia::TWFAbilityRequest buildAbilityRequest(core::Context& ctx, const std::optional<AvailZoneInfo>& zone,
                                               const AvailabilityQuery& q);
  // Sends one Ability request and, when the answer is pending, waits for it.
  AbilityAwait callAndAwait(const core::Context& ctx, const telia::TWFAbilityRequest& req, std::string_view ref);
  // callAndAwait's pending answer: records the quote and waits for the webhook's
  // answer; false when none came in time or none could ever be announced.
  bool awaitPendingAnswer(const core::Context& ctx, const telia::TWFAbilityRequest& req, std::string_view ref,
                          const telia::TWFAbilityResponse& resp);
  // callAndAwait's final answer: stored as a complete quote and read back into
  // `out`, or kept in hand (out.unstored) when the store cannot keep it.
  void keepFinalAnswer(const core::Context& ctx, const telia::TWFAbilityRequest& req, std::string_view ref,
                       telia::TWFAbilityResponse&& resp, AbilityAwait& out);
  // The B side to ask again when the answer names another node of its own.
  std::string homingBSideToTry(const core::Context& ctx, const AbilityAwait& exchange, std::string_view used);
  // Asks again at the homing node when `kept` is available but unpriced and names
  // one; a priced answer there replaces `kept`'s quote and reference, and
  // req.BSideNode is left at that node. False when `ctx` ended during the call.
  bool askAgainAtHoming(const core::Context& ctx, telia::TWFAbilityRequest& req, std::string_view ref,
                        AbilityAwait& kept);
  // The sellable quote: `local` when req.BSideNode is its own nearest presence
  // station or has none, else the round towards that station, whose quote then
  // replaces `kept`'s; a failed or empty round degrades to `local` with a note.
  // nullopt when `ctx` ended during the round.
  std::optional<SellableRound> sellableRound(const core::Context& ctx, telia::TWFAbilityRequest& req,
                                             std::string_view ref, const Quote& local, AbilityAwait& kept);
  // The whole exchange of one refresh and the body of its callback; nullopt when
  // `ctx` was cancelled (shutdown) and nothing is to be posted.
  std::optional<FiberAvailabilityCallback> runAsyncRefresh(const core::Context& ctx, const AvailabilityQuery& q,
                                                           const ProviderResult& copy);
  // runAsyncRefresh, then its callback.
  void processAsyncRefresh(const core::Context& ctx, const std::string& callback_url, const AvailabilityQuery& q,
                           const ProviderResult& copy);

  // Transport: the nearest presence station to a point, admitting stations whose
  // provider is empty or in `scope` (all when the scope is empty).
  TransportInfo resolveTransport(std::span<const std::string> scope, double lat, double lon) const;
  // Transport: the cheapest path from a station to presence, with its charges.
  TransportInfo resolveTransportByNode(std::string_view station_id) const;
  // The presence station the cheapest path from `home` reaches (`home` itself
  // when it has presence); empty when there is none or no graph.
  std::string nearestColocatedFromHome(std::string_view home) const;

  // The graph as the provider holds it now (null before the first load).
  std::shared_ptr<const graph::Graph> currentGraph() const { return graphFn_ ? graphFn_() : nullptr; }
  core::TimePoint now() const;

 private:
  AvailabilityQueries& store_;
  GraphProvider graphFn_;
  TeliaClient* teliaClient_ = nullptr;
  AvailabilityAF34Store* af34Store_ = nullptr;
  LookupQueue* queueStore_ = nullptr;
  AddressRowWatch* waiter_ = nullptr;
  AF34SyncSearcher* af34Searcher_ = nullptr;
  QuoteLedger* abilityQuoteStore_ = nullptr;
  QuoteAnswerWatch* quoteWaiter_ = nullptr;
  std::string outboundWebhookSecret_;
  std::chrono::nanoseconds refreshTimeout_ = kDefaultRefreshTimeout;
  std::chrono::nanoseconds callbackRetryDelay_ = kDefaultCallbackRetryDelay;
  // Filled only with the Telia client.
  TeliaIdentity identity_;
  std::string defaultAgreement_;
  bool developmentMode_ = false;
  RefreshExecutorLimits refreshLimits_;
  HostResolver resolveHost_ = ResolveHostAddresses;
  Clock clock_;

  // Made on the first refresh, from the settings above; the poster before the
  // executor, whose tasks use it. Declared last, so the executor's threads are
  // joined before anything they use goes.
  RefreshExecutor* refreshExecutor();
  mutable std::mutex refreshMu_;  // guards the three below
  bool refreshesStopped_ = false;
  std::unique_ptr<CallbackPoster> poster_;
  std::unique_ptr<RefreshExecutor> executor_;
};

// ---- Helpers of the steps, pure functions ----

// The most pessimistic node of a non-empty list: rank onnet 3, nearnet 2, offnet 1,
// any other state 0; the lowest rank wins, the first among equals.
const storage::AvailabilityNode& pickAuthoritativeState(const std::vector<storage::AvailabilityNode>& nodes);

// A cached CESAR2 product as the API shows it.
ProductInfo productInfoFromCached(const storage::CachedProductRow& row);

// normStreet of the street part of the node's street (by splitStreetNumber) equals
// normStreet of `street`.
bool sameStreetName(std::string_view street, const storage::AvailabilityNode& node);

// A product's path to presence from `station_id`: none without a graph, for an
// empty id or a station the graph does not hold; feasible "ok" with the presence
// station reached; otherwise not feasible, "no_colocation_at_endpoint".
std::optional<BMPathInfo> twfBMPath(const graph::Graph* g, std::string_view station_id);

}  // namespace korvane::handlers
