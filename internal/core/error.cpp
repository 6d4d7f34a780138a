/*
 * Builds chains of errors, each sharing ownership of its cause, and walks them from the outermost
 * inward to match identities by address.
 */
#include "internal/core/error.hpp"

namespace korvane::core {

Error Error::Wrapping(Error cause, std::string text) {
  Error err(std::move(text));
  err.cause_ = std::make_shared<const Error>(std::move(cause));
  return err;
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) && {
  detail_ = std::move(detail);
  return std::move(*this);
}

bool Error::Is(const ErrorCode& code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ == &code) {
      return true;
    }
  }
  return false;
}

Error Wrap(Error cause, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Message().size());
  text.append(context).append(": ").append(cause.Message());
  // The move comes last because the text above is built from the cause's message.
  return Error::Wrapping(std::move(cause), std::move(text));
}

}  // namespace korvane::core
