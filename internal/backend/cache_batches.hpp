#pragma once
// Module-internal: the batch sizes and progress rule shared by the cache writers.
//
// Each batch is one statement. The statements take one array per column, so their
// size is no longer bound by PostgreSQL's parameter limit; the batch sizes stay as
// the operators know them from the progress lines and batch counts.

#include <cstddef>

namespace korvane::backend::detail {

inline constexpr std::size_t kRowBatch = 1500;      // nodes and products per statement
inline constexpr std::size_t kLinkBatch = 2000;     // links and areas per statement
inline constexpr std::size_t kDeleteChunk = 10000;  // ids per delete statement

inline std::size_t BatchCount(std::size_t rows, std::size_t batch) { return (rows + batch - 1) / batch; }

// A progress line after every tenth finished batch, when there is more than one.
inline bool ProgressDue(std::size_t finished, std::size_t batches) { return batches > 1 && finished % 10 == 0; }

}  // namespace korvane::backend::detail
