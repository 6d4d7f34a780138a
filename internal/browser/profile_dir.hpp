#pragma once
// The browser's throw-away profile: a fresh folder (mode 0700) under the system's
// temporary directory (TMPDIR), deleted with everything in it when its owner goes
// away. A new profile per run means no cookie, cache or login state leaks from one
// run into the next.
//
// The browser keeps its own temporary files (shared memory, its single-instance
// socket) in the profile's "tmp" folder, so deleting the profile removes them even
// after the browser had to be killed. A unix socket's path holds at most 107
// bytes, and the browser aborts at start when its socket's would be longer: when
// TMPDIR is too deep for that, the profile goes to /tmp instead.
//
// The folder's name carries the owning process's id. A process that was killed
// (SIGKILL) cannot delete its profile, which holds the portal's cookies: each new
// profile first removes the profiles of processes that no longer run.

#include <filesystem>

#include "internal/core/error.hpp"

namespace korvane::browser {

class ProfileDir {
 public:
  // Removes the profiles of processes that no longer run, then creates
  // "korvane-browser-<pid>-XXXXXX" with its "tmp" folder under TMPDIR, or under
  // /tmp when the browser's socket path would not fit below TMPDIR. Fails when
  // it fits below neither.
  [[nodiscard]] static core::Result<ProfileDir> Create();

  ProfileDir(ProfileDir&& other) noexcept;
  ProfileDir& operator=(ProfileDir&& other) noexcept;
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;
  ~ProfileDir() { Remove(); }

  const std::filesystem::path& Path() const { return path_; }
  // The browser's temporary folder (its TMPDIR), inside the profile.
  std::filesystem::path TempPath() const { return path_ / "tmp"; }
  // Deletes the folder now. Idempotent; failures are ignored (the folder is temporary).
  void Remove();

 private:
  explicit ProfileDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Deletes the profiles under `base` whose owning process no longer runs (only
// folders of this user, named as Create names them). Failures are ignored.
void RemoveStaleProfiles(const std::filesystem::path& base);

}  // namespace korvane::browser
