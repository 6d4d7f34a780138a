#include "internal/strandel/batch_upsert.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/strandel/console.hpp"

namespace korvane::strandel {
namespace {

// Rows reserved up front. A batch size is the operator's choice of transaction
// size, not a promise that the file holds that many rows: a huge -batch on a
// small file must not allocate for rows that never come.
constexpr std::size_t kReservedRows = 1024;

}  // namespace

BatchUpserter::BatchUpserter(const core::Context& ctx, telia::AF34CacheStore& store, std::int64_t batch,
                             std::int64_t total, std::ostream& out)
    : ctx_(ctx), store_(store), batch_(static_cast<std::size_t>(std::max<std::int64_t>(batch, 1))),
      total_(total), out_(out) {
  pending_.reserve(std::min(batch_, kReservedRows));
}

core::Status BatchUpserter::Add(telia::AF34CacheRow&& row) {
  if (failed_) {
    return core::Fail(core::Error("batch writer stopped after a failure"));
  }
  pending_.push_back(std::move(row));
  if (pending_.size() >= batch_) {
    return flush();
  }
  return {};
}

core::Status BatchUpserter::Finish() {
  if (failed_) {
    return core::Fail(core::Error("batch writer stopped after a failure"));
  }
  return pending_.empty() ? core::Status{} : flush();
}

core::Status BatchUpserter::flush() {
  if (check_) {
    if (auto st = check_(batches_); !st) {
      failed_ = true;
      pending_.clear();
      return st;
    }
  }
  auto result = store_.UpsertBatch(ctx_, pending_);
  pending_.clear();
  if (!result.status) {
    failed_ = true;
    return result.status;
  }
  committed_ += result.count;
  ++batches_;
  fmt::print(out_, "  upserted {}/{}\n", committed_, total_);
  return {};
}

UpsertOutcome upsertInBatches(const core::Context& ctx, telia::AF34CacheStore& store,
                              const std::vector<telia::AF34CacheRow>& rows, std::int64_t batch, std::ostream& out) {
  BatchUpserter writer(ctx, store, batch, static_cast<std::int64_t>(rows.size()), out);
  for (const auto& row : rows) {
    if (auto st = writer.Add(telia::AF34CacheRow(row)); !st) {
      return {writer.Committed(), std::move(st)};
    }
  }
  auto st = writer.Finish();
  return {writer.Committed(), std::move(st)};
}

void printSample(std::ostream& out, const std::vector<telia::AF34CacheRow>& rows) {
  printSampleOf(out, rows, rows.size());
}

void printSampleOf(std::ostream& out, const std::vector<telia::AF34CacheRow>& rows, std::size_t total) {
  const std::size_t shown = std::min<std::size_t>({3, rows.size(), total});
  fmt::print(out, "\nSample ({} of {} rows):\n", shown, total);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& r = rows[i];
    const std::string twf = r.TWFONode.empty() ? "-"
                                               : fmt::format("oNode={} fqn={} delivNorm={}", displayText(r.TWFONode),
                                                             displayText(r.TWFONodeFQN), r.TWFDeliveryNormal);
    const std::string copper =
        r.CopperCoverageArea.empty()
            ? "-"
            : fmt::format("stn={} len={}", displayText(r.CopperCoverageArea), displayText(r.CopperLineLength));
    fmt::print(out, "  point_id={:<12}  {} {} {} {}  twf=[{}]  copper=[{}]\n", displayText(r.PointID),
               displayText(r.Street), displayText(r.StreetNumber), displayText(r.Entrance), displayText(r.City), twf,
               copper);
  }
}

}  // namespace korvane::strandel
