#pragma once
// Telia's free-text order states mapped onto the system's six.

#include <string_view>

#include "internal/backend/telia/order_records.hpp"

namespace korvane::telia {

// Surrounding white space removed and ASCII letters lower-cased, then:
//   ack, received, acknowledged        -> Acknowledged
//   new, submitted                     -> Submitted
//   done, executed, complete, completed -> Complete
//   error, failed, rejected            -> Failed
//   canceled, cancelled                -> Cancelled
//   anything else, "" included         -> InProgress
OrderStatus mapOrderStatus(std::string_view text);

}  // namespace korvane::telia
