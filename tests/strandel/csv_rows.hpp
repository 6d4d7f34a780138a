#pragma once
// Records of the AF34 cache export for tests.

#include <string>
#include <vector>

namespace korvane::strandel::testing {

// The fields of one record: street, number, entrance, city, postal code, the point
// id, then TWF, copper and coordinate values; `count` fields in all (extra ones are
// "extra").
std::vector<std::string> Fields(const std::string& point_id, std::size_t count = 28,
                                const std::string& street = "Storgatan", const std::string& city = "Umeå");

// The record as one CSV line (no line feed), each field quoted when it needs it.
std::string CSVRecord(const std::vector<std::string>& fields);

// A whole export: a header and `n` records with point ids P1..Pn.
std::string CSVExport(std::size_t n);

}  // namespace korvane::strandel::testing
