#pragma once
// Compact JSON output in the encoding the API and the logs promise: keys in the order
// written, no blanks, strings repaired to valid UTF-8 with <, >, & and U+2028/U+2029
// escaped, numbers in their shortest round-trip form (15, not 15.0).
//
// The writer appends to an internal buffer. With a sink, the buffer is handed to the
// sink whenever it grows past the flush threshold and on Flush(), so an export of
// any length runs in constant memory. Structure (commas, nesting) is tracked by the
// writer; writing a value where a key is due is a programming error (asserted).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::core {

// Appends the JSON string literal of `text` (quotes included) to `out`.
void AppendJSONString(std::string& out, std::string_view text);

class JSONWriter {
 public:
  // Receives a chunk of output; returns false to stop (the client went away), after
  // which the writer drops further output and Ok() reports false.
  using Sink = std::function<bool(std::string_view chunk)>;

  JSONWriter() = default;
  explicit JSONWriter(Sink sink, std::size_t flush_threshold = 32 * 1024);

  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view key);

  JSONWriter& String(std::string_view value);
  JSONWriter& Int(std::int64_t value);
  JSONWriter& Uint(std::uint64_t value);
  JSONWriter& Double(double value);
  JSONWriter& Bool(bool value);
  JSONWriter& Null();
  // An already encoded JSON value, written as it is.
  JSONWriter& Raw(std::string_view json);
  // JSON text from outside (stored jsonb, a peer's document) in its compact form
  // (json_compact.hpp), copied in one pass straight into the output; null when it is
  // not one valid JSON value.
  JSONWriter& CompactOrNull(std::string_view json);

  // Key and value in one call; the optional forms write null for an absent value.
  JSONWriter& Field(std::string_view key, std::string_view value) { return textField(key, value); }
  JSONWriter& Field(std::string_view key, const char* value) { return textField(key, value); }
  JSONWriter& Field(std::string_view key, const std::string& value) { return textField(key, value); }
  JSONWriter& Field(std::string_view key, bool value) { return Key(key).Bool(value); }
  JSONWriter& Field(std::string_view key, int value) { return Key(key).Int(value); }
  JSONWriter& Field(std::string_view key, long value) { return Key(key).Int(value); }
  JSONWriter& Field(std::string_view key, long long value) { return Key(key).Int(value); }
  JSONWriter& Field(std::string_view key, unsigned value) { return Key(key).Uint(value); }
  JSONWriter& Field(std::string_view key, unsigned long value) { return Key(key).Uint(value); }
  JSONWriter& Field(std::string_view key, unsigned long long value) { return Key(key).Uint(value); }
  JSONWriter& Field(std::string_view key, double value) { return Key(key).Double(value); }
  template <typename T>
  JSONWriter& Field(std::string_view key, const std::optional<T>& value) {
    if (!value) {
      return Key(key).Null();
    }
    return Field(key, *value);
  }

  // Hands what is buffered to the sink. Without a sink it does nothing.
  bool Flush();
  // False once the sink refused a chunk.
  bool Ok() const { return ok_; }

  // Room for `bytes` more output, so a large answer whose size is known roughly
  // grows its buffer once.
  void Reserve(std::size_t bytes);

  // The buffered output (everything, when there is no sink).
  const std::string& Buffer() const { return buffer_; }
  std::string Take();

 private:
  // Key(key).String(value), in one growth of the buffer when neither needs an
  // escape: objects of short texts are most of a large answer.
  JSONWriter& textField(std::string_view key, std::string_view value);
  void beforeValue();
  void afterValue();
  void maybeFlush();

  Sink sink_;
  std::size_t flush_threshold_ = 0;
  bool ok_ = true;
  std::string buffer_;
  // One entry per open object or array: whether a member was written already.
  struct Frame {
    bool is_object;
    bool has_members;
  };
  std::vector<Frame> stack_;
  bool key_pending_ = false;
};

}  // namespace korvane::core
