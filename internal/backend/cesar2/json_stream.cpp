// The SAX side of the streamed reading: nlohmann's parser produces events, and a
// stack of open containers routes each event to the slot it belongs to.
//
// nlohmann refuses invalid UTF-8 inside strings and escapes of lone surrogates,
// while CESAR2 text must survive a bad byte or half an emoji. The body is checked
// first (8 bytes at a time while it is plain ASCII); only a body that needs mending
// is read through an iterator that yields U+FFFD in place of each bad byte and
// "\ufffd" in place of each lone surrogate escape, so nothing is copied in either
// case. An escaped NUL is read as U+FFFD too: no database column can hold it.
#include "internal/backend/cesar2/json_stream.hpp"

#include <cmath>
#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

#include "internal/core/byte_words.hpp"
#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::cesar2::detail {
namespace {

using Json = nlohmann::json;

const Ops kSkipOps{
    .mode = Ops::Mode::Skip,
    .want = "any value",
    .scalar = [](void*, Scalar&) { return true; },
    .open = [](void*, Kind) -> std::optional<Slot> {
      return Slot{nullptr, &kSkipOps, {}};
    },
};

enum class BodyCheck { Clean, NeedsMending, HasNUL };

// Whether the body can go to the parser as it is: every byte sequence valid UTF-8,
// no escape of a lone surrogate and no raw NUL byte. A raw NUL can never be part of
// a JSON document (inside a string it must be escaped), and nlohmann would take it
// for the end of the input, accepting whatever follows.
BodyCheck checkBody(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool clean = true;
  while (p < end) {
    if (end - p >= 8) {
      const std::uint64_t word = core::words::Load(p);
      if ((word & core::words::kHighs) == 0 && core::words::Holds(word, 0) == 0 &&
          core::words::Holds(word, '\\') == 0) {
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    const auto rest = std::string_view(p, static_cast<std::size_t>(end - p));
    if (c == 0) {
      return BodyCheck::HasNUL;
    }
    if (c == '\\') {
      const auto e = core::ReadJSONEscape(rest);
      clean = clean && !e.lone_surrogate;
      p += e.size;
      continue;
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    const auto d = core::DecodeRune(rest);
    if (!d.valid) {
      clean = false;
      ++p;
      continue;
    }
    p += d.size;
  }
  return clean ? BodyCheck::Clean : BodyCheck::NeedsMending;
}

// Walks a body, giving the three bytes of U+FFFD for each byte that does not
// start a valid UTF-8 sequence, and "\ufffd" for each escape of a lone surrogate.
class MendingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  MendingIterator(const char* p, const char* end) : p_(p), end_(end) { settle(); }

  reference operator*() const { return repl_len_ > 0 ? repl_[repl_pos_] : *p_; }
  MendingIterator& operator++() {
    if (repl_len_ > 0) {
      if (++repl_pos_ < repl_len_) {
        return *this;
      }
      p_ += repl_skip_;
      repl_len_ = 0;
      repl_pos_ = 0;
    } else {
      ++p_;
    }
    settle();
    return *this;
  }
  MendingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const MendingIterator& o) const { return p_ == o.p_ && repl_pos_ == o.repl_pos_; }

 private:
  static constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};
  static constexpr char kReplacementEscape[6] = {'\\', 'u', 'f', 'f', 'f', 'd'};

  // At the start of a sequence or escape: note how far bytes run that pass as
  // they are, or start a replacement.
  void settle() {
    if (p_ < valid_until_ || p_ >= end_) {
      return;
    }
    const auto c = static_cast<unsigned char>(*p_);
    const auto rest = std::string_view(p_, static_cast<std::size_t>(end_ - p_));
    if (c == '\\') {
      const auto e = core::ReadJSONEscape(rest);
      if (e.lone_surrogate) {
        start(kReplacementEscape, 6, e.size);
      } else {
        valid_until_ = p_ + e.size;
      }
      return;
    }
    if (c >= 0x80) {
      const auto d = core::DecodeRune(rest);
      if (d.valid) {
        valid_until_ = p_ + d.size;
      } else {
        start(kReplacement, 3, 1);
      }
    }
  }

  void start(const char* text, int len, std::size_t skip) {
    repl_ = text;
    repl_len_ = len;
    repl_pos_ = 0;
    repl_skip_ = skip;
  }

  const char* p_;
  const char* end_;
  const char* valid_until_ = nullptr;
  const char* repl_ = nullptr;
  int repl_len_ = 0;
  int repl_pos_ = 0;
  std::size_t repl_skip_ = 0;
};

std::string describe(Kind kind, const Scalar* v) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
    case Kind::Number:
      if (v == nullptr) return "number";
      switch (v->num) {
        case Scalar::Num::Signed: return "number " + std::to_string(v->i);
        case Scalar::Num::Unsigned: return "number " + std::to_string(v->u);
        case Scalar::Num::Float: return "number " + core::FormatJSONNumber(v->d);
      }
  }
  return "value";
}

