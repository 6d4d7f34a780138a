#pragma once
// Test helper: a private TMPDIR for the browsers a test starts, and the leak checks
// built on it. Every browser process inherits TMPDIR, so a live process whose
// environment names this folder is one of ours that was not ended; the browser's
// throw-away profiles are created inside it, so anything left there was not deleted.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testsupport {

class PrivateTmpDir {
 public:
  PrivateTmpDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTmpDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTmpDir(const PrivateTmpDir&) = delete;
  PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;

  const std::string& Path() const { return path_; }

  // Names of what is left in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) out.push_back(e.path().filename());
    return out;
  }

  // Running processes (zombies aside) whose TMPDIR is this folder or one inside it.
  int LiveProcesses() const { return static_cast<int>(Processes().size()); }

  // Sends `sig` to those processes: a browser that dies as if it crashed.
  void SignalProcesses(int sig) const {
    for (pid_t pid : Processes()) ::kill(pid, sig);
  }

  std::vector<pid_t> Processes() const {
    const std::string marker = "TMPDIR=" + path_;
    const std::string self = std::to_string(::getpid());
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string pid = e.path().filename();
      if (pid.empty() || pid[0] < '0' || pid[0] > '9' || pid == self) continue;
      std::ifstream env(e.path() / "environ", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
      bool found = false;
      for (std::size_t pos = 0; pos < text.size();) {
        const auto end = text.find('\0', pos);
        const std::string_view entry(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        if (entry == marker || entry.starts_with(marker + "/")) {
          found = true;
          break;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
      }
      if (found && !zombie(e.path())) out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
  }

 private:
  static bool zombie(const std::filesystem::path& proc) {
    std::ifstream in(proc / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
  }

  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace korvane::testsupport
