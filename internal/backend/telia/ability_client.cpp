// The client's Ability operations: build the request document, post it to the
// service endpoint, read the synchronous answer (normally the pending reference).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/backend/telia/ability_request.hpp"
#include "internal/backend/telia/ability_response.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/request_checks.hpp"

namespace korvane::telia {
// The text check comes first, so a refused request returns its error before any document is built
// or posted. A failed post passes its error on unchanged, and only a body that arrived reaches the
// parser. A pending reference is a success here, so callers have to look at IsPending before they
// read prices.
core::Result<TWFAbilityResponse> Client::GetTWFAvailability(core::Context& ctx, const TWFAbilityRequest& req) {
  if (auto st = checkAbilityRequestText(req); !st) {
    return std::unexpected(std::move(st).error());
  }
  // This one reading reaches the builder, which uses it only for a request without a CustomerRef.
  // The cast is there because the tick of system_clock differs between platforms.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string document =
      buildAbilityRequest(req, buyerDefaults(), headerSettings(), newBusinessStamp(headerSettings().ActorName), now);
  auto body = doSOAPRequestWithBase(ctx, baseURL(), kServicePath, kServiceSOAPAction, document);
  if (!body) {
    return std::unexpected(std::move(body).error());
  }
  return parseAbilityResponse(*body);
}

core::Result<TWFAbilityResponse> Client::GetTWFQuote(core::Context& ctx, std::string_view city, std::string_view street,
                                                     std::string_view number, std::string_view contact_name,
                                                     std::string_view contact_phone, std::string_view contact_email,
                                                     std::string_view agreement_ref) {
  TWFAbilityRequest req;
  req.BuyerPartyID = accountID();
  req.BusinessAgreementRef = std::string(agreement_ref);
  req.SelectedOffer = std::string(kDefaultAbilityOffer);
  // The builder has no default for the package, unlike the offer: left empty, the document would
  // carry no package item.
  req.ServicePackage = std::string(kDefaultServicePackage);
  req.ASideAddress.City = std::string(city);
  req.ASideAddress.Street = std::string(street);
  req.ASideAddress.Number = std::string(number);
  AbilityContact contact;
  contact.Role = "Anvisare";
  // The whole name goes into FirstName and is not split; LastName stays empty.
  contact.FirstName = std::string(contact_name);
  contact.Phone = std::string(contact_phone);
  contact.Email = std::string(contact_email);
  contact.IsPreferred = true;
  req.ASideContacts.push_back(std::move(contact));
  return GetTWFAvailability(ctx, req);
}

}  // namespace korvane::telia
