// The organisation commands of korvane-sync: one-shot syncs, the administration
// of tracked organisations, the list and the manager. Each works on CESAR2
// organisations named by their backend id in -org, logs its outcome through the
// process logger and returns the exit status.

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "cmd/sync/app.hpp"
#include "cmd/sync/org_table.hpp"
#include "internal/core/terminal_text.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"
#include "internal/logging/logging.hpp"
#include "internal/tui/manage.hpp"
#include "internal/tui/service_adapter.hpp"

namespace korvane::synccmd {
namespace {

using sync::kCESAR2Backend;

// The name of the first tracked organisation with this backend id; empty when
// there is none or the list fails.
std::string findOrgName(core::Context& ctx, sync::Service& svc, std::string_view backend_id) {
  auto orgs = svc.ListTrackedOrganizations(ctx);
  if (!orgs) {
    return "";
  }
  for (const auto& o : *orgs) {
    if (o.BackendID == backend_id) {
      return o.Name;
    }
  }
  return "";
}

// Simple Unicode case mapping per character, so that "ÅRE" finds "Åre".
std::string foldCase(std::string_view text) {
  std::string out;
  for (; !text.empty(); text.remove_prefix(core::DecodeRune(text).size)) {
    core::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(core::DecodeRune(text).rune))));
  }
  return out;
}

// Those whose name contains `fragment`, ignoring case; empty when the list fails.
std::vector<ent::TrackedOrganization> findOrganizationsByName(core::Context& ctx, sync::Service& svc,
                                                              std::string_view fragment) {
  std::vector<ent::TrackedOrganization> out;
  auto orgs = svc.ListTrackedOrganizations(ctx);
  if (!orgs) {
    return out;
  }
  const std::string needle = foldCase(fragment);
  for (auto& o : *orgs) {
    if (foldCase(o.Name).find(needle) != std::string::npos) {
      out.push_back(std::move(o));
    }
  }
  return out;
}

// "Error: -org flag required for <command> command", then the usage.
int missingOrg(const App& app, const std::string& command) {
  app.program.err << "Error: -org flag required for " << command << " command\n";
  PrintUsage(app.program.name, app.program.err);
  return kExitFailure;
}

// The operations that change one organisation and need it tracked: a typo in
// -org must not report success while nothing changed.
struct OrgOperation {
  std::function<core::Status(sync::Service&, core::Context&, std::string_view)> run;
  std::string_view success;
  std::string_view failure;
  // The sync_interval field of the success line; empty for none.
  std::function<std::string(const Options&)> interval;
};

const std::map<std::string, OrgOperation, std::less<>>& orgOperations() {
  static const std::map<std::string, OrgOperation, std::less<>> ops = {
      {"enable",
       {[](sync::Service& s, core::Context& c, std::string_view id) {
          return s.EnableOrganization(c, kCESAR2Backend, id);
        },
        "Sync enabled", "Enable failed", nullptr}},
      {"disable",
       {[](sync::Service& s, core::Context& c, std::string_view id) {
          return s.DisableOrganization(c, kCESAR2Backend, id);
        },
        "Sync disabled", "Disable failed", nullptr}},
      {"activate",
       {[](sync::Service& s, core::Context& c, std::string_view id) {
          return s.ActivateOrganization(c, kCESAR2Backend, id);
        },
        "Organization activated - will sync daily", "Activation failed",
        [](const Options&) { return std::string("24h (daily)"); }}},
      {"deactivate",
       {[](sync::Service& s, core::Context& c, std::string_view id) {
          return s.DeactivateOrganization(c, kCESAR2Backend, id);
        },
        "Organization deactivated - will sync monthly", "Deactivation failed",
        [](const Options&) { return std::string("720h (monthly)"); }}},
  };
  return ops;
}

// True when a CESAR2 organisation with this backend id is tracked. A failing
// list is the command's failure.
core::Result<bool> isTracked(core::Context& ctx, sync::Service& svc, std::string_view backend_id) {
  auto orgs = svc.ListTrackedOrganizations(ctx);
  if (!orgs) {
    return core::Fail(std::move(orgs.error()));
  }
  return std::any_of(orgs->begin(), orgs->end(), [&](const ent::TrackedOrganization& o) {
    return o.Backend == kCESAR2Backend && o.BackendID == backend_id;
  });
}

int runOrgOperation(App& app, core::Context& ctx, const OrgOperation& op, const std::function<core::Status()>& call) {
  const std::string& org = app.options.org;
  auto tracked = isTracked(ctx, app.service, org);
  if (!tracked) {
    logging::WithField("org_id", org).WithError(tracked.error()).Error(op.failure);
    return kExitFailure;
  }
  if (!*tracked) {
    app.program.err << "Error: no tracked organization with ID " << core::SafeTerminalText(org) << "\n";
    return kExitFailure;
  }
  if (auto st = call(); !st) {
    logging::WithField("org_id", org).WithError(st.error()).Error(op.failure);
    return kExitFailure;
  }
  auto entry = logging::WithField("org_id", org).WithField("name", findOrgName(ctx, app.service, org));
  if (op.interval) {
    std::move(entry).WithField("sync_interval", op.interval(app.options)).Info(op.success);
  } else {
    entry.Info(op.success);
  }
  return 0;
}

int runInterval(App& app, core::Context& ctx) {
  const Options& o = app.options;
  if (o.org.empty() || o.interval == 0) {
    app.program.err << "Error: -org and -interval flags required for interval command\n"
                    << "Example: korvane-sync interval -org 46 -interval 168\n";
    PrintUsage(app.program.name, app.program.err);
    return kExitFailure;
  }
  // Any other value is stored as given, a negative one included.
  const OrgOperation op{nullptr, "Sync interval updated", "Failed to set sync interval",
                        [](const Options& opts) { return fmt::format("{}h", opts.interval); }};
  return runOrgOperation(app, ctx, op,
                         [&] { return app.service.SetSyncInterval(ctx, kCESAR2Backend, o.org, o.interval); });
}

