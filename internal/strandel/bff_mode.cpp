// The portal address import. Addresses are searched two at a time; each hit with
// a point id is asked for its product accesses and becomes one row. The session is
// renewed at most once per run, by whichever call is first refused.
//
// When the portal says "address not found" for a pair, each address of the pair is
// searched alone, so that one unknown address does not lose its neighbour's data;
// the search errors then count addresses. A hit whose accesses call failed gives
// an identity-only row, which is stored only when its point id is not stored yet:
// a passing portal fault must not wipe a complete row.
#include "internal/strandel/bff_mode.hpp"

#include <unistd.h>

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/portal/bff_cache_row.hpp"
#include "internal/portal/bff_client.hpp"
#include "internal/strandel/address_list.hpp"
#include "internal/strandel/batch_upsert.hpp"

namespace korvane::strandel {
namespace {

constexpr std::size_t kChunk = 2;
constexpr std::size_t kProgressEvery = 10;

using Hits = std::vector<std::vector<telia::BFFAddressHit>>;

struct Collected {
  telia::AF34CacheRow row;
  bool identity_only = false;  // the accesses call failed
};

class PortalImport {
 public:
  PortalImport(core::Context& ctx, const Console& console, const bffCredentials& creds, const telia::BFFPortal& portal)
      : ctx_(ctx), console_(console), creds_(creds), portal_(portal) {}

  core::Status Login() {
    auto jar = telia::GetOrLoginBFFWith(ctx_, creds_, portal_);
    if (!jar) {
      return core::Fail(core::Wrap(std::move(jar.error()), "BFF auth"));
    }
    useJar(std::move(*jar));
    return {};
  }

  // Walks the list; an error only when a renewed login failed.
  core::Status Walk(const std::vector<telia::BFFAddressQuery>& list) {
    for (std::size_t first = 0; first < list.size(); first += kChunk) {
      const std::size_t n = std::min(kChunk, list.size() - first);
      auto searched = searchChunk(std::span(list).subspan(first, n), first);
      if (!searched) {
        return core::Fail(std::move(searched.error()));
      }
      const std::size_t handled = first + n;
      if (*searched && (handled % kProgressEvery == 0 || handled == list.size())) {
        printLine(console_.out, "  progress: {}/{} addresses  ({} rows collected)\n", handled, list.size(),
                  rows_.size());
      }
    }
    return {};
  }

  const std::vector<Collected>& Rows() const { return rows_; }
  std::int64_t SearchErrors() const { return search_errors_; }
  std::int64_t AccessErrors() const { return access_errors_; }

 private:
  void useJar(std::shared_ptr<telia::CookieJar> jar) {
    // No time-out for a whole call: the portal's answers can be slow, and a run is
    // watched by its operator.
    client_.emplace(telia::NewBFFClient(portal_.base_url, std::move(jar), core::Duration::zero()));
  }

  core::Status reauth() {
    reauthed_ = true;
    printLine(console_.out, "  session expired, re-authenticating...\n");
    // The saved session is the refused one; without the file the login cannot reuse it.
    if (!creds_.SessionFile.empty()) {
      ::unlink(creds_.SessionFile.c_str());
    }
    auto jar = telia::GetOrLoginBFFWith(ctx_, creds_, portal_);
    if (!jar) {
      return core::Fail(core::Wrap(std::move(jar.error()), "BFF re-auth"));
    }
    useJar(std::move(*jar));
    return {};
  }

  // Runs a portal call, and once per run again after a new login when the portal
  // refused the session. The outer error is the failed login; the inner result is
  // the call's.
  template <typename Call>
  auto withReauth(Call call) -> core::Result<decltype(call())> {
    auto result = call();
    if (!result && !reauthed_ && telia::IsBFFAuthError(result.error())) {
      if (auto st = reauth(); !st) {
        return core::Fail(std::move(st.error()));
      }
      result = call();
    }
    return core::Result<decltype(call())>(std::in_place, std::move(result));
  }

  core::Result<core::Result<Hits>> search(std::span<const telia::BFFAddressQuery> queries) {
    const std::vector<telia::BFFAddressQuery> batch(queries.begin(), queries.end());
    return withReauth([&] { return client_->SearchAddresses(ctx_, batch); });
  }

  void searchFailed(std::size_t index, std::size_t addresses, const core::Error& err) {
    console_.log.Printf("  search error at index {}: {}", index, displayText(err.Message()));
    search_errors_ += static_cast<std::int64_t>(addresses);
  }

  // Searches one chunk and fetches its hits. True when at least one address of it
  // was searched; an error only when a renewed login failed.
  core::Result<bool> searchChunk(std::span<const telia::BFFAddressQuery> chunk, std::size_t first) {
    auto hits = search(chunk);
    if (!hits) {
      return core::Fail(std::move(hits.error()));
    }
    if (*hits) {
      if (auto st = fetchAll(**hits); !st) return core::Fail(std::move(st.error()));
      return true;
    }
    if (chunk.size() == 1 || !hits->error().Is(telia::kBFFAddressNotFound)) {
      searchFailed(first, chunk.size(), hits->error());
      return false;
    }
    bool any = false;
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      auto alone = search(chunk.subspan(k, 1));
      if (!alone) {
        return core::Fail(std::move(alone.error()));
      }
      if (!*alone) {
        searchFailed(first + k, 1, alone->error());
        continue;
      }
      any = true;
      if (auto st = fetchAll(**alone); !st) return core::Fail(std::move(st.error()));
    }
    return any;
  }

