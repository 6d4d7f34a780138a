#pragma once
// Error values shared by every module.
//
// An Error carries its full text, an optional wrapped cause and an optional identity
// (an ErrorCode). Wrapping with a context reads "context: cause"; identity checks walk
// the chain of causes, so a caller can ask "is this, or anything it wraps, X" without
// matching text. Typed payloads (a supplier error, say) ride along as an ErrorDetail
// and are found again with As<T>().

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvane::core {

// Identity of a sentinel error. Compared by address: declare each one once, as an
// inline constant in the header of the module that owns it.
class ErrorCode {
 public:
  explicit constexpr ErrorCode(std::string_view text) : text_(text) {}
  ErrorCode(const ErrorCode&) = delete;
  ErrorCode& operator=(const ErrorCode&) = delete;

  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// Base of typed payloads attached to an error.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with this text.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // The sentinel itself: its text is the code's text.
  explicit Error(const ErrorCode& code) : text_(code.Text()), code_(&code) {}
  // An error with an identity and its own text.
  Error(const ErrorCode& code, std::string text) : text_(std::move(text)), code_(&code) {}

  // An error with a full text of its own that wraps `cause` (for forms like
  // "%w: %v" or "prefix %w suffix" where the cause is not simply at the end).
  static Error Wrapping(Error cause, std::string text);

  // Attaches a typed payload. The payload must be immutable once attached.
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) &&;

  // The whole text, causes included.
  const std::string& Message() const { return text_; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // This error's own identity (not its causes'), or nullptr.
  const ErrorCode* Code() const { return code_; }

  // True when this error or any error it wraps has the identity `code`.
  bool Is(const ErrorCode& code) const;

  // The first payload of type T along the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto* p = dynamic_cast<const T*>(e->detail_.get())) {
        return p;
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  const ErrorCode* code_ = nullptr;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <typename T>
using Result = std::expected<T, Error>;
// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// "context: cause", keeping the cause inspectable.
Error Wrap(Error cause, std::string_view context);

// A plain error from a fmt format.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "context: cause" with a formatted context.
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

inline bool Is(const Error& err, const ErrorCode& code) { return err.Is(code); }

// The identities of the context's two ways of ending.
inline constexpr ErrorCode kCanceled{"context canceled"};
inline constexpr ErrorCode kDeadlineExceeded{"context deadline exceeded"};

}  // namespace korvane::core

template <>
struct fmt::formatter<korvane::core::Error> : fmt::formatter<std::string_view> {
  auto format(const korvane::core::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};
