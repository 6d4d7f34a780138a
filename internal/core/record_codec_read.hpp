#pragma once
// Detail header: include it only from the .cpp files that define a module's JSON
// forms; it brings in nlohmann-json, which those modules link privately. It is the
// reading half of the one record codec (record_codec.hpp has the key lists' rules
// and the writer).
//
// Reading walks the same Schema<T>::Visit lists as writing: unknown keys are
// ignored, a missing key leaves the zero value, and so does null unless the policy
// reads null its own way; a value of the wrong kind fails with the key path
// ("areas[0].name: expected a string, got number 1.5"). The first failure sticks.
//
// Besides what record_codec.hpp asks of a policy, reading asks for:
//   using Json = nlohmann::json or nlohmann::ordered_json (raw members keep order);
//   static constexpr bool kKindErrorShowsNumber;  "got number 1.5", or "got number"
//                                                 (unless it writes KindError below)
//   static constexpr Mending kMending;            which text repair runs first
//   static constexpr bool kRefuseNUL;             a raw NUL fails before the parse
//   static constexpr int kNestingPrescan;         >0: deeper input fails unparsed
//   static constexpr int kNestingBound;           >0: the parse stops past it
//   static constexpr bool kStripParseErrorTag;    drop nlohmann's "[json.exception...]"
//   static constexpr bool kKeepNumberTexts;       record numbers as the body spelt them
//   static constexpr bool kCatchAll;              any std::exception becomes an error
// and, where the module has them:
//   static Status Read(const Reader<Policy>&, const Json&, X&, std::string_view path);
//   static void ReadNull(X&, Option...);          a null member read otherwise than zero
//   static Status ReadMember(const Reader<Policy>&, const Json&, X&, std::string_view,
//                            Option...);          a member read by the option it is listed with
//   static void ReportNULValues(std::size_t);     with Mending::Supplier
//   static Error KindError(std::string_view path, std::string_view want, const Json& got);
//   static Error RangeError(std::string_view path, const Json& got);
//                                                 the texts of kind and range errors
//
// Each switch is set otherwise than false or 0 by one reader at least, for a reason
// a caller or stored data holds it to:
//   kKindErrorShowsNumber: error texts callers already have: the record and Telia
//     readers name the number, the portal's reader does not;
//   kMending: invalid UTF-8 in our own output is refused, in caller and Telia text
//     repaired, and the portal's escaped NULs are counted for its log line;
//   kRefuseNUL: a NUL ends nlohmann's input, so the record and Telia readers refuse it
//     rather than accept what follows; the request bodies keep the leniency callers have;
//   kNestingPrescan: Telia answers nested too deep fail with their own text before
//     the recursive parser sees them;
//   kNestingBound: the portal's answers are bounded while their number texts are
//     recorded, in the same one pass;
//   kStripParseErrorTag: the record reader's parse errors have never carried
//     nlohmann's tag;
//   kKeepNumberTexts: portal ids and numbers are stored as the portal spelt them;
//   kCatchAll: whatever the portal's read hooks throw comes back as an error, so no
//     exception leaves the portal module.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/error.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/record_codec.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::core::record_codec {

enum class Mending {
  // Only text that is valid UTF-8: our own writers' output never holds anything
  // else, so a byte of it means the text is not what it claims to be.
  ValidUTF8,
  All,
  // As All, and escaped NULs read as U+FFFD; the policy hears how many values held one.
  Supplier,
};

// The texts of numbers as the body wrote them, by the path the reader names them
// with; only those that the parsed value would write differently.
using NumberTexts = std::unordered_map<std::string, std::string>;

inline std::string JoinKey(std::string_view parent, std::string_view key) {
  if (parent.empty()) {
    return std::string(key);
  }
  std::string out(parent);
  out += '.';
  out += key;
  return out;
}

inline std::string JoinIndex(std::string_view parent, std::size_t i) {
  return std::string(parent) + "[" + std::to_string(i) + "]";
}

template <typename Policy>
class Reader {
 public:
  using Json = typename Policy::Json;

