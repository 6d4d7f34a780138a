#pragma once
// Rows into telia_af34_cache through the store's full upsert, a fixed number per
// transaction, with a progress line after each; and the dry run's sample.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <vector>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::strandel {

// Collects rows and writes each full batch as one transaction (UpsertBatch),
// printing "  upserted <written>/<total>\n" after it. After a failure nothing more
// is written: the batch that failed is rolled back whole, earlier ones stay.
//
// A full batch is written on a thread of its own while the caller goes on adding
// rows. Its progress line is printed (and flushed) by that thread as soon as the
// transaction has committed; its failure comes with the next full batch or with
// Finish. The caller must not write to `out` between Add and Finish. The
// destructor waits for a batch still being written. Used by one thread.
class BatchUpserter {
 public:
  // `batch` must be at least 1; `total` is only shown in the progress lines.
  BatchUpserter(const core::Context& ctx, telia::AF34CacheStore& store, std::int64_t batch, std::int64_t total,
                std::ostream& out);
  ~BatchUpserter();
  BatchUpserter(const BatchUpserter&) = delete;
  BatchUpserter& operator=(const BatchUpserter&) = delete;

  // Called with the batch's number (0 for the first) before each batch is
  // written; an error stops the writer before the batch, which is then not written.
  using BatchCheck = std::function<core::Status(std::size_t batch)>;
  void SetCheck(BatchCheck check) { check_ = std::move(check); }

  // Rows per transaction.
  std::size_t BatchSize() const { return batch_; }

  // Adds a row, starting the batch's write once it is full. A failure is that of
  // the batch written before it, or of the check of this one; the batch is then
  // not written.
  [[nodiscard]] core::Status Add(telia::AF34CacheRow&& row);
  // Writes what is left and waits for every write; the failure of any of them.
  [[nodiscard]] core::Status Finish();

  // Rows of committed transactions. After a failure this is where an operator
  // can resume: the failing batch's rows before its failing row are not counted,
  // because their transaction was rolled back.
  std::int64_t Committed() const { return committed_; }

 private:
  core::Status flush();
  // Waits for the batch being written and takes in its outcome.
  core::Status settle();

  const core::Context& ctx_;
  telia::AF34CacheStore& store_;
  std::size_t batch_;
  std::int64_t total_;
  std::ostream& out_;
  std::vector<telia::AF34CacheRow> pending_;
  std::vector<telia::AF34CacheRow> writing_;  // the batch in_flight_ writes; untouched until it is settled
  std::future<telia::UpsertBatchResult> in_flight_;
  std::int64_t committed_ = 0;
  std::size_t batches_ = 0;  // batches written
  BatchCheck check_;
  bool failed_ = false;
};

struct UpsertOutcome {
  std::int64_t upserted = 0;  // rows of committed transactions
  core::Status status;
};

// Writes `rows` in slices of `batch` (at least 1). An empty list writes nothing.
UpsertOutcome upsertInBatches(const core::Context& ctx, telia::AF34CacheStore& store,
                              const std::vector<telia::AF34CacheRow>& rows, std::int64_t batch, std::ostream& out);

// The dry run's sample: a header with the number shown and `total`, the number of
// rows in all, then up to three of the rows kept, outside text made printable.
void printSample(std::ostream& out, const std::vector<telia::AF34CacheRow>& first_rows, std::size_t total);

}  // namespace korvane::strandel
