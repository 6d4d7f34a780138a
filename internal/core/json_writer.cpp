#include "internal/core/json_writer.hpp"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "internal/core/json_compact.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// Copies `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a word from each
// end (they overlap when n is less than two words).
template <typename Word>
inline void copyAsTwoWords(char* dst, const char* src, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, src, sizeof(Word));
  std::memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
  std::memcpy(dst, &head, sizeof(Word));
  std::memcpy(dst + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies `n` bytes. Keys and values are mostly a few bytes long, and a call of
// memcpy for each costs more than the copy: up to sixteen bytes are moved as two
// overlapping words, never reading past the source.
inline void copyBytes(char* dst, const char* src, std::size_t n) {
  if (n >= 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    copyAsTwoWords<std::uint64_t>(dst, src, n);
  } else if (n >= 4) {
    copyAsTwoWords<std::uint32_t>(dst, src, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      dst[i] = src[i];
    }
  }
}

// Appends `text` between quotes, with `lead` before and `trail` after unless they
// are NUL, in one growth of `out`.
void appendQuoted(std::string& out, char lead, std::string_view text, char trail) {
  const std::size_t add = text.size() + 2 + (lead != '\0' ? 1 : 0) + (trail != '\0' ? 1 : 0);
  const std::size_t old = out.size();
  // GCC 12 passes the grown capacity, not the asked size, when it reallocates, so
  // positions come from the old size.
  out.resize_and_overwrite(old + add, [&](char* p, std::size_t) {
    char* q = p + old;
    if (lead != '\0') {
      *q++ = lead;
    }
    *q++ = '"';
    copyBytes(q, text.data(), text.size());
    q += text.size();
    *q++ = '"';
    if (trail != '\0') {
      *q = trail;
    }
    return old + add;
  });
}

template <typename Int>
void appendInteger(std::string& out, Int value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  std::size_t i = json_detail::plainRunEnd(text, 0);
  if (i == text.size()) {
    // Most strings need no escape: copied whole.
    appendQuoted(out, '\0', text, '\0');
    return;
  }
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  auto flush = [&] { out.append(text.substr(start, i - start)); };
  while (i < text.size()) {
    i = json_detail::plainRunEnd(text, i);
    if (i >= text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
      if (plain) {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendUnicodeEscape(out, c);
      }
      start = ++i;
      continue;
    }
    const auto d = DecodeRune(text.substr(i));
    if (!d.valid) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Valid JSON, but they end lines in JavaScript.
      flush();
      appendUnicodeEscape(out, static_cast<unsigned>(d.rune));
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  flush();
  out.push_back('"');
}

JSONWriter::JSONWriter(Sink sink, std::size_t flush_threshold)
    : sink_(std::move(sink)), flush_threshold_(flush_threshold) {
  buffer_.reserve(flush_threshold_ + 1024);
}

void JSONWriter::beforeValue() {
  if (stack_.empty()) {
    return;
  }
  Frame& top = stack_.back();
  if (top.is_object) {
    assert(key_pending_ && "JSON value written where a key is due");
    key_pending_ = false;
    return;
  }
  if (top.has_members) {
    buffer_.push_back(',');
  }
  top.has_members = true;
}

void JSONWriter::afterValue() { maybeFlush(); }

void JSONWriter::maybeFlush() {
  if (sink_ && buffer_.size() >= flush_threshold_) {
    Flush();
  }
}

JSONWriter& JSONWriter::BeginObject() {
  beforeValue();
  buffer_.push_back('{');
  stack_.push_back({true, false});
  return *this;
}

JSONWriter& JSONWriter::EndObject() {
  assert(!stack_.empty() && stack_.back().is_object && !key_pending_);
  stack_.pop_back();
  buffer_.push_back('}');
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::BeginArray() {
  beforeValue();
  buffer_.push_back('[');
  stack_.push_back({false, false});
  return *this;
}

JSONWriter& JSONWriter::EndArray() {
  assert(!stack_.empty() && !stack_.back().is_object);
  stack_.pop_back();
  buffer_.push_back(']');
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Key(std::string_view key) {
  assert(!stack_.empty() && stack_.back().is_object && !key_pending_);
  Frame& top = stack_.back();
  const bool comma = top.has_members;
  top.has_members = true;
  key_pending_ = true;
  if (json_detail::plainRunEnd(key, 0) == key.size()) {
    appendQuoted(buffer_, comma ? ',' : '\0', key, ':');
    return *this;
  }
  if (comma) {
    buffer_.push_back(',');
  }
  AppendJSONString(buffer_, key);
  buffer_.push_back(':');
  return *this;
}

JSONWriter& JSONWriter::textField(std::string_view key, std::string_view value) {
  assert(!stack_.empty() && stack_.back().is_object && !key_pending_);
  if (json_detail::plainRunEnd(key, 0) != key.size() || json_detail::plainRunEnd(value, 0) != value.size()) {
    return Key(key).String(value);
  }
  Frame& top = stack_.back();
  const bool comma = top.has_members;
  top.has_members = true;
  const std::size_t add = (comma ? 1 : 0) + key.size() + value.size() + 5;
  const std::size_t old = buffer_.size();
  // Positions from the old size, as in appendQuoted.
  buffer_.resize_and_overwrite(old + add, [&](char* p, std::size_t) {
    char* q = p + old;
    if (comma) {
      *q++ = ',';
    }
    *q++ = '"';
    copyBytes(q, key.data(), key.size());
    q += key.size();
    *q++ = '"';
    *q++ = ':';
    *q++ = '"';
    copyBytes(q, value.data(), value.size());
    q += value.size();
    *q = '"';
    return old + add;
  });
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view value) {
  beforeValue();
  AppendJSONString(buffer_, value);
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Int(std::int64_t value) {
  beforeValue();
  appendInteger(buffer_, value);
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Uint(std::uint64_t value) {
  beforeValue();
  appendInteger(buffer_, value);
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Double(double value) {
  beforeValue();
  AppendJSONNumber(buffer_, value);
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Bool(bool value) {
  beforeValue();
  buffer_ += value ? "true" : "false";
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Null() {
  beforeValue();
  buffer_ += "null";
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::Raw(std::string_view json) {
  beforeValue();
  buffer_.append(json);
  afterValue();
  return *this;
}

JSONWriter& JSONWriter::CompactOrNull(std::string_view json) {
  beforeValue();
  // Checked as it is copied: text that turns out invalid is cut off again. Stored
  // documents are rarely compact already, so this beats checking first and copying
  // after.
  const std::size_t start = buffer_.size();
  JSONCompactor copy(json, &buffer_);
  bool valid = copy.Value(0);
  if (valid) {
    copy.SkipBlanks();
    valid = copy.AtEnd();
  }
  if (!valid) {
    buffer_.resize(start);
    buffer_ += "null";
  }
  afterValue();
  return *this;
}

bool JSONWriter::Flush() {
  if (!sink_) {
    return ok_;
  }
  if (ok_ && !buffer_.empty()) {
    ok_ = sink_(buffer_);
  }
  buffer_.clear();
  return ok_;
}

void JSONWriter::Reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

std::string JSONWriter::Take() {
  std::string out;
  out.swap(buffer_);
  return out;
}

}  // namespace korvane::core