  // `numbers` (may be null) are the number texts recorded at the parse.
  explicit Reader(const NumberTexts* numbers = nullptr) : numbers_(numbers) {}

  // "<path>: expected <want>, got <kind>"; no path at the top level.
  Error KindError(std::string_view path, std::string_view want, const Json& got) const {
    if constexpr (requires { Policy::KindError(path, want, got); }) {
      return Policy::KindError(path, want, got);
    } else {
      const std::string where = path.empty() ? std::string() : std::string(path) + ": ";
      if (Policy::kKindErrorShowsNumber && got.is_number()) {
        return Errorf("{}expected {}, got number {}", where, want, got.dump());
      }
      return Errorf("{}expected {}, got {}", where, want, got.type_name());
    }
  }

  // "<path>: number <n> out of range" for an integer its member cannot hold.
  Error RangeError(std::string_view path, const Json& got) const {
    if constexpr (requires { Policy::RangeError(path, got); }) {
      return Policy::RangeError(path, got);
    } else {
      return Errorf("{}: number {} out of range", path, got.dump());
    }
  }

  // The number's text as the body wrote it, when it differs from the parsed value's.
  const std::string* NumberText(std::string_view path) const {
    if (numbers_ == nullptr || numbers_->empty()) {
      return nullptr;
    }
    const auto it = numbers_->find(std::string(path));
    return it == numbers_->end() ? nullptr : &it->second;
  }

  template <typename T>
  [[nodiscard]] Status Read(const Json& j, T& out, std::string_view path) const {
    if constexpr (Record<Policy, T>) {
      if (!j.is_object()) {
        return Fail(KindError(path, "an object", j));
      }
      T value{};
      Members members(*this, j, path);
      Policy::template Keys<T>::Visit(members, value);
      if (auto st = std::move(members).Result(); !st) {
        return st;
      }
      out = std::move(value);
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) {
        return Fail(KindError(path, "a string", j));
      }
      out = j.template get<std::string>();
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) {
        return Fail(KindError(path, "a boolean", j));
      }
      out = j.template get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      return readInt(j, out, path);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) {
        return Fail(KindError(path, "a number", j));
      }
      out = j.template get<double>();
      return {};
    } else if constexpr (kIsOptional<T>) {
      if (j.is_null()) {
        out.reset();
        return {};
      }
      typename T::value_type value{};
      if (auto st = Read(j, value, path); !st) {
        return st;
      }
      out = std::move(value);
      return {};
    } else if constexpr (kIsList<T>) {
      return readList(j, out, path);
    } else {
      return Policy::Read(*this, j, out, path);
    }
  }

 private:
  // Visits a record's keys and reads each member that is present.
  class Members {
   public:
    Members(const Reader& reader, const Json& object, std::string_view path)
        : reader_(reader), object_(object), path_(path) {}

    template <typename T, typename... Option>
    void operator()(std::string_view key, T& member, Option... option) {
      if (!status_) {
        return;
      }
      const auto it = object_.find(key);
      if (it == object_.end()) {
        return;
      }
      if (it->is_null()) {
        if constexpr (requires { Policy::ReadNull(member, option...); }) {
          Policy::ReadNull(member, option...);
        } else {
          member = T{};
        }
        return;
      }
      const std::string path = JoinKey(path_, key);
      if constexpr (requires { Policy::ReadMember(reader_, *it, member, std::string_view(path), option...); }) {
        status_ = Policy::ReadMember(reader_, *it, member, path, option...);
      } else {
        status_ = reader_.Read(*it, member, path);
      }
    }

    Status Result() && { return std::move(status_); }

   private:
    const Reader& reader_;
    const Json& object_;
    std::string_view path_;
    Status status_;
  };

  // A fraction or exponent form is not an integer. The range test compares the
  // values, not their bits: -1 does not fit an unsigned member.
  template <typename Int>
  Status readInt(const Json& j, Int& out, std::string_view path) const {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      return store(j.template get<std::int64_t>(), j, out, path);
    }
    if (j.is_number_unsigned()) {
      return store(j.template get<std::uint64_t>(), j, out, path);
    }
    return Fail(KindError(path, "an integer", j));
  }

  template <typename Int, typename Value>
  Status store(Value v, const Json& j, Int& out, std::string_view path) const {
    if (!std::in_range<Int>(v)) {
      return Fail(RangeError(path, j));
    }
    out = static_cast<Int>(v);
    return {};
  }

  // A list whose null elements read as the zero value, as a null member does.
  template <typename T>
  Status readList(const Json& j, std::vector<T>& out, std::string_view path) const {
    if (j.is_null()) {
      out.clear();
      return {};
    }
    if (!j.is_array()) {
      return Fail(KindError(path, "an array", j));
    }
    std::vector<T> items;
    items.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      T item{};
      if (!j[i].is_null()) {
        if (auto st = Read(j[i], item, JoinIndex(path, i)); !st) {
          return st;
        }
      }
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }

  const NumberTexts* numbers_;
};

