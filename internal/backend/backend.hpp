#pragma once
// The contract every supplier client implements (CESAR2, Telia), so that the
// dispatcher can hold them by name and check their health. Only Name and
// HealthCheck are reached through it; a client that does not offer an operation
// answers it with a BackendError of code kCodeBackendError.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/address.hpp"
#include "internal/models/order.hpp"
#include "internal/models/product.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::backend {

struct CreateOrderRequest {
  std::vector<std::string> ProductIDs;
  std::optional<models::Address> Address;
  std::map<std::string, std::string> ContactInfo;
};

struct OrderQuery {
  models::OrderStatus Status;
  std::string SupplierID;
  std::string CustomerID;
  int Limit = 0;
  int Offset = 0;
};

// Implementations are shared by every task of the process once assembled: each
// operation must be safe to call concurrently.
class Backend {
 public:
  virtual ~Backend() = default;

  [[nodiscard]] virtual core::Status CancelOrder(core::Context& ctx, std::string_view order_id) = 0;
  [[nodiscard]] virtual core::Result<models::Order> CreateOrder(core::Context& ctx, const CreateOrderRequest& req) = 0;
  [[nodiscard]] virtual core::Result<models::Order> GetOrder(core::Context& ctx, std::string_view order_id) = 0;
  [[nodiscard]] virtual core::Result<models::Product> GetProductByID(core::Context& ctx,
                                                                     std::string_view product_id) = 0;
  // No error means healthy. Runs under the caller's deadline.
  [[nodiscard]] virtual core::Status HealthCheck(core::Context& ctx) = 0;
  [[nodiscard]] virtual core::Result<std::vector<models::Order>> ListOrders(core::Context& ctx,
                                                                            const OrderQuery& query) = 0;
  // The registry name: "cesar2", "telia".
  virtual std::string Name() const = 0;
};

}  // namespace korvane::backend
