#pragma once
// A headless Chromium driven over the DevTools protocol on a pipe: no websocket, no
// debugging port that another local user could reach.
//
// Each Browser is one browser process with a fresh profile of its own. Destroying it
// (or Close()) ends its whole process group and deletes the profile, whatever state
// the browser is in; nothing of a run survives it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/browser/connection.hpp"
#include "internal/browser/process.hpp"
#include "internal/browser/profile_dir.hpp"
#include "internal/browser/tab.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::browser {

struct LaunchOptions {
  // Debian's launcher, which sets up the library paths and flags of its package.
  std::string executable = "chromium";
  // Command-line flags ("--name" or "--name=value"), in order. The pipe and the
  // profile flags are added by Launch.
  std::vector<std::string> flags;
  // True: the browser's own output goes to our standard error; false: discarded.
  bool pass_output = false;
  // Environment variables the browser must not inherit.
  std::vector<std::string> drop_env;
};

class Browser {
 public:
  // Starts the browser and waits (under `ctx`) until it answers on the pipe.
  [[nodiscard]] static core::Result<std::unique_ptr<Browser>> Launch(core::Context& ctx, const LaunchOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a new tab on "about:blank". The tab must not outlive the browser.
  [[nodiscard]] core::Result<std::unique_ptr<Tab>> NewTab(core::Context& ctx);

  // Ends the browser: its process group is killed and the profile deleted. The wait
  // for the group's processes to go ends at `wait_until` at the latest (killed, they
  // go by themselves). Idempotent; calls on tabs fail with kBrowserClosed afterwards.
  void Close(std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);

  pid_t ProcessGroup() const { return pgid_; }
  const std::filesystem::path& ProfilePath() const { return profile_path_; }
  Connection& Conn() { return *conn_; }

 private:
  Browser(ProfileDir profile, std::unique_ptr<Process> process);

  ProfileDir profile_;
  std::filesystem::path profile_path_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<Connection> conn_;
  pid_t pgid_ = -1;
  bool closed_ = false;
};

}  // namespace korvane::browser