// Whether `text` opens more than `limit` objects and arrays at once, counted on the
// text itself so that no recursive parser or destructor sees such input.
inline bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) {
        return true;
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// The number texts of a body one after the other, as written. The body has been
// parsed whole, so outside strings a token that starts with '-' or a digit is a
// number.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view text) : text_(text) {}

  std::string_view Next() {
    while (at_ < text_.size()) {
      const char ch = text_[at_];
      if (ch == '"') {
        skipString();
      } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
        const std::size_t start = at_;
        while (at_ < text_.size() && isNumberChar(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
      } else {
        ++at_;
      }
    }
    return {};
  }

 private:
  static bool isNumberChar(char ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
  }
  void skipString() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Follows the parser's events to name each value by the path the reader uses, and
// keeps the text of every number whose value would not give it back: the parser
// keeps only the value, and 1e2, 1.50 or an id too long for 64 bits would come out
// rewritten.
template <typename Json>
class NumberTextRecorder {
 public:
  NumberTextRecorder(std::string_view body, NumberTexts& out) : tokens_(body), out_(out) {}

  void On(typename Json::parse_event_t event, const Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start: frames_.push_back({event == Event::array_start, nextPath(), 0, {}}); break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Event::key:
        if (!frames_.empty() && parsed.is_string()) frames_.back().key = parsed.template get<std::string>();
        break;
      case Event::value: {
        std::string path = nextPath();
        if (parsed.is_number()) {
          const std::string_view text = tokens_.Next();
          if (text != parsed.dump()) out_.insert_or_assign(std::move(path), std::string(text));
        }
        break;
      }
    }
  }

 private:
  struct Frame {
    bool array = false;
    std::string path;
    std::size_t next = 0;  // the next element's index
    std::string key;       // the member whose value comes next
  };
  std::string nextPath() {
    if (frames_.empty()) return {};
    Frame& top = frames_.back();
    return top.array ? JoinIndex(top.path, top.next++) : JoinKey(top.path, top.key);
  }

  NumberTokens tokens_;
  NumberTexts& out_;
  std::vector<Frame> frames_;
};

namespace detail {

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("nested too deeply") {}
};

// "parse <name>: <text>", or the bare text for a module that names no record.
inline Error named(std::string_view name, std::string_view text) {
  return name.empty() ? Error(std::string(text)) : Errorf("parse {}: {}", name, text);
}

// "[json.exception.parse_error.101] parse error at ..." without its bracketed tag.
inline std::string_view withoutTag(std::string_view what) {
  if (const auto close = what.find("] "); !what.empty() && what.front() == '[' && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return what;
}

template <typename Policy>
typename Policy::Json parseMended(std::string_view input, NumberTexts* numbers) {
  using Json = typename Policy::Json;
  if constexpr (Policy::kNestingBound > 0) {
    std::optional<NumberTextRecorder<Json>> recorder;
    if (numbers != nullptr) recorder.emplace(input, *numbers);
    return Json::parse(input, [&](int depth, typename Json::parse_event_t event, Json& parsed) {
      if (depth > Policy::kNestingBound) throw TooDeep();
      if (recorder) recorder->On(event, parsed);
      return true;
    });
  } else {
    static_assert(!Policy::kKeepNumberTexts, "number texts are recorded by the bounded parse");
    return Json::parse(input.begin(), input.end());
  }
}

// Throws what the parser throws.
template <typename Policy>
typename Policy::Json parseUnguarded(std::string_view text, NumberTexts* numbers) {
  if constexpr (Policy::kMending == Mending::ValidUTF8) {
    const bool utf8 = IsValidUTF8(text);
    const MendedJSON mended = MendJSONText(utf8 ? text : std::string_view());
    return parseMended<Policy>(utf8 ? mended.Text() : text, numbers);
  } else if constexpr (Policy::kMending == Mending::All) {
    const MendedJSON mended = MendJSONText(text);
    return parseMended<Policy>(mended.Text(), numbers);
  } else {
    std::size_t nul_values = 0;
    const MendedJSON mended = MendSupplierJSONText(text, nul_values);
    if (nul_values > 0) {
      Policy::ReportNULValues(nul_values);
    }
    return parseMended<Policy>(mended.Text(), numbers);
  }
}

// Runs `body`, turning the parser's exceptions into the policy's error texts.
template <typename Policy, typename Body>
auto guarded(std::string_view name, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const nlohmann::json::exception& e) {
    if (name.empty()) {
      return Fail(Error(e.what()));
    }
    const std::string_view what = Policy::kStripParseErrorTag ? withoutTag(e.what()) : std::string_view(e.what());
    return Fail(Errorf("parse {}: invalid JSON: {}", name, what));
  } catch (const TooDeep& e) {
    return Fail(named(name, e.what()));
  } catch (const std::exception& e) {
    if constexpr (Policy::kCatchAll) {
      return Fail(Error(e.what()));
    } else {
      throw;
    }
  }
}

// The checks that run on the raw text, before any repair or parse.
template <typename Policy>
Status precheck(std::string_view text, std::string_view name) {
  if constexpr (Policy::kRefuseNUL) {
    // nlohmann's parser takes a NUL byte for the end of the input and would accept
    // whatever follows it; JSON allows no raw NUL anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      return Fail(named(name, fmt::format("invalid JSON: NUL byte at offset {}", nul)));
    }
  }
  if constexpr (Policy::kNestingPrescan > 0) {
    if (NestsDeeperThan(text, Policy::kNestingPrescan)) {
      return Fail(named(name, fmt::format("nested deeper than {} levels", Policy::kNestingPrescan)));
    }
  }
  return {};
}

}  // namespace detail