  core::Status fetchAll(const Hits& hits) {
    for (const auto& address_hits : hits) {
      for (const auto& hit : address_hits) {
        if (auto st = fetch(hit); !st) return st;
      }
    }
    return {};
  }

  core::Status fetch(const telia::BFFAddressHit& hit) {
    const std::string& point_id = hit.PointID.text;
    if (point_id.empty()) {
      return {};
    }
    auto accs = withReauth([&] { return client_->GetProductAccesses(ctx_, hit); });
    if (!accs) {
      return core::Fail(std::move(accs.error()));
    }
    const telia::BFFProductAccesses* got = nullptr;
    if (*accs) {
      got = &**accs;
    } else {
      console_.log.Printf("  accesses error for point_id={}: {}", displayText(point_id),
                          displayText(accs->error().Message()));
      ++access_errors_;
    }
    rows_.push_back(Collected{
        telia::ToAF34CacheRow(got, telia::kSourceBFF, hit.StreetName, hit.StreetNumber, hit.Entrance, hit.City,
                              hit.PostNumber, point_id),
        got == nullptr,
    });
    return {};
  }

  core::Context& ctx_;
  const Console& console_;
  const bffCredentials& creds_;
  const telia::BFFPortal& portal_;
  std::optional<telia::BFFClient> client_;
  bool reauthed_ = false;
  std::vector<Collected> rows_;
  std::int64_t search_errors_ = 0;
  std::int64_t access_errors_ = 0;
};

// Complete rows by the batch upsert; then identity-only rows, each only where its
// point id is not stored yet.
core::Status store(const core::Context& ctx, const Console& console, pool::Pool& db, const std::vector<Collected>& rows,
                   std::int64_t batch) {
  std::vector<telia::AF34CacheRow> complete;
  for (const auto& c : rows) {
    if (!c.identity_only) complete.push_back(c.row);
  }
  telia::AF34CacheStore cache(db);
  const UpsertOutcome written = upsertInBatches(ctx, cache, complete, batch, console.out);
  if (!written.status) {
    return core::Fail(core::Errorf("upsert failed after {} rows: {}", written.upserted, written.status.error()));
  }
  std::int64_t upserted = written.upserted;
  std::int64_t kept = 0;
  for (const auto& c : rows) {
    if (!c.identity_only) continue;
    auto inserted = cache.InsertIdentityIfAbsent(ctx, c.row);
    if (!inserted) {
      return core::Fail(core::Errorf("upsert failed after {} rows: insert identity-only row point_id={}: {}", upserted,
                                     displayText(c.row.PointID), inserted.error()));
    }
    *inserted ? ++upserted : ++kept;
  }
  printLine(console.out, "Done. Upserted {} rows.\n", upserted);
  if (kept > 0) {
    printLine(console.out, "Kept {} stored rows whose product accesses could not be fetched.\n", kept);
  }
  if (auto total = cache.Count(ctx)) {
    printLine(console.out, "Table now holds {} rows total.\n", *total);
  }
  return {};
}

}  // namespace

core::Status runBFFMode(core::Context& ctx, const Console& console, const std::string& path, pool::Pool* db,
                        bool dry_run, std::int64_t batch, const bffCredentials& creds, const telia::BFFPortal& portal) {
  auto list = parseAddressesFromCSV(path, console.log);
  if (!list) {
    return core::Fail(std::move(list.error()));
  }
  if (list->empty()) {
    return core::Fail(core::Errorf("no valid addresses found in {}", path));
  }
  printLine(console.out, "BFF mode: {} addresses to look up\n", list->size());

  PortalImport run(ctx, console, creds, portal);
  if (auto st = run.Login(); !st) {
    return st;
  }
  if (auto st = run.Walk(*list); !st) {
    return st;
  }
  const auto& rows = run.Rows();
  printLine(console.out, "BFF fetch complete: {} rows collected  ({} search errors, {} access errors)\n", rows.size(),
            run.SearchErrors(), run.AccessErrors());

  if (dry_run) {
    std::vector<telia::AF34CacheRow> sample;
    for (const auto& c : rows) {
      if (sample.size() == 3) break;
      sample.push_back(c.row);
    }
    printSample(console.out, sample, rows.size());
    return {};
  }
  if (rows.empty()) {
    printLine(console.out, "No rows to upsert.\n");
    return {};
  }
  if (db == nullptr) {
    return core::Fail(core::Error("no database to write to"));
  }
  return store(ctx, console, *db, rows, batch);
}

}  // namespace korvane::strandel
