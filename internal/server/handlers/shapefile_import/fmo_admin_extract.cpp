/*
 * Unpacks a ZIP into one flat directory under the caller's work directory and returns the path of
 * the .shp file found there. Entries are handled in archive order: the name is reduced to its last
 * component, directories and symbolic links are skipped, and the rest is inflated chunk by chunk.
 * Each chunk is counted against the limits before it is written, because sizes stated in the
 * archive are only claims. The first error ends the run and leaves the files already written in
 * place, so the work directory is the caller's to remove.
 */
#include "internal/server/handlers/shapefile_import/fmo_admin_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "internal/logging/logging.hpp"

namespace korvane::handlers {
namespace {

struct ZipCloser {
  // The archive is only read, so there are no changes to write back and discarding is enough.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FDCloser {
  int fd;
  ~FDCloser() {
    // A failed open leaves -1 here, which must not be closed.
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::size_t kCopyChunk = 256 * 1024;

// True when the entry is a symbolic link: made on Unix with S_IFLNK in the upper
// half of its external attributes.
bool isSymlink(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) {
    return false;
  }
  // The upper 16 bits hold the Unix mode: 0xA1FF0000 shifted gives 0xA1FF, and masking with S_IFMT
  // leaves 0xA000, which is S_IFLNK.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// "a/b/zone.shp" gives "zone.shp"; a name ending in a slash gives an empty string, which the
// caller skips.
std::string entryBaseName(std::string_view name) {
  const auto slash = name.find_last_of('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool endsWithShp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".shp";
}

}  // namespace

core::Result<std::string> extractAndFindShapefile(const std::string& zip_path, const std::string& work_dir,
                                                  const ExtractLimits& limits) {
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(zip_path.c_str(), ZIP_RDONLY, &zerr));
  if (!z) {
    // Without a handle the reason exists only as a code; the text is copied into msg before the
    // error object that owns it is released.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return core::Fail(core::Error("failed to open ZIP: " + msg));
  }

  const std::string dir = work_dir + "/extracted";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return core::Fail(core::Error("failed to create extract dir: " + ec.message()));
  }
  std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return core::Fail(core::Errorf("ZIP holds more than {} entries", limits.max_entries));
  }
  std::uint64_t total = 0;
  std::string shapefile;
  std::vector<char> buf(kCopyChunk);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(z.get(), i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) {
      return core::Fail(core::Errorf("failed to open ZIP entry {}: {}", i, zip_strerror(z.get())));
    }
    const std::string full(raw);
    // The empty check must come first, since back() on an empty string is undefined.
    if (!full.empty() && full.back() == '/') {
      continue;  // a directory
    }
    const std::string base = entryBaseName(full);
    if (base.empty() || base == "." || base == "..") {
      continue;
    }
    // Another system's separator would still make a path of it.
    if (base.find('\\') != std::string::npos) {
      return core::Fail(core::Errorf("ZIP entry {} has an unsafe name", full));
    }
    if (isSymlink(z.get(), i)) {
      logging::WithField("entry", full).Warn("Skipping symbolic link in shapefile ZIP");
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    const bool stat_ok = zip_stat_index(z.get(), i, 0, &st) == 0;
    // Refuses early on the stated size; an entry that states none, or too little, is still stopped
    // by the count in the read loop.
    if (stat_ok && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > limits.max_entry_bytes) {
      return core::Fail(core::Errorf("ZIP entry {} is larger than {} bytes", full, limits.max_entry_bytes));
    }
    // What the entry may write before its inflation counts: the compressed size
    // is what the archive really holds for it (a larger claim fails to read).
    std::uint64_t ratio_cap = std::numeric_limits<std::uint64_t>::max();
    // The division keeps the product below from overflowing, and a max_ratio of 0 turns the check
    // off. With a ratio of 100 and a floor of 1 MiB, 2,000 compressed bytes may write 1 MiB, as
    // 200,000 is under the floor, while 1,000,000 may write 100,000,000.
    if (stat_ok && (st.valid & ZIP_STAT_COMP_SIZE) != 0 && limits.max_ratio > 0 &&
        st.comp_size <= std::numeric_limits<std::uint64_t>::max() / limits.max_ratio) {
      ratio_cap = std::max<std::uint64_t>(limits.ratio_floor_bytes, st.comp_size * limits.max_ratio);
    }

    // Declared inside the loop, so it is closed before the archive it reads from.
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z.get(), i, 0));
    if (!in) {
      return core::Fail(core::Errorf("failed to open ZIP entry {}: {}", full, zip_strerror(z.get())));
    }
    const std::string dest = dir + "/" + base;
    // O_NOFOLLOW: whatever lies there, the file written is never a link's target.
    FDCloser out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (out.fd < 0) {
      return core::Fail(core::Errorf("failed to create {}: {}", dest, std::strerror(errno)));
    }
    std::uint64_t written = 0;
    while (true) {
      const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) {
        return core::Fail(core::Errorf("failed to extract {}: {}", full, zip_file_strerror(in.get())));
      }
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      if (written > limits.max_entry_bytes) {
        return core::Fail(core::Errorf("ZIP entry {} is larger than {} bytes", full, limits.max_entry_bytes));
      }
      if (written > ratio_cap) {
        return core::Fail(
            core::Errorf("ZIP entry {} inflates more than {} times its compressed size", full, limits.max_ratio));
      }
      if (total > limits.max_total_bytes) {
        return core::Fail(core::Errorf("ZIP contents are larger than {} bytes", limits.max_total_bytes));
      }
      // write may take only part of the chunk, so off advances by what was accepted; an
      // interrupted call is repeated from the same offset.
      for (zip_int64_t off = 0; off < n;) {
        const ssize_t w = ::write(out.fd, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return core::Fail(core::Errorf("failed to extract {}: {}", full, std::strerror(errno)));
        }
        off += w;
      }
    }
    // With several .shp entries the last one in archive order wins. Entries sharing a base name
    // land on the same path, the later replacing the earlier.
    if (endsWithShp(base)) {
      shapefile = dest;
    }
  }
  if (shapefile.empty()) {
    return core::Fail(core::Error("ZIP does not contain a .shp file"));
  }
  return shapefile;
}

}  // namespace korvane::handlers
