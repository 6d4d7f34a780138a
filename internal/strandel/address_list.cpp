/*
 * Turns a CSV file of addresses into a list of address queries. Failing to open the file or read
 * its header row fails the call, while a row that is too short or lacks a street or city is logged
 * and skipped.
 */
#include "internal/strandel/address_list.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal/strandel/cache_csv.hpp"
#include "internal/strandel/csv_reader.hpp"

namespace korvane::strandel {
namespace {

// Columns count by position: street, number, entrance, city. Further ones are ignored.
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
  // A file without even a header is an error, not an empty list.
  if (!*header) {
    return core::Fail(core::Wrap(core::Error(kEndOfInput), "read CSV header"));
  }
  std::vector<telia::BFFAddressQuery> queries;
  forEachRecord(reader, &log, [&](std::int64_t line, const std::vector<std::string_view>& f) {
    // "Storgatan,5,,Solna" has four fields and passes with an empty entrance; "Storgatan,5,Solna"
    // has three and is skipped.
    if (f.size() < kAddressFields) {
      log.Printf("line {}: only {} columns (need at least 4, skipping)", line, f.size());
      return true;
    }
    telia::BFFAddressQuery q{
        .StreetName = std::string(trimField(f[0])),
        .StreetNumber = std::string(trimField(f[1])),
        .Entrance = std::string(trimField(f[2])),
        .City = std::string(trimField(f[3])),
    };
    // Number and entrance may be empty.
    if (q.StreetName.empty() || q.City.empty()) {
      log.Printf("line {}: missing street or city (skipping)", line);
    } else {
      queries.push_back(std::move(q));
    }
    return true;
  });
  return queries;
}

}  // namespace korvane::strandel
