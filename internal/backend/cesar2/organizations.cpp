// Organisations: every company CESAR2 lists, suppliers and customers alike.
#include <utility>

#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"

namespace korvane::cesar2 {
namespace {

constexpr std::string_view kOrganizationsPath = "/dpwholesale/org";

// An address only when there is something to say: a street or a locality. A post
// number alone makes none.
std::optional<models::Address> addressOf(std::string& street, std::string& post_no, std::string& locality,
                                         std::string* country) {
  // Both must be empty to get no address; a country alone makes none either. This return comes
  // before the moves, so the caller's strings are left untouched.
  if (street.empty() && locality.empty()) {
    return std::nullopt;
  }
  models::Address a;
  a.Street = std::move(street);
  a.PostalCode = std::move(post_no);
  a.City = std::move(locality);
  // A null country means that the source has no such field; Country then stays as a new Address
  // has it.
  if (country != nullptr) {
    a.Country = std::move(*country);
  }
  return a;
}

}  // namespace

// Consumes c: its strings are moved into the result, directly or through addressOf.
models::Organization mapCompany(Company&& c) {
  models::Organization o;
  o.Backend = std::string(kBackendName);
  // The key is org_unit_id, not dp_oid. Nodes and products write their supplier's BackendID from
  // org_unit_id in the same form, so the two can be matched; change them together.
  o.BackendID = std::to_string(c.org_unit_id);
  o.Name = std::move(c.org_name);
  o.Alias = std::move(c.org_alias);
  o.OrgNo = std::move(c.org_no);
  o.DpOid = c.dp_oid;
  o.DpOtype = c.dp_otype;
  // The two roles are read independently, so a company can be supplier and customer at once.
  o.IsSupplier = isCodelistTrue(c.cesar_supplier);
  o.IsCustomer = isCodelistTrue(c.cesar_customer);
  o.CompanyType = getCodelistText(c.company_type);
  o.IsNationalOperator = isCodelistTrue(c.nat_reg_operator);
  o.Email = std::move(c.email);
  o.Phone = std::move(c.telephone);
  o.Fax = std::move(c.fax);
  o.Web = std::move(c.web);
  // The visiting address is mapped without a country, while billing and postal addresses pass
  // theirs by pointer.
  o.VisitingAddress = addressOf(c.visiting_street, c.visiting_post_no, c.visiting_locality, nullptr);
  o.BillingAddress = addressOf(c.billing_street, c.billing_post_no, c.billing_locality, &c.billing_country);
  o.PostalAddress = addressOf(c.postal_street, c.postal_post_no, c.postal_locality, &c.postal_country);
  return o;
}

core::Result<std::vector<models::Organization>> decodeOrganizations(std::string_view body) {
  return decodeList<models::Organization, CompaniesResponse>(
      body, [](CompanyWrapper&& w) { return mapCompany(std::move(w.company)); });
}

core::Result<std::vector<models::Organization>> Client::GetOrganizations(core::Context& ctx) {
  return fetch(ctx, kOrganizationsPath, &decodeOrganizations);
}

}  // namespace korvane::cesar2
