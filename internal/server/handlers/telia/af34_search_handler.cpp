// The NEBI AF34 lookup endpoint of TeliaHandler.
#include "internal/backend/telia/af34_result.hpp"
#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/handlers/telia/af34_search_query.hpp"
#include "internal/server/handlers/telia/telia_handler.hpp"
#include "internal/server/handlers/telia/telia_respond.hpp"

namespace korvane::handlers {

Response TeliaHandler::AF34Search(Request& r) {
  Response w;
  const AddressQuery addr = selectAddress(r);
  if (addr.city.empty() || addr.street.empty()) {
    respondError(w, 400, kAddressRequired);
    return w;
  }
  // NEBI takes "-" for "no entrance".
  const std::string_view entrance = addr.entrance.empty() ? std::string_view("-") : addr.entrance;
  // Ends in time for a failed search to be answered inside the write deadline.
  core::Context call = WithAnswerBudget(r.ctx);
  auto result = client_.SearchByAddressAF34(call, addr.city, addr.street, addr.number, entrance);
  if (!result) {
    respondMapped(w, result.error());
    return w;
  }
  respondSuccess(w, 200, *result);
  return w;
}

}  // namespace korvane::handlers
