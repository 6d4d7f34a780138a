#pragma once
// Fingerprints of the records of an import, one per batch, so that the second
// pass over a file can prove that each batch it is about to write holds exactly the
// records the first pass read and counted. A file edited in place between the
// passes (same record count or not) then stops the import before the first batch
// that differs, instead of storing text the first pass never saw.
//
// A fingerprint is the first 16 bytes of the SHA-256 of the batch's records, each
// field with its length in front, so that moving a comma changes it. Memory grows
// by 16 bytes per batch.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace korvane::strandel {

using BatchDigest = std::array<unsigned char, 16>;

class BatchDigests {
 public:
  // `batch` records per fingerprint (at least 1); only the first `fields` fields of
  // a record count.
  BatchDigests(std::size_t batch, std::size_t fields);
  ~BatchDigests();
  BatchDigests(const BatchDigests&) = delete;
  BatchDigests& operator=(const BatchDigests&) = delete;

  // Adds a record; its batch's fingerprint is taken once the batch is full.
  void Add(const std::vector<std::string_view>& fields);
  // Takes the fingerprint of the last, partial batch, if records are waiting.
  void Finish();

  // The fingerprints taken so far, in file order.
  const std::vector<BatchDigest>& Digests() const { return digests_; }

 private:
  struct Hasher;

  std::size_t batch_;
  std::size_t fields_;
  std::size_t in_batch_ = 0;
  std::unique_ptr<Hasher> hasher_;
  std::vector<BatchDigest> digests_;
};

}  // namespace korvane::strandel
