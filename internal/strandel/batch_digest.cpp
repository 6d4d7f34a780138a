/*
 * Feeds an import's records into one running SHA-256 and stores a shortened digest each time a
 * batch fills up. Finish has to follow the last Add, or the records of a partial batch leave no
 * fingerprint.
 */
#include "internal/strandel/batch_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace korvane::strandel {

struct BatchDigests::Hasher {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool open = false;

  // Opened on first use, so the update after a close starts a fresh digest.
  void update(const void* data, std::size_t size) {
    if (!open) {
      EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
      open = true;
    }
    EVP_DigestUpdate(ctx.get(), data, size);
  }

  BatchDigest close() {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), full, &size);
    open = false;
    BatchDigest out{};
    std::copy_n(full, out.size(), out.begin());
    return out;
  }
};

// A batch of 0 is raised to 1, because Add increments the counter before comparing it.
BatchDigests::BatchDigests(std::size_t batch, std::size_t fields)
    : batch_(std::max<std::size_t>(batch, 1)), fields_(fields), hasher_(std::make_unique<Hasher>()) {}

BatchDigests::~BatchDigests() = default;

void BatchDigests::Add(const std::vector<std::string_view>& fields) {
  const std::size_t n = std::min(fields.size(), fields_);
  // The field count too: a record cut short differs from one with empty fields.
  const std::uint64_t count = n;
  hasher_->update(&count, sizeof count);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t size = fields[i].size();
    // With lengths hashed, "ab","c" goes in as 2,ab,1,c and "a","bc" as 1,a,2,bc.
    hasher_->update(&size, sizeof size);
    hasher_->update(fields[i].data(), fields[i].size());
  }
  if (++in_batch_ == batch_) {
    digests_.push_back(hasher_->close());
    in_batch_ = 0;
  }
}

void BatchDigests::Finish() {
  if (in_batch_ > 0) {
    digests_.push_back(hasher_->close());
    in_batch_ = 0;
  }
}

}  // namespace korvane::strandel
