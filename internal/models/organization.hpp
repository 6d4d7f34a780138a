#pragma once
// A supplier or customer organisation as a supplier system describes it.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/models/address.hpp"
#include "internal/models/heap_optional.hpp"

namespace korvane::models {

struct Organization {
  std::string ID;
  // The supplier system ("cesar2" for every record the CESAR2 client builds).
  std::string Backend;
  // The organisation's id in that system, as text.
  std::string BackendID;
  std::string Name;
  std::string Alias;
  // Swedish organisation number.
  std::string OrgNo;
  // CESAR2 object id and object type.
  std::int64_t DpOid = 0;
  std::int32_t DpOtype = 0;
  bool IsSupplier = false;
  bool IsCustomer = false;
  std::string CompanyType;
  bool IsNationalOperator = false;
  std::string Email;
  std::string Phone;
  std::string Fax;
  std::string Web;
  // Held on the heap: nodes carry an organisation each, and these are seldom set.
  HeapOptional<Address> VisitingAddress;
  HeapOptional<Address> BillingAddress;
  HeapOptional<Address> PostalAddress;

  bool operator==(const Organization&) const = default;
};

}  // namespace korvane::models
