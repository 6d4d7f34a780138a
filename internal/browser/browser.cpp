#include "internal/browser/browser.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "internal/browser/tab.hpp"

namespace korvane::browser {

Browser::Browser(ProfileDir profile, std::unique_ptr<Process> process)
    : profile_(std::move(profile)),
      profile_path_(profile_.Path()),
      process_(std::move(process)),
      conn_(std::make_unique<Connection>(process_->TakeCommandFD(), process_->TakeReplyFD())),
      pgid_(process_->Pid()) {}

core::Result<std::unique_ptr<Browser>> Browser::Launch(core::Context& ctx, const LaunchOptions& options) {
  auto profile = ProfileDir::Create();
  if (!profile) {
    return core::Fail(core::Wrap(profile.error(), "start browser"));
  }
  ProcessOptions process_options;
  process_options.executable = options.executable;
  process_options.args = options.flags;
  process_options.args.push_back("--remote-debugging-pipe");
  process_options.args.push_back("--user-data-dir=" + profile->Path().string());
  process_options.args.push_back("about:blank");
  process_options.pass_output = options.pass_output;
  process_options.drop_env = options.drop_env;
  // The browser's own temporary files (shared memory, sockets) go inside the profile,
  // so deleting the profile removes them even after the browser had to be killed.
  process_options.set_env.push_back("TMPDIR=" + profile->TempPath().string());
  auto process = Process::Start(process_options);
  if (!process) {
    return core::Fail(core::Wrap(process.error(), "start browser"));
  }
  std::unique_ptr<Browser> browser(new Browser(std::move(*profile), std::move(*process)));
  // The first answer on the pipe is the sign that the browser is up.
  auto version = browser->conn_->Call(ctx, "Browser.getVersion", nlohmann::json::object());
  if (!version) {
    return core::Fail(core::Wrap(version.error(), "start browser"));
  }
  return browser;
}

Browser::~Browser() { Close(); }

void Browser::Close(std::optional<std::chrono::steady_clock::time_point> wait_until) {
  if (closed_) {
    return;
  }
  closed_ = true;
  // No polite Browser.close first: the browser takes up to a second to shut down by
  // itself, and the profile it would tidy is deleted whole anyway.
  process_->Stop(wait_until);
  // Tabs may still hold the connection: it stays, but answers nothing from now on.
  conn_->Abort();
  profile_.Remove();
}

core::Result<std::unique_ptr<Tab>> Browser::NewTab(core::Context& ctx) { return Tab::Open(ctx, *conn_); }

}  // namespace korvane::browser
