#pragma once
// A temporary directory of small files for the runner's tests, removed with its
// contents when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::migrate {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  // Writes (or replaces) a file directly in the directory.
  void Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::migrate
