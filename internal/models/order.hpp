#pragma once
// A supplier order as the supplier contract would return it. No supplier client
// builds one yet (their order operations are not implemented); Telia orders travel
// as TeliaOrderInfo.

#include <optional>
#include <string>
#include <vector>

#include "internal/core/time_format.hpp"
#include "internal/models/address.hpp"
#include "internal/models/product.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::models {

struct Order {
  std::string ID;
  std::string Backend;
  std::string BackendID;
  OrderStatus Status;
  std::optional<models::Address> Address;
  std::vector<Product> Products;
  std::optional<models::Pricing> Pricing;
  core::TimePoint CreatedAt = core::kZeroTime;
  core::TimePoint UpdatedAt = core::kZeroTime;
  std::optional<core::TimePoint> DeliveryDate;

  bool operator==(const Order&) const = default;
};

}  // namespace korvane::models
