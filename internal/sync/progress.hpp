#pragma once
// Progress of one organisation sync, as the Service reports it to a front end
// (the organisation manager, whose own SyncService interface the program fills
// with the Service's operations of the same signatures).

#include <functional>
#include <string_view>

namespace korvane::sync {

// The number of stages of one organisation sync: progress reports count to this.
inline constexpr int kSyncStages = 7;

// Receives (step, total, stage text) before each stage of a sync, on the task
// that runs the sync; total is always kSyncStages. It must not block for long:
// the sync waits for it.
using ProgressFunc = std::function<void(int step, int total, std::string_view stage)>;

}  // namespace korvane::sync
