#include "tests/strandel/csv_rows.hpp"

namespace korvane::strandel::testing {

std::vector<std::string> Fields(const std::string& point_id, std::size_t count, const std::string& street,
                                const std::string& city) {
  std::vector<std::string> f = {street,    "12",      "B",      city,     "903 25",
                                point_id,  "NTP-1",   "ON-7",   "se.on7", "20",
                                "10",      "true",    "B",      "1",      "Multi User MRC=3 NRC=1",
                                "Källare", "1000",    "15",     "10000",  "Gold",
                                "30",      "UME-KS",  "350 m",  "KC12",   "P1",
                                "500",     "7088541", "1720345"};
  f.resize(count, "extra");
  return f;
}

std::string CSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ",";
    const std::string& v = fields[i];
    if (v.find_first_of(",\"\n") == std::string::npos) {
      out += v;
      continue;
    }
    out += "\"";
    for (char c : v) {
      if (c == '"') out += "\"";
      out += c;
    }
    out += "\"";
  }
  return out;
}

std::string CSVExport(std::size_t n) {
  std::string out = "street,street_number,entrance,city,postal_code,point_id\n";
  for (std::size_t i = 1; i <= n; ++i) out += CSVRecord(Fields("P" + std::to_string(i))) + "\n";
  return out;
}

}  // namespace korvane::strandel::testing
