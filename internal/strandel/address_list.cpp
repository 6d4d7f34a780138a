#include "internal/strandel/address_list.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal/strandel/cache_csv.hpp"
#include "internal/strandel/csv_reader.hpp"

namespace korvane::strandel {
namespace {

constexpr std::size_t kAddressFields = 4;

}  // namespace

core::Result<std::vector<telia::BFFAddressQuery>> parseAddressesFromCSV(const std::string& path,
                                                                       const logging::PlainLogger& log) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return core::Fail(core::Errorf("open {}: {}", path, std::strerror(errno)));
  }
  CSVReader reader(in);
  std::vector<std::string_view> fields;
  auto header = reader.Read(fields);
  if (!header) {
    return core::Fail(core::Wrap(std::move(header.error()), "read CSV header"));
  }
  if (!*header) {
    return core::Fail(core::Wrap(core::Error(kEndOfInput), "read CSV header"));
  }
  std::vector<telia::BFFAddressQuery> queries;
  std::int64_t line = 1;
  while (true) {
    auto got = reader.Read(fields);
    if (got && !*got) {
      break;
    }
    ++line;
    if (!got) {
      log.Printf("line {}: csv read error: {} (skipping)", line, got.error().Message());
      continue;
    }
    if (fields.size() < kAddressFields) {
      log.Printf("line {}: only {} columns (need at least 4, skipping)", line, fields.size());
      continue;
    }
    telia::BFFAddressQuery q{
        .StreetName = std::string(trimField(fields[0])),
        .StreetNumber = std::string(trimField(fields[1])),
        .Entrance = std::string(trimField(fields[2])),
        .City = std::string(trimField(fields[3])),
    };
    if (q.StreetName.empty() || q.City.empty()) {
      log.Printf("line {}: missing street or city (skipping)", line);
      continue;
    }
    queries.push_back(std::move(q));
  }
  return queries;
}

}  // namespace korvane::strandel
