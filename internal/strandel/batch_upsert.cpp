#include "internal/strandel/batch_upsert.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include <fmt/format.h>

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
    : ctx_(ctx),
      store_(store),
      batch_(static_cast<std::size_t>(std::max<std::int64_t>(batch, 1))),
      total_(total),
      out_(out) {
  pending_.reserve(std::min(batch_, kReservedRows));
}

BatchUpserter::~BatchUpserter() {
  // A batch still being written is waited for: its rows and the store are ours.
  if (in_flight_.valid()) {
    in_flight_.wait();
  }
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
  if (!pending_.empty()) {
    if (auto st = flush(); !st) {
      return st;
    }
  }
  return settle();
}

core::Status BatchUpserter::settle() {
  if (!in_flight_.valid()) {
    return {};
  }
  auto result = in_flight_.get();
  writing_.clear();
  if (!result.status) {
    failed_ = true;
    pending_.clear();
    return result.status;
  }
  committed_ += result.count;
  ++batches_;
  return {};
}

// The batch is written on a thread of its own while the caller reads the next one,
// so that the database does not wait while the client parses. Everything the
// caller sees stays in the order of a plain loop: a batch is checked and started
// only after the one before it committed, and a failure ends the writer before the
// next batch is written.
core::Status BatchUpserter::flush() {
  if (auto st = settle(); !st) {
    return st;
  }
  if (check_) {
    if (auto st = check_(batches_); !st) {
      failed_ = true;
      pending_.clear();
      return st;
    }
  }
  writing_.swap(pending_);
  pending_.reserve(std::min(batch_, kReservedRows));
  // The progress line follows the commit at once, from the writing thread: printed
  // only when the batch is settled, it would come a whole batch late, and a run
  // killed meanwhile would log fewer rows than it stored. The caller writes nothing
  // to `out_` while a batch is in flight, and settling waits for the line.
  const auto write = [this, before = committed_] {
    auto result = store_.UpsertBatch(ctx_, writing_);
    if (result.status) {
      printLine(out_, "  upserted {}/{}\n", before + result.count, total_);
    }
    return result;
  };
  try {
    in_flight_ = std::async(std::launch::async, write);
  } catch (const std::system_error&) {
    // No thread to be had: the batch is written when it is settled.
    in_flight_ = std::async(std::launch::deferred, write);
  }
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

void printSample(std::ostream& out, const std::vector<telia::AF34CacheRow>& rows, std::size_t total) {
  const std::size_t shown = std::min<std::size_t>({3, rows.size(), total});
  printLine(out, "\nSample ({} of {} rows):\n", shown, total);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& r = rows[i];
    const std::string twf = r.TWFONode.empty() ? "-"
                                               : fmt::format("oNode={} fqn={} delivNorm={}", displayText(r.TWFONode),
                                                             displayText(r.TWFONodeFQN), r.TWFDeliveryNormal);
    const std::string copper =
        r.CopperCoverageArea.empty()
            ? "-"
            : fmt::format("stn={} len={}", displayText(r.CopperCoverageArea), displayText(r.CopperLineLength));
    printLine(out, "  point_id={:<12}  {} {} {} {}  twf=[{}]  copper=[{}]\n", displayText(r.PointID),
              displayText(r.Street), displayText(r.StreetNumber), displayText(r.Entrance), displayText(r.City), twf,
              copper);
  }
}

}  // namespace korvane::strandel
