// The sites-import command: colocation costs and partner interest per station
// from the sites CSV into the stations that exist.

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "cmd/sync/app.hpp"
#include "cmd/sync/sites_csv.hpp"
#include "internal/core/terminal_text.hpp"

namespace korvane::synccmd {

int runSitesImport(App& app) {
  Program& p = app.program;
  const std::string& path = app.options.file;
  if (path.empty()) {
    p.err << "Usage: korvane-sync sites-import -file sites.csv\n";
    return kExitFailure;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return importFatal(app, fmt::format("Open CSV: open {}: {}", path, std::strerror(errno)));
  }
  SitesCSVReader reader(in);
  std::vector<std::string> fields;
  auto header = reader.Read(fields);
  if (!header || !*header) {
    return importFatal(app, fmt::format("Read CSV header: {}", header ? "EOF" : header.error().Message()));
  }
  const HeaderMap columns = headerMap(fields);

  std::vector<storage::ColocationImport> items;
  while (true) {
    auto more = reader.Read(fields);
    if (!more) {
      // The records before it are still imported; say so, so that a partial
      // import never looks like a complete one.
      p.err << fmt::format("Warning: stopped reading {} at record {}: {}; the rest of the file is not imported\n",
                           core::SafeTerminalText(path), reader.Record(),
                           core::SafeTerminalText(more.error().Message()));
      break;
    }
    if (!*more) {
      break;
    }
    if (auto item = colocationFromRecord(fields, columns)) {
      items.push_back(std::move(*item));
    }
  }
  if (items.empty()) {
    p.out << "No rows found in CSV\n";
    p.out.flush();
    return kExitFailure;
  }
  auto updated = app.storage.UpsertNodeColocation(core::Context::Background(), items);
  if (!updated) {
    return importFatal(app, fmt::format("Upsert failed: {}", updated.error().Message()));
  }
  p.out << fmt::format("Updated colocation costs for {}/{} nodes\n", *updated, items.size());
  p.out.flush();
  return 0;
}

}  // namespace korvane::synccmd
