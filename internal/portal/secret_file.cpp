#include "internal/portal/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/browser/unique_fd.hpp"

namespace korvane::telia {
namespace {

using browser::UniqueFD;

core::Error sysError(std::string_view op, const std::string& path, int err) {
  return core::Errorf("{} {}: {}", op, path, std::strerror(err));
}

bool inOurGroups(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

bool trusted(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IRWXO) != 0) return false;
  return st.st_uid == ::geteuid() || inOurGroups(st.st_gid);
}

core::Status writeAll(int fd, const std::string& content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(sysError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return core::Fail(sysError("truncate", path, errno));
  if (::fsync(fd) != 0) return core::Fail(sysError("sync", path, errno));
  return {};
}

// Errors that say the folder, not the file, refused the operation.
bool folderRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Rewrites a trusted file where it is, for folders that allow no new file or rename.
// The file opened must still be the one judged trusted.
core::Status writeInPlace(const std::string& path, const struct stat& judged, const std::string& content) {
  UniqueFD fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return core::Fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return core::Fail(sysError("stat", path, errno));
  if (st.st_dev != judged.st_dev || st.st_ino != judged.st_ino || !trusted(st)) {
    return core::Fail(core::Errorf("write {}: the file changed while it was being replaced", path));
  }
  return writeAll(fd.Get(), content, path);
}

// A file created beside the target, removed again unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : path_(target + ".tmp-XXXXXX") {
    fd_ = UniqueFD(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_.Valid()) path_.clear();
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Valid() const { return fd_.Valid(); }
  int FD() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
  UniqueFD fd_;
};

}  // namespace

core::Result<std::optional<std::string>> readTrustedFile(const std::string& path) {
  // O_NOFOLLOW: a symlink fails with ELOOP and is not read; O_NONBLOCK: a FIFO put in
  // its place cannot block the open.
  UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<std::string>();
    return core::Fail(sysError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return core::Fail(sysError("stat", path, errno));
  if (!trusted(st)) return std::optional<std::string>();
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

core::Status writeSecretFile(const std::string& path, const std::string& content) {
  struct stat old {};
  bool old_trusted = false;
  if (::lstat(path.c_str(), &old) == 0) {
    old_trusted = trusted(old);
  } else if (errno != ENOENT) {
    return core::Fail(sysError("stat", path, errno));
  }

  TempFile tmp(path);
  if (!tmp.Valid()) {
    const int err = errno;
    if (old_trusted && folderRefused(err)) return writeInPlace(path, old, content);
    return core::Fail(sysError("create", path, err));
  }
  const mode_t mode = old_trusted ? (old.st_mode & 0777) : 0600;
  if (::fchmod(tmp.FD(), mode) != 0) return core::Fail(sysError("chmod", tmp.Path(), errno));
  if (old_trusted && old.st_gid != ::getegid() && ::fchown(tmp.FD(), static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The file's group is what shares it; a copy without it would cut the other
    // programs off, so the file is rewritten where it is.
    return writeInPlace(path, old, content);
  }
  if (auto s = writeAll(tmp.FD(), content, tmp.Path()); !s) return s;
  if (::rename(tmp.Path().c_str(), path.c_str()) != 0) {
    const int err = errno;
    if (old_trusted && (folderRefused(err) || err == EBUSY)) return writeInPlace(path, old, content);
    return core::Fail(sysError("rename", path, err));
  }
  tmp.Keep();
  return {};
}

}  // namespace korvane::telia
