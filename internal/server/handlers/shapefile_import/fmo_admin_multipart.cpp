/*
 * Parses a multipart body incrementally over one shared buffer: Scanner appends what the read
 * callback delivers, and the parser erases from the front what it has used, so the buffer starts
 * at the first byte not yet handled. The boundary that MultipartBoundary takes from the
 * Content-Type goes into ReadMultipartForm, which finds the first boundary and then loops over the
 * parts. For each part it reads the header block, chooses between sink, field value and
 * discarding, and hands the content on up to the next delimiter. Both header kinds go through
 * headerParams.
 */
#include "internal/server/handlers/shapefile_import/fmo_admin_multipart.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace korvane::handlers {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes before the first boundary that are skipped; more means no form.
constexpr std::size_t kMaxPreamble = 16 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value like `form-data; name="a"; filename="b"`, names
// lower-cased; the leading token under the empty name.
std::map<std::string, std::string> headerParams(std::string_view value) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  auto next = [&]() -> std::string_view {
    // One `;`-separated item, honouring quotes.
    const std::size_t start = i;
    // A semicolon inside quotes doesn't split, so `name="a;b"` stays one item. The backslash test
    // skips the escaped character, so `\"` doesn't close the quotes.
    bool quoted = false;
    for (; i < value.size(); ++i) {
      if (value[i] == '"') quoted = !quoted;
      if (value[i] == '\\' && quoted)
        ++i;
      else if (value[i] == ';' && !quoted)
        break;
    }
    // A backslash as the last byte inside open quotes pushes i one past the end, hence the min.
    std::string_view item = value.substr(start, std::min(i, value.size()) - start);
    ++i;
    return trim(item);
  };
  out[""] = lower(next());
  while (i < value.size()) {
    std::string_view item = next();
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = lower(trim(item.substr(0, eq)));
    std::string_view raw = trim(item.substr(eq + 1));
    std::string v;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t k = 0; k < raw.size(); ++k) {
        // Undoes the escaping inside quotes: `a\"b` becomes `a"b`.
        if (raw[k] == '\\' && k + 1 < raw.size()) ++k;
        v.push_back(raw[k]);
      }
    } else {
      v = std::string(raw);
    }
    // emplace keeps the first of repeated parameters, and an item with an empty name can't replace
    // the leading token.
    out.emplace(std::move(name), std::move(v));
  }
  return out;
}

// Holds the callback by reference, so it must outlive the scanner. Views into the buffer are
// invalid after a Fill or an erase.
class Scanner {
 public:
  explicit Scanner(const BodyRead& read) : read_(read) {}

  // Reads more into the buffer; false at the end of the body.
  core::Result<bool> Fill() {
    // Once the end was seen, the callback isn't called again.
    if (eof_) return false;
    const std::size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    auto n = read_(buf_.data() + old, kReadChunk);
    if (!n) {
      // Drops the space added for the failed read, so the buffer holds only bytes really received.
      buf_.resize(old);
      return core::Fail(n.error());
    }
    buf_.resize(old + *n);
    if (*n == 0) eof_ = true;
    return *n > 0;
  }
  std::string& Buf() { return buf_; }
  bool Eof() const { return eof_; }

 private:
  const BodyRead& read_;
  std::string buf_;
  bool eof_ = false;
};

core::Error malformed(std::string_view what) { return core::Errorf("multipart: {}", what); }

}  // namespace

core::Result<std::string> MultipartBoundary(std::string_view content_type) {
  auto params = headerParams(content_type);
  // The leading token is lower-cased, so `Multipart/Form-Data` passes too; the boundary value
  // itself keeps its case.
  if (params[""] != "multipart/form-data") {
    return core::Fail(core::Error("request Content-Type isn't multipart/form-data"));
  }
  auto it = params.find("boundary");
  // 70 characters is the longest boundary the MIME standard allows.
  if (it == params.end() || it->second.empty() || it->second.size() > 70) {
    return core::Fail(core::Error("no multipart boundary param in Content-Type"));
  }
  return it->second;
}

