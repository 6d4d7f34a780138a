#include "cmd/sync/sites_csv.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "cmd/sync/unicode_space.hpp"

namespace korvane::synccmd {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The columns of the sites file, as its header writes them.
constexpr std::string_view kSite = "Site";
constexpr std::string_view kRackSetup = "EtableringskostnadStativ+kraft";
constexpr std::string_view kRackPrep = "Rack prepInverter+initialSwitch+misc";
constexpr std::string_view kRackMonthly = "OPEXStativ+kraft";
constexpr std::string_view kTrunkSetup = "EtableringskostnadODF OP-trunk 12f";
constexpr std::string_view kTrunkMonthly = "OPEXODF OP-trunk";
constexpr std::string_view kVillaTrunkSetup = "EtableringskostnadODF Fiber Villa/Småftg 24f";
constexpr std::string_view kVillaTrunkMonthly = "OPEXODF Fiber Villa/Småftg 24f";
constexpr std::string_view kPowerType = "AC/DC";
constexpr std::string_view kPowerTier = "Kraft";
constexpr std::string_view kProvider = "Leverantör";
constexpr std::string_view kTeliaInstanceID = "Instans-ID";
constexpr std::string_view kPartnerInterest = "Ulvra Interest";
constexpr std::string_view kPartner = "Ulvra";
constexpr std::string_view kNoInterest = "No";

}  // namespace

bool SitesCSVReader::nextLine(std::string& line) {
  if (!std::getline(in_, line)) {
    return false;
  }
  ++line_;
  if (line_ == 1 && line.starts_with(kBOM)) {
    line.erase(0, kBOM.size());
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}

core::Result<bool> SitesCSVReader::Read(std::vector<std::string>& fields) {
  std::string line;
  do {
    if (!nextLine(line)) {
      return false;
    }
  } while (line.empty());
  ++record_;
  fields.clear();
  const auto fail = [this](std::string_view why) {
    return core::Fail(core::Error(fmt::format("line {}: {}", line_, why)));
  };

  std::size_t pos = 0;
  while (true) {
    std::string field;
    if (pos < line.size() && line[pos] == '"') {
      // A quoted field, possibly over several lines.
      ++pos;
      while (true) {
        const auto quote = line.find('"', pos);
        if (quote == std::string::npos) {
          field.append(line, pos);
          std::string more;
          if (!nextLine(more)) {
            return fail("extraneous or missing \" in quoted-field");
          }
          field += '\n';
          line = std::move(more);
          pos = 0;
          continue;
        }
        field.append(line, pos, quote - pos);
        pos = quote + 1;
        if (pos < line.size() && line[pos] == '"') {
          field += '"';
          ++pos;
          continue;
        }
        break;
      }
      if (pos < line.size() && line[pos] != ',') {
        return fail("extraneous or missing \" in quoted-field");
      }
    } else {
      const auto comma = line.find(',', pos);
      const std::size_t end = comma == std::string::npos ? line.size() : comma;
      field = line.substr(pos, end - pos);
      if (field.find('"') != std::string::npos) {
        return fail("bare \" in non-quoted-field");
      }
      pos = end;
    }
    fields.push_back(std::move(field));
    if (pos >= line.size()) {
      break;
    }
    ++pos;  // the comma
  }

  if (!width_) {
    width_ = fields.size();
  } else if (fields.size() != *width_) {
    return fail(fmt::format("wrong number of fields ({}, the header has {})", fields.size(), *width_));
  }
  return true;
}

HeaderMap headerMap(const std::vector<std::string>& header) {
  HeaderMap map;
  for (std::size_t i = 0; i < header.size(); ++i) {
    map.insert_or_assign(header[i], i);
  }
  return map;
}

std::string csvGet(const std::vector<std::string>& record, const HeaderMap& header, std::string_view column) {
  const auto it = header.find(column);
  if (it == header.end() || it->second >= record.size()) {
    return "";
  }
  return std::string(trimSpace(record[it->second]));
}

std::optional<double> csvFloatSingle(const std::vector<std::string>& record, const HeaderMap& header,
                                     std::string_view column) {
  const std::string cell = csvGet(record, header, column);
  std::string_view text = cell;
  // from_chars takes a minus but no plus.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "inf" and "nan" read as numbers there; a cost is never one of them.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> csvFloat(const std::vector<std::string>& record, const HeaderMap& header,
                               std::initializer_list<std::string_view> columns) {
  std::optional<double> sum;
  for (const auto column : columns) {
    if (const auto v = csvFloatSingle(record, header, column)) {
      sum = sum.value_or(0) + *v;
    }
  }
  return sum;
}

std::optional<storage::ColocationImport> colocationFromRecord(const std::vector<std::string>& record,
                                                              const HeaderMap& header) {
  std::string site = csvGet(record, header, kSite);
  if (site.empty()) {
    return std::nullopt;
  }
  std::string interest = csvGet(record, header, kPartnerInterest);
  const bool partner = !interest.empty() && interest != kNoInterest;
  return storage::ColocationImport{
      .StationID = std::move(site),
      .RackNRC = csvFloat(record, header, {kRackSetup, kRackPrep}),
      .RackMRC = csvFloatSingle(record, header, kRackMonthly),
      .TrunkNRC = csvFloatSingle(record, header, kTrunkSetup),
      .TrunkMRC = csvFloatSingle(record, header, kTrunkMonthly),
      .VillaTrunkNRC = csvFloatSingle(record, header, kVillaTrunkSetup),
      .VillaTrunkMRC = csvFloatSingle(record, header, kVillaTrunkMonthly),
      .PowerType = csvGet(record, header, kPowerType),
      .PowerTier = csvGet(record, header, kPowerTier),
      .Provider = csvGet(record, header, kProvider),
      .TeliaInstanceID = csvGet(record, header, kTeliaInstanceID),
      .ColoPartner = partner ? std::string(kPartner) : std::string(),
      .ColoPartnerInterest = std::move(interest),
  };
}

}  // namespace korvane::synccmd
