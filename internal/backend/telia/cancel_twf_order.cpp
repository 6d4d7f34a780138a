// The cancellation document's sender. Until the order documents are in, it checks
// its input and refuses to send; the order documents replace this file.
#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"

namespace korvane::telia {

core::Status Client::CancelTWFOrder(core::Context&, std::string_view supplier_order_id, std::string_view,
                                    std::string_view) {
  if (supplier_order_id.empty()) {
    return core::Fail(backend::NewBackendError(std::string(kBackendName), backend::kCodeValidationError,
                                               "supplierOrderID is required"));
  }
  return core::Fail(backend::NewBackendError(std::string(kBackendName), backend::kCodeBackendError,
                                             "cancel order not yet implemented"));
}

}  // namespace korvane::telia
