#pragma once
// The browser's throw-away profile: a fresh folder under the system's temporary
// directory (TMPDIR), deleted with everything in it when its owner goes away. A new
// profile per run means no cookie, cache or login state leaks from one run into the
// next.

#include <filesystem>

#include "internal/core/error.hpp"

namespace korvane::browser {

class ProfileDir {
 public:
  // Creates "korvane-browser-XXXXXX" (mode 0700) under the temporary directory.
  [[nodiscard]] static core::Result<ProfileDir> Create();

  ProfileDir(ProfileDir&& other) noexcept;
  ProfileDir& operator=(ProfileDir&& other) noexcept;
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;
  ~ProfileDir() { Remove(); }

  const std::filesystem::path& Path() const { return path_; }
  // Deletes the folder now. Idempotent; failures are ignored (the folder is temporary).
  void Remove();

 private:
  explicit ProfileDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace korvane::browser