// Compact re-encoding of a captured value, with the facts the position rule needs.
class Capture {
 public:
  void Start(CapturedJSON* out) {
    out_ = out;
    levels_.clear();
    after_key_ = false;
    out_->text.push_back('[');
    levels_.push_back(true);
  }
  bool Active() const { return out_ != nullptr; }

  void Value(const detail::Scalar& v) {
    beforeValue(&v);
    switch (v.kind) {
      case Kind::Null: out_->text += "null"; break;
      case Kind::Bool: out_->text += v.boolean ? "true" : "false"; break;
      case Kind::Number: out_->text += core::FormatJSONNumber(v.AsDouble()); break;
      case Kind::String: core::AppendJSONString(out_->text, *v.text); break;
      default: break;
    }
  }
  void Open(char bracket) {
    beforeValue(nullptr);
    out_->text.push_back(bracket);
    levels_.push_back(true);
    if (levels_.size() > static_cast<std::size_t>(core::kMaxJSONDepth)) {
      out_->too_deep = true;
    }
  }
  void Key(std::string_view key) {
    if (!levels_.back()) out_->text.push_back(',');
    levels_.back() = false;
    core::AppendJSONString(out_->text, key);
    out_->text.push_back(':');
    after_key_ = true;
  }
  // True when the captured value itself has ended.
  bool Close(char bracket) {
    out_->text.push_back(bracket);
    levels_.pop_back();
    if (levels_.empty()) {
      out_ = nullptr;
      return true;
    }
    return false;
  }

 private:
  void beforeValue(const detail::Scalar* v) {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!levels_.back()) out_->text.push_back(',');
    levels_.back() = false;
    if (levels_.size() == 1) {
      const std::size_t i = out_->count++;
      if (i < 2 && v != nullptr && v->kind == Kind::Number) {
        out_->first[i] = v->AsDouble();
        out_->first_is_number[i] = true;
      }
    }
  }

  CapturedJSON* out_ = nullptr;
  std::vector<bool> levels_;  // per open container: no element written yet
  bool after_key_ = false;
};

class Handler {
 public:
  explicit Handler(Slot root) : root_(root) {}

  const std::optional<core::Error>& Failure() const { return error_; }
  // String values whose NUL characters were replaced, and where the first was.
  std::size_t NULValues() const { return nul_values_; }
  const std::string& FirstNULPath() const { return first_nul_path_; }

