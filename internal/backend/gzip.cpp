/*
 * Compresses a whole buffer with a single deflate call into an output buffer sized beforehand for
 * the worst case, then trims it to the bytes written.
 */
#include "internal/backend/gzip.hpp"

#include <memory>

#include <zlib.h>

namespace korvane::backend {

core::Result<std::string> compressGzip(std::string_view data) {
  // zlib counts input in a uInt, commonly 32 bits, so the cast to avail_in below would cut a
  // longer input short.
  if (data.size() > 0xFFFFFFFFu) {
    return core::Fail(core::Error("gzip: input too large"));
  }
  z_stream zs{};
  // windowBits 15 + 16 asks zlib for a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return core::Fail(core::Error("gzip: init failed"));
  }
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&zs, &deflateEnd);
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // Only Z_STREAM_END means the trailer is written; even Z_OK here would leave an incomplete
  // stream.
  if (rc != Z_STREAM_END) {
    return core::Fail(core::Errorf("gzip: deflate failed ({})", rc));
  }
  out.resize(zs.total_out);
  return out;
}

}  // namespace korvane::backend
