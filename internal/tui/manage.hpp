#pragma once
// RunManageTUI: the full-screen organisation manager of `korvane-sync manage`.

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/tui/sync_service.hpp"

namespace korvane::tui {

// The identity of the error a SIGINT ends the manager with.
inline constexpr core::ErrorCode kInterrupted{"program was interrupted"};

// Runs the manager on the terminal until the operator leaves it. Blocks.
//
// Returns none after a normal quit and after SIGTERM; an error with kInterrupted
// after SIGINT; an error when the terminal cannot be used. The process logger is
// muted while the screen is up and restored on every way out. On the way out the
// running sync is cancelled and every command thread is joined before returning;
// an apply in progress is allowed to finish. `svc` must be safe for calls from
// several threads at once.
[[nodiscard]] core::Status RunManageTUI(core::Context& ctx, SyncService& svc);

}  // namespace korvane::tui