  bool null() {
    Scalar v;
    return scalar(v);
  }
  bool boolean(bool b) {
    Scalar v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return scalar(v);
  }
  bool number_integer(Json::number_integer_t n) {
    Scalar v;
    v.kind = Kind::Number;
    v.num = Scalar::Num::Signed;
    v.i = n;
    return scalar(v);
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    Scalar v;
    v.kind = Kind::Number;
    v.num = Scalar::Num::Unsigned;
    v.u = n;
    return scalar(v);
  }
  bool number_float(Json::number_float_t d, const Json::string_t& text) {
    if (!std::isfinite(d)) {
      return fail(fmt::format("number {} out of range", text));
    }
    Scalar v;
    v.kind = Kind::Number;
    v.num = Scalar::Num::Float;
    v.d = d;
    return scalar(v);
  }
  bool string(Json::string_t& s) {
    Scalar v;
    v.kind = Kind::String;
    v.text = &s;
    return scalar(v);
  }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Kind::Object, '{'); }
  bool start_array(std::size_t) { return open(Kind::Array, '['); }
  bool end_object() { return close('}'); }
  bool end_array() { return close(']'); }

  bool key(Json::string_t& k) {
    if (skip_depth_ > 0) return true;
    if (capture_.Active()) {
      capture_.Key(k);
      return true;
    }
    Entry& e = stack_.back();
    e.pending = e.slot.ops->member(e.slot.target, k, e.hint);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text starts with its own tag: "[json.exception.parse_error.101] parse error at ...".
    std::string_view what = ex.what();
    if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    if (!error_) error_ = core::Error(std::string(what));
    return false;
  }

 private:
  struct Entry {
    Slot slot;
    bool is_array = false;
    Slot pending{};         // objects: the member named by the last key
    std::size_t count = 0;  // arrays: elements started
    int hint = -1;          // objects: where the last key was found in the key list
  };

  Slot valueSlot() {
    if (stack_.empty()) {
      return root_;
    }
    Entry& e = stack_.back();
    if (e.is_array) {
      ++e.count;
      return e.slot.ops->element(e.slot.target);
    }
    return e.pending;
  }

  void afterValue() {
    if (!stack_.empty() && stack_.back().is_array) {
      const Entry& e = stack_.back();
      e.slot.ops->element_done(e.slot.target);
    }
  }

  bool scalar(Scalar& v) {
    if (skip_depth_ > 0) return true;
    if (capture_.Active()) {
      mendNUL(v, [this] { return nextValuePath(); });
      capture_.Value(v);
      return true;
    }
    const Slot slot = valueSlot();
    if (slot.ops->mode != Ops::Mode::Skip) {
      mendNUL(v, [&] { return path(slot); });
    }
    if (!slot.ops->scalar(slot.target, v)) {
      return mismatch(slot, v.kind, &v);
    }
    afterValue();
    return true;
  }

  bool open(Kind kind, char bracket) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (capture_.Active()) {
      capture_.Open(bracket);
      return true;
    }
    const Slot slot = valueSlot();
    const auto inner = slot.ops->open(slot.target, kind);
    if (!inner) {
      return mismatch(slot, kind, nullptr);
    }
    switch (inner->ops->mode) {
      case Ops::Mode::Skip: skip_depth_ = 1; break;
      case Ops::Mode::Capture: capture_.Start(static_cast<CapturedJSON*>(inner->target)); break;
      case Ops::Mode::Normal: stack_.push_back(Entry{*inner, kind == Kind::Array}); break;
    }
    return true;
  }

  bool close(char bracket) {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) afterValue();
      return true;
    }
    if (capture_.Active()) {
      if (capture_.Close(bracket)) afterValue();
      return true;
    }
    stack_.pop_back();
    afterValue();
    return true;
  }

  // "a.b[2].c" of the value being read.
  std::string path(const Slot& slot) const {
    std::string out;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const Entry& e = stack_[i];
      if (e.is_array) {
        out += fmt::format("[{}]", e.count == 0 ? 0 : e.count - 1);
      } else {
        std::string_view name = i + 1 == stack_.size() ? slot.name : e.pending.name;
        if (!out.empty()) out.push_back('.');
        out += name;
      }
    }
    return out;
  }

  // A string value with NUL in it gets U+FFFD in place of each, and is counted.
  template <typename Where>
  void mendNUL(Scalar& v, Where&& where) {
    if (v.kind != Kind::String || v.text->find('\0') == std::string::npos) {
      return;
    }
    if (nul_values_++ == 0) {
      first_nul_path_ = where();
    }
    std::string& s = *v.text;
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
      if (c == '\0') {
        core::AppendRune(out, core::kReplacementChar);
      } else {
        out.push_back(c);
      }
    }
    s = std::move(out);
  }

  // The path of a captured value: the key it is captured under.
  std::string nextValuePath() const {
    std::string out;
    for (const Entry& e : stack_) {
      if (e.is_array) {
        out += fmt::format("[{}]", e.count);
      } else {
        if (!out.empty()) out.push_back('.');
        out += e.pending.name;
      }
    }
    return out;
  }

  bool mismatch(const Slot& slot, Kind got, const Scalar* v) {
    const std::string where = path(slot);
    return fail(
        fmt::format("{}{}expected {}, got {}", where, where.empty() ? "" : ": ", slot.ops->want, describe(got, v)));
  }

  bool fail(std::string text) {
    if (!error_) error_ = core::Error(std::move(text));
    return false;
  }

  Slot root_;
  std::vector<Entry> stack_;
  int skip_depth_ = 0;
  Capture capture_;
  std::optional<core::Error> error_;
  std::size_t nul_values_ = 0;
  std::string first_nul_path_;
};

template <typename It>
core::Status run(It first, It last, Slot root) {
  Handler handler(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &handler, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return core::Fail(core::Error(ex.what()));
  }
  if (handler.Failure()) {
    return core::Fail(*handler.Failure());
  }
  if (!ok) {
    return core::Fail(core::Error("invalid JSON"));
  }
  // One line per answer: a text with NUL in it would fail the cache write of the
  // whole organisation, so it is kept, with U+FFFD in place of each NUL.
  if (handler.NULValues() > 0) {
    logging::WithField("backend", "cesar2")
        .WithField("values", handler.NULValues())
        .WithField("first_path", handler.FirstNULPath())
        .Warn("CESAR2 answer held NUL characters, read as U+FFFD");
  }
  return {};
}

}  // namespace

Slot skipSlot() { return Slot{nullptr, &kSkipOps, {}}; }

core::Status DecodeStream(std::string_view body, Slot root) {
  switch (checkBody(body)) {
    case BodyCheck::Clean: return run(body.data(), body.data() + body.size(), root);
    case BodyCheck::HasNUL: return core::Fail(core::Errorf("invalid character NUL at byte {}", body.find('\0')));
    case BodyCheck::NeedsMending: break;
  }
  const char* end = body.data() + body.size();
  return run(MendingIterator(body.data(), end), MendingIterator(end, end), root);
}

}  // namespace korvane::cesar2::detail
