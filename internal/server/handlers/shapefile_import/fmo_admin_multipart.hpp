#pragma once
// A multipart/form-data body read as it arrives: text fields are kept (small, capped),
// the first file part named "file" goes to a sink piece by piece, so an upload of any
// size passes through a fixed buffer and never lies whole in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::handlers {

// Identity of a failure of the file sink (as opposed to a malformed body).
inline constexpr core::ErrorCode kMultipartSinkFailed{"multipart file sink failed"};

struct MultipartForm {
  // Text fields by name; the first value when a name repeats.
  std::map<std::string, std::string> values;
  bool has_file = false;
  // The file name the client gave for the file part, as sent.
  std::string file_name;
  std::uint64_t file_bytes = 0;
};

struct MultipartLimits {
  std::size_t max_field_bytes = 64 * 1024;
  std::size_t max_fields = 100;
  std::size_t max_part_header_bytes = 16 * 1024;
};

// Fills up to `size` bytes; 0 at the end of the body.
using BodyRead = std::function<core::Result<std::size_t>(char* buf, std::size_t size)>;
// Takes the next piece of the file part.
using FileSink = std::function<core::Status(std::string_view piece)>;

// The boundary of a "multipart/form-data; boundary=..." Content-Type. Errors: not
// multipart/form-data, no boundary.
[[nodiscard]] core::Result<std::string> MultipartBoundary(std::string_view content_type);

// Reads the whole body. Errors: the read's own error unchanged (a body over its cap
// keeps kBodyTooLarge), a sink failure as kMultipartSinkFailed with the sink's text, otherwise
// a malformed body ("multipart: ...").
[[nodiscard]] core::Result<MultipartForm> ReadMultipartForm(const BodyRead& read, std::string_view boundary,
                                                            std::string_view file_field, const FileSink& sink,
                                                            const MultipartLimits& limits = {});

}  // namespace korvane::handlers
