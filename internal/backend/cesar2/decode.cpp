// Helpers shared by the mappings of every answer shape.
#include "internal/backend/cesar2/decode.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace korvane::cesar2 {

std::size_t countKey(std::string_view body, std::string_view key) {
  std::string needle;
  // The three extra bytes hold two quotes and the colon: the key "node" gives a 7-byte needle.
  needle.reserve(key.size() + 3);
  needle.push_back('"');
  needle.append(key);
  needle += "\":";
  std::size_t count = 0;
  const char* p = body.data();
  const char* end = body.data() + body.size();
  while (p < end) {
    const void* hit = memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
    if (hit == nullptr) break;
    ++count;
    // Resumes behind the whole match, so matches are counted without overlap.
    p = static_cast<const char*>(hit) + needle.size();
  }
  return count;
}

void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  // The start is rounded up and the end down to 2 MiB, so the hint covers only whole huge pages
  // inside the buffer: 6 MiB starting at 3 MiB gives the range 4 to 8 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (data == nullptr || end <= begin) {
    return;
  }
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string objectKey(std::int64_t dp_otype, std::int64_t dp_oid) { return fmt::format("{}-{}", dp_otype, dp_oid); }

}  // namespace korvane::cesar2
