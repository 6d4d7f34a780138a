/*
 * Makes a uniquely named directory under the system's temporary path, writes files into it and
 * deletes it on destruction.
 */
#include "tests/migrate/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace korvane::migrate {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-migrate-XXXXXX").string();
  // mkdtemp replaces the X characters in place.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    throw std::runtime_error("cannot write " + std::string(name));
  }
}

}  // namespace korvane::migrate