core::Result<MultipartForm> ReadMultipartForm(const BodyRead& read, std::string_view boundary,
                                              std::string_view file_field, const FileSink& sink,
                                              const MultipartLimits& limits) {
  Scanner sc(read);
  std::string& buf = sc.Buf();
  // The first boundary may open the body with no line break before it; later ones must follow a
  // CRLF, which belongs to the delimiter and not to the content.
  const std::string first = "--" + std::string(boundary);
  const std::string delim = "\r\n--" + std::string(boundary);
  MultipartForm form;

  // Waits until `pred` holds on the buffer or the body ends; false when it ended.
  auto fillUntil = [&](auto pred) -> core::Result<bool> {
    while (!pred()) {
      auto more = sc.Fill();
      if (!more) return core::Fail(more.error());
      if (!*more) return pred();
    }
    return true;
  };

  // The first boundary, after an optional preamble.
  std::size_t at = std::string::npos;
  // The search also stops when the preamble grows too long; `at` is then still npos and the body
  // is refused below.
  auto found = fillUntil([&] {
    at = buf.find(first);
    return at != std::string::npos || buf.size() > kMaxPreamble + first.size();
  });
  if (!found) return core::Fail(found.error());
  if (at == std::string::npos) return core::Fail(malformed("NextPart: EOF"));
  buf.erase(0, at + first.size());

  std::size_t fields = 0;
  while (true) {
    // After a boundary: "--" ends the form, a line break starts a part.
    auto two = fillUntil([&] { return buf.size() >= 2; });
    if (!two) return core::Fail(two.error());
    if (!*two) return core::Fail(malformed("NextPart: EOF"));
    // Whatever follows the closing "--" is not looked at.
    if (buf.compare(0, 2, "--") == 0) break;
    std::size_t skip = 0;
    while (skip < buf.size() && (buf[skip] == ' ' || buf[skip] == '\t')) ++skip;
    buf.erase(0, skip);
    auto crlf = fillUntil([&] { return buf.size() >= 2; });
    if (!crlf) return core::Fail(crlf.error());
    if (!*crlf || buf.compare(0, 2, "\r\n") != 0) return core::Fail(malformed("expecting a new Part"));
    buf.erase(0, 2);

    // The part's header fields, up to the empty line.
    std::size_t end = std::string::npos;
    auto head = fillUntil([&] {
      // A part without header fields starts with the empty line itself, so there is no double CRLF
      // to search for.
      if (buf.starts_with("\r\n")) {
        end = 0;
        return true;
      }
      end = buf.find("\r\n\r\n");
      return end != std::string::npos || buf.size() > limits.max_part_header_bytes;
    });
    if (!head) return core::Fail(head.error());
    // One read can bring up to 64 KiB, so the end may be found beyond the cap. With the default of
    // 16384, an end at 20000 is refused here.
    if (end == std::string::npos || end > limits.max_part_header_bytes) {
      return core::Fail(malformed("part header too large or unterminated"));
    }
    std::string_view headers(buf.data(), end);
    std::optional<std::map<std::string, std::string>> disposition;
    while (!headers.empty()) {
      const auto eol = headers.find("\r\n");
      // The last line has no CRLF left, so eol is npos and substr takes the rest.
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (lower(trim(line.substr(0, colon))) == "content-disposition") {
        disposition = headerParams(line.substr(colon + 1));
      }
    }
    // Removes the header block and its empty line: 2 bytes when there were no fields, otherwise
    // the 4 of the double CRLF. `headers` dangles from here on; `disposition` holds copies.
    buf.erase(0, end == 0 ? 2 : end + 4);

    std::string name;
    std::optional<std::string> filename;
    if (disposition && (*disposition)[""] == "form-data") {
      name = (*disposition)["name"];
      if (auto f = disposition->find("filename"); f != disposition->end()) filename = f->second;
    }
    enum class Target { File, Field, Discard };
    Target target = Target::Discard;
    std::string value;
    // A part with an empty file name counts as a text field. A second file part under the wanted
    // name, or one under another name, is read and dropped.
    if (filename && !filename->empty()) {
      if (name == file_field && !form.has_file) {
        target = Target::File;
        form.has_file = true;
        form.file_name = *filename;
      }
    } else if (!name.empty()) {
      // Repeated names count too, although only the first value is kept: with a cap of 100, the
      // 101st named field fails.
      if (++fields > limits.max_fields) return core::Fail(malformed("too many fields"));
      target = Target::Field;
    }

    auto emit = [&](std::string_view piece) -> core::Status {
      // A delimiter at the very start of the buffer gives an empty piece, which never reaches the
      // sink.
      if (piece.empty()) return {};
      switch (target) {
        case Target::File:
          form.file_bytes += piece.size();
          if (auto st = sink(piece); !st) {
            // Gives the failure its own identity, so a caller can tell it from a malformed body.
            return core::Fail(core::Error(kMultipartSinkFailed, st.error().Message()));
          }
          return {};
        case Target::Field:
          // Checked before appending, so a value never grows past the cap; exactly max_field_bytes
          // still passes.
          if (value.size() + piece.size() > limits.max_field_bytes) {
            return core::Fail(malformed("message too large"));
          }
          value.append(piece);
          return {};
        case Target::Discard: return {};
      }
      return {};
    };

    // The part's content, up to the next delimiter; all but a possible partial
    // delimiter at the end of the buffer is handed on at once.
    while (true) {
      const auto pos = buf.find(delim);
      if (pos != std::string::npos) {
        if (auto st = emit(std::string_view(buf.data(), pos)); !st) return core::Fail(st.error());
        buf.erase(0, pos + delim.size());
        break;
      }
      if (buf.size() >= delim.size()) {
        // The last bytes may be the start of a delimiter cut by the read. For boundary `AaB` the
        // delimiter has 7 bytes, so 6 stay back, and of 100 buffered bytes 94 go out.
        const std::size_t safe = buf.size() - (delim.size() - 1);
        if (auto st = emit(std::string_view(buf.data(), safe)); !st) return core::Fail(st.error());
        buf.erase(0, safe);
      }
      auto more = sc.Fill();
      if (!more) return core::Fail(more.error());
      // A body that ends before the next delimiter is an error, even if the sink has already
      // received pieces.
      if (!*more) return core::Fail(malformed("NextPart: EOF"));
    }
    if (target == Target::Field) {
      form.values.emplace(name, std::move(value));
    }
  }
  return form;
}

}  // namespace korvane::handlers