// -org as a backend id: a whole decimal number is one, used as written; other
// text is a name fragment that must match exactly one organisation. Nothing when
// it does not (the messages are written, exit 1).
std::optional<std::string> resolveSyncTarget(App& app, core::Context& ctx) {
  const std::string& org = app.options.org;
  if (core::ParseInt64(org)) {
    return org;
  }
  const auto matches = findOrganizationsByName(ctx, app.service, org);
  if (matches.empty()) {
    app.program.err << "Error: No organizations found matching '" << core::SafeTerminalText(org) << "'\n"
                    << "Use 'make sync-list' to see all tracked organizations\n";
    return std::nullopt;
  }
  if (matches.size() > 1) {
    app.program.out << FormatMatches(org, matches);
    app.program.out.flush();
    app.program.err << "Please specify a unique name or use the ID directly\n";
    return std::nullopt;
  }
  app.program.out << "Matched: " << core::SafeTerminalText(matches.front().Name)
                  << " (ID: " << core::SafeTerminalText(matches.front().BackendID) << ")\n\n";
  app.program.out.flush();
  return matches.front().BackendID;
}

int runSyncOne(App& app, core::Context& ctx) {
  if (app.options.org.empty()) {
    return missingOrg(app, "sync-one");
  }
  const auto id = resolveSyncTarget(app, ctx);
  if (!id) {
    return kExitFailure;
  }
  if (auto st = app.service.SyncOrganizationWithProgress(ctx, kCESAR2Backend, *id, nullptr); !st) {
    logging::WithField("org_id", *id).WithError(st.error()).Error("Sync failed");
    return kExitFailure;
  }
  logging::WithField("org_id", *id).Info("Sync completed successfully");
  return 0;
}

int runRegister(App& app, core::Context& ctx) {
  const Options& o = app.options;
  if (o.org.empty()) {
    return missingOrg(app, "register");
  }
  auto row = app.service.RegisterOrganization(ctx, kCESAR2Backend, o.org, o.name.empty() ? o.org : o.name);
  if (!row) {
    logging::WithField("org_id", o.org).WithError(row.error()).Error("Registration failed");
    return kExitFailure;
  }
  logging::WithField("org_id", row->BackendID)
      .WithField("name", row->Name)
      .Info("Organization registered successfully");
  return 0;
}

// Unknown organisations are no error here: unregistering stays idempotent.
int runUnregister(App& app, core::Context& ctx) {
  const Options& o = app.options;
  if (o.org.empty()) {
    return missingOrg(app, "unregister");
  }
  if (auto st = app.service.UnregisterOrganization(ctx, kCESAR2Backend, o.org); !st) {
    logging::WithField("org_id", o.org).WithError(st.error()).Error("Unregistration failed");
    return kExitFailure;
  }
  logging::WithField("org_id", o.org).Info("Organization unregistered successfully");
  return 0;
}

int runList(App& app, core::Context& ctx) {
  auto orgs = app.service.ListTrackedOrganizations(ctx);
  if (!orgs) {
    logging::WithField("error", orgs.error()).Error("List failed");
    return kExitFailure;
  }
  app.program.out << FormatOrganizationList(*orgs);
  app.program.out.flush();
  return 0;
}

int runManage(App& app, core::Context& ctx) {
  auto svc = tui::NewServiceAdapter(app.service);
  if (auto st = tui::RunManageTUI(ctx, *svc); !st) {
    app.program.err << "TUI error: " << core::SafeTerminalText(st.error().Message()) << "\n";
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int runOrganizationCommand(App& app, const std::string& command) {
  core::Context ctx = core::Context::Background();
  if (command == "discover") {
    auto n = app.service.DiscoverAndRegisterOrganizations(ctx);
    if (!n) {
      logging::WithField("error", n.error()).Error("Discovery failed");
      return kExitFailure;
    }
    logging::WithField("new_organizations", *n).Info("Discovery completed");
    return 0;
  }
  if (command == "list") {
    return runList(app, ctx);
  }
  if (command == "sync-all") {
    if (auto st = app.service.SyncAllOrganizations(ctx); !st) {
      logging::WithField("error", st.error()).Error("Sync all failed");
      return kExitFailure;
    }
    logging::Info("Sync all completed successfully");
    return 0;
  }
  if (command == "sync-one") {
    return runSyncOne(app, ctx);
  }
  if (command == "register") {
    return runRegister(app, ctx);
  }
  if (command == "unregister") {
    return runUnregister(app, ctx);
  }
  if (command == "enable-all") {
    auto n = app.service.EnableAllOrganizations(ctx);
    if (!n) {
      logging::WithField("error", n.error()).Error("Enable-all failed");
      return kExitFailure;
    }
    logging::WithField("enabled", *n).Info("All organizations enabled for sync");
    return 0;
  }
  if (command == "interval") {
    return runInterval(app, ctx);
  }
  if (command == "manage") {
    return runManage(app, ctx);
  }
  const auto op = orgOperations().find(command);
  if (op == orgOperations().end()) {
    return kExitFailure;
  }
  if (app.options.org.empty()) {
    return missingOrg(app, command);
  }
  return runOrgOperation(app, ctx, op->second, [&] { return op->second.run(app.service, ctx, app.options.org); });
}

}  // namespace korvane::synccmd