// Parses `text` the policy's way. Errors read "parse <name>: ..." (bare when `name`
// is empty); `numbers` (may be null) receives the number texts when the policy
// keeps them.
template <typename Policy>
[[nodiscard]] Result<typename Policy::Json> Parse(std::string_view text, std::string_view name,
                                                  NumberTexts* numbers = nullptr) {
  using Json = typename Policy::Json;
  if (auto st = detail::precheck<Policy>(text, name); !st) {
    return Fail(st.error());
  }
  return detail::guarded<Policy>(name, [&]() -> Result<Json> { return detail::parseUnguarded<Policy>(text, numbers); });
}

// Parses `text` and reads one T from it; a top-level null gives the zero value.
// Errors are named as Parse names them.
template <typename T, typename Policy>
[[nodiscard]] Result<T> Decode(std::string_view text, std::string_view name) {
  if (auto st = detail::precheck<Policy>(text, name); !st) {
    return Fail(st.error());
  }
  return detail::guarded<Policy>(name, [&]() -> Result<T> {
    NumberTexts numbers;
    const auto j = detail::parseUnguarded<Policy>(text, Policy::kKeepNumberTexts ? &numbers : nullptr);
    T value{};
    if (!j.is_null()) {
      if (auto st = Reader<Policy>(&numbers).Read(j, value, ""); !st) {
        return Fail(name.empty() ? st.error() : Wrapf(st.error(), "parse {}", name));
      }
    }
    return value;
  });
}

}  // namespace korvane::core::record_codec
