/*
 * Builds supplier errors, renders them as one line of text and turns them into core::Error values.
 * The conversion stores a const copy of the BackendError as payload, so the request id and context
 * have to be set before it; setter calls made afterwards do not reach the core::Error.
 */
#include "internal/backend/backend_error.hpp"

#include <memory>
#include <utility>

namespace korvane::backend {

std::string BackendError::Error() const {
  std::string text = fmt::format("[{}] {}: {}", Backend, Code, Message);
  if (!RequestID.empty()) {
    text += fmt::format(" (request_id={})", RequestID);
  }
  if (Err) {
    text += fmt::format(" ({})", Err->Message());
  }
  return text;
}

BackendError& BackendError::WithRequestID(std::string id) {
  RequestID = std::move(id);
  return *this;
}

BackendError& BackendError::WithContext(std::string key, std::string value) {
  if (!Context) {
    Context.emplace();
  }
  (*Context)[std::move(key)] = std::move(value);
  return *this;
}

std::map<std::string, std::string> BackendError::GetContext() const {
  return Context ? *Context : std::map<std::string, std::string>{};
}

BackendError::operator core::Error() const {
  auto detail = std::make_shared<const BackendError>(*this);
  if (Err) {
    // The cause is handed over as well as rendered into the text, which keeps it reachable through
    // the chain.
    return core::Error::Wrapping(*Err, Error()).WithDetail(std::move(detail));
  }
  return core::Error(Error()).WithDetail(std::move(detail));
}

BackendError NewBackendError(std::string backend, std::string_view code, std::string message,
                             std::optional<core::Error> cause) {
  BackendError err;
  err.Backend = std::move(backend);
  err.Code = std::string(code);
  err.Message = std::move(message);
  err.Err = std::move(cause);
  return err;
}

bool IsNotFoundError(const core::Error& err) {
  // As<> walks the chain; the payload belongs to `err` itself only when it is not
  // the one its cause already carries.
  const auto* own = err.As<BackendError>();
  // When a plain error wraps a NOT_FOUND one, both lookups end at the same payload, the pointers
  // are equal and the answer is false.
  const auto* inner = err.Cause() != nullptr ? err.Cause()->As<BackendError>() : nullptr;
  return own != nullptr && own != inner && own->Code == kCodeNotFound;
}

}  // namespace korvane::backend
