// SyncProducts: an organisation's cached products replaced whole, delete and
// insert in one transaction, so that readers never see the set empty.

#include <algorithm>
#include <chrono>
#include <string>

#include "internal/backend/batch_writer.hpp"
#include "internal/backend/cache_batches.hpp"
#include "internal/backend/cache_tx.hpp"
#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/last_occurrence.hpp"
#include "internal/backend/pg_array.hpp"
#include "internal/core/text.hpp"
#include "internal/core/time_format.hpp"
#include "internal/ent/errors.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/tx.hpp"

namespace korvane::backend {
namespace {

// Only for the error text of SyncProducts; the SQL names the table itself.
constexpr std::string_view kProductsTable = "cached_products";

// Takes all products of the organisation in this backend, whatever their type, so the list given
// to SyncProducts has to be complete and not a selection by type.
constexpr const char* kDeleteOrgProductsSQL = "DELETE FROM cached_products WHERE backend = $1 AND org_backend_id = $2";

// Every column but properties is written for every product; the writer fills in
// the table's defaults itself (currency "SEK" without pricing, enquiry_product
// false), so a row never depends on what the other products of its batch carry.
constexpr const char* kInsertProductsSQL =
    "INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, name, product_id,"
    " dp_oid, dp_otype, dp_subtype, dp_mod, price_onetime, price_monthly, currency, delivery_days,"
    " contract_months, available, direct_order, enquiry_product, supplied, connection_state, conditions,"
    " service_level, fiber_polish, fiber_purpose, fiber_redundant, fiber_otdr, ethernet_bandwidth_a,"
    " ethernet_bandwidth_b, ethernet_connection_type, ethernet_contact_a, ethernet_contact_b, ethernet_vlan,"
    " wdm_capacity, wdm_interface, wdm_type, wdm_range_min, wdm_range_max, synced_at)"
    " SELECT $1, u.backend_id, $2, u.product_type, u.name, u.product_id, u.dp_oid, u.dp_otype, u.dp_subtype,"
    " u.dp_mod, u.price_onetime, u.price_monthly, u.currency, u.delivery_days, u.contract_months,"
    " u.available, u.direct_order, false, u.supplied, u.connection_state, u.conditions, u.service_level,"
    " u.fiber_polish, u.fiber_purpose, u.fiber_redundant, u.fiber_otdr, u.ethernet_bandwidth_a,"
    " u.ethernet_bandwidth_b, u.ethernet_connection_type, u.ethernet_contact_a, u.ethernet_contact_b,"
    " u.ethernet_vlan, u.wdm_capacity, u.wdm_interface, u.wdm_type, u.wdm_range_min, u.wdm_range_max,"
    " $3::timestamptz"
    " FROM unnest($4::text[], $5::text[], $6::text[], $7::text[], $8::int8[], $9::int8[], $10::int4[],"
    " $11::text[], $12::int8[], $13::float8[], $14::text[], $15::int8[], $16::int8[], $17::bool[],"
    " $18::bool[], $19::bool[], $20::text[], $21::text[], $22::text[], $23::text[], $24::text[],"
    " $25::bool[], $26::bool[], $27::text[], $28::text[], $29::text[], $30::text[], $31::text[],"
    " $32::text[], $33::text[], $34::text[], $35::text[], $36::int8[], $37::int8[])"
    " AS u(backend_id, product_type, name, product_id, dp_oid, dp_otype, dp_subtype, dp_mod, price_onetime,"
    " price_monthly, currency, delivery_days, contract_months, available, direct_order, supplied,"
    " connection_state, conditions, service_level, fiber_polish, fiber_purpose, fiber_redundant, fiber_otdr,"
    " ethernet_bandwidth_a, ethernet_bandwidth_b, ethernet_connection_type, ethernet_contact_a,"
    " ethernet_contact_b, ethernet_vlan, wdm_capacity, wdm_interface, wdm_type, wdm_range_min,"
    " wdm_range_max)";

// One array per unnest parameter of the insert, with entry k of each belonging to the same
// product. Add must append exactly one entry to every array for each product, NULL included, or
// later values would slide onto other products. enquiry_product has no array because the statement
// writes a fixed false.
struct ProductColumns {
  detail::ArrayLiteral backend_id, product_type, name, product_id, dp_oid, dp_otype, dp_subtype, dp_mod, price_onetime,
      price_monthly, currency, delivery_days, contract_months, available, direct_order, supplied, connection_state,
      conditions, service_level, fiber_polish, fiber_purpose, fiber_redundant, fiber_otdr, ethernet_bandwidth_a,
      ethernet_bandwidth_b, ethernet_connection_type, ethernet_contact_a, ethernet_contact_b, ethernet_vlan,
      wdm_capacity, wdm_interface, wdm_type, wdm_range_min, wdm_range_max;

  void Add(const models::Product& p) {
    backend_id.AddText(p.BackendID);
    product_type.AddText(p.Type);
    name.AddText(p.Name);
    product_id.AddTextOrNull(p.ProductID);
    dp_oid.AddInt(p.DpOid);
    dp_otype.AddInt(p.DpOtype);
    dp_subtype.AddInt(p.DpSubtype);
    dp_mod.AddTextOrNull(p.DpMod);
    // The one-time price goes into an int8 array and the monthly one into a float8 array, hence
    // the two different calls. Without pricing both prices are NULL, which keeps "no price" apart
    // from a price of 0 in the table.
    if (p.Pricing) {
      price_onetime.AddInt(p.Pricing->OneTime);
      price_monthly.AddFloat(p.Pricing->Monthly);
      currency.AddText(p.Pricing->Currency);
    } else {
      price_onetime.AddNull();
      price_monthly.AddNull();
      currency.AddText("SEK");
    }
    // Zero is stored as 0 here, unlike the WDM range below, where it becomes NULL.
    delivery_days.AddInt(p.DeliveryDays);
    contract_months.AddInt(p.ContractMonths);
    // These three flags are stored as true or false, so a false stays visible in the table, which
    // it does not for the two fibre flags.
    available.AddBool(p.Available);
    direct_order.AddBool(p.DirectOrder);
    supplied.AddBool(p.Supplied);
    // Kept as the text it came as; unlike for nodes, it is not turned into a number, and
    // cachedProductToModel copies it back as it is.
    connection_state.AddTextOrNull(p.ConnectionState);
    conditions.AddTextOrNull(p.Conditions);
    service_level.AddTextOrNull(p.ServiceLevel);
    fiber_polish.AddTextOrNull(p.FiberPolish);
    fiber_purpose.AddTextOrNull(p.FiberPurpose);
    addTrueOrNull(fiber_redundant, p.FiberRedundant);
    addTrueOrNull(fiber_otdr, p.FiberOTDR);
    ethernet_bandwidth_a.AddTextOrNull(p.EthernetBandwidthA);
    ethernet_bandwidth_b.AddTextOrNull(p.EthernetBandwidthB);
    ethernet_connection_type.AddTextOrNull(p.EthernetConnectionType);
    ethernet_contact_a.AddTextOrNull(p.EthernetContactA);
    ethernet_contact_b.AddTextOrNull(p.EthernetContactB);
    ethernet_vlan.AddTextOrNull(p.EthernetVLAN);
    wdm_capacity.AddTextOrNull(p.WDMCapacity);
    wdm_interface.AddTextOrNull(p.WDMInterface);
    wdm_type.AddTextOrNull(p.WDMType);
    // Each end of the range is judged on its own, so a product may have a minimum and a NULL
    // maximum.
    addPositiveOrNull(wdm_range_min, p.WDMRangeMin);
    addPositiveOrNull(wdm_range_max, p.WDMRangeMax);
  }

  void TakeInto(std::vector<std::string>& params) {
    // Must follow the order of the unnest call: after the shared $1 to $3, backend_id is $4 and
    // wdm_range_max, the 34th array, is $37. A change of order among arrays of the same type would
    // raise no error and would mix up columns, for instance the A and B contacts. The order in
    // which the members are declared has no such effect.
    for (auto* c : {&backend_id,
                    &product_type,
                    &name,
                    &product_id,
                    &dp_oid,
                    &dp_otype,
                    &dp_subtype,
                    &dp_mod,
                    &price_onetime,
                    &price_monthly,
                    &currency,
                    &delivery_days,
                    &contract_months,
                    &available,
                    &direct_order,
                    &supplied,
                    &connection_state,
                    &conditions,
                    &service_level,
                    &fiber_polish,
                    &fiber_purpose,
                    &fiber_redundant,
                    &fiber_otdr,
                    &ethernet_bandwidth_a,
                    &ethernet_bandwidth_b,
                    &ethernet_connection_type,
                    &ethernet_contact_a,
                    &ethernet_contact_b,
                    &ethernet_vlan,
                    &wdm_capacity,
                    &wdm_interface,
                    &wdm_type,
                    &wdm_range_min,
                    &wdm_range_max}) {
      params.push_back(c->Take());
    }
  }

 private:
  // The two fibre flags are stored only when set; false stays NULL.
  static void addTrueOrNull(detail::ArrayLiteral& column, bool flag) {
    // Both branches add an entry, which keeps the column in step with the others. In the table,
    // "no" and "not told" are therefore the same NULL.
    if (flag) {
      column.AddBool(true);
    } else {
      column.AddNull();
    }
  }
  static void addPositiveOrNull(detail::ArrayLiteral& column, std::int64_t value) {
    // Zero and negative values count as not given: 0 and -5 become NULL, while 1530 is stored as
    // it is.
    if (value > 0) {
      column.AddInt(value);
    } else {
      column.AddNull();
    }
  }
};

// Refuses a product whose backend, id or type is empty, naming the first field that fails. The
// error ends the whole sync, and the rollback brings back the products deleted at its start.
core::Status checkProduct(std::string_view backend, const models::Product& p) {
  if (backend.empty()) return core::Fail(ent::ValidationError("CachedProduct", "backend", ent::kTooShort));
  if (p.BackendID.empty()) return core::Fail(ent::ValidationError("CachedProduct", "backend_id", ent::kTooShort));
  if (p.Type.empty()) return core::Fail(ent::ValidationError("CachedProduct", "product_type", ent::kTooShort));
  return {};
}

}  // namespace

core::Status CachingDispatcher::SyncProducts(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                             const std::vector<models::Product>& products) {
  // Read once before the transaction and sent as the shared $3, so all products of a sync have the
  // same synced_at. The cast gives the formatter the nanosecond time point it is called with.
  const auto sync_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string sync_text = core::FormatRFC3339Nano(sync_time);

  // The insert has no ON CONFLICT clause, so repeated ids must be settled before it runs; the last
  // entry of each id wins. There is no early return for an empty list, unlike in SyncNodes: an
  // organisation that no longer has products ends up with none in the cache.
  const detail::Kept kept = detail::LastOccurrences<std::string_view>(
      products.size(), [&](std::size_t i) -> std::string_view { return products[i].BackendID; });
  const logging::Fields who{{"backend", std::string(backend)}, {"org_id", std::string(org_id)}};
  detail::WarnRepeatedIDs("Duplicate product ids in fetch, keeping the last of each", who, kept.dropped);
  const std::size_t total = kept.indexes.size();
  // Counted here for the closing log line only; WriteBatches is not given this number.
  const std::size_t batches = detail::BatchCount(total, detail::kRowBatch);

  auto tx = storage::Tx::Begin(db_, ctx);
  // Nothing has been changed yet, so the error is returned without a rollback; the lambda below
  // needs an open transaction.
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  // Used for each failure after Begin and before Commit. It rolls back first, while the error is
  // still whole for the log, and only then moves it into the returned status.
  auto fail = [&](core::Error err) -> core::Status {
    detail::rollbackWithLogging(*tx, err, "SyncProducts");
    return core::Fail(std::move(err));
  };

  // Has to come before the insert, which adds plain new rows: run afterwards, it would remove the
  // products just written.
  if (auto r =
          tx->Exec("cache_delete_org_products", kDeleteOrgProductsSQL, {std::string(backend), std::string(org_id)});
      !r) {
    return fail(std::move(r.error()));
  }

  ProductColumns columns;
  // The products go in by batches, all inside the transaction that did the delete. A failure in a
  // late batch therefore undoes the earlier batches and the delete too, and the old set stays in
  // place.
  if (auto st = detail::WriteBatches(
          *tx, {"cache_insert_products", kInsertProductsSQL, {std::string(backend), std::string(org_id), sync_text}},
          products, kept.indexes, columns, [&](const models::Product& p) { return checkProduct(backend, p); },
          {"Product insert progress", "inserted", who});
      !st) {
    return fail(core::Wrapf(std::move(st.error()), "insert products to table {}", core::Quote(kProductsTable)));
  }

  // Until this succeeds, other connections still see the old products. A commit error is handed
  // back directly and the summary below is not logged.
  if (auto st = tx->Commit(); !st) {
    return st;
  }
  logging::Fields summary = who;
  // The number of products kept after repeats were dropped. The number of rows deleted is not
  // reported here, unlike in the summary of SyncNodes.
  summary["count"] = static_cast<std::int64_t>(total);
  summary["batches"] = static_cast<std::int64_t>(batches);
  logging::WithFields(summary).Info("Synced products to cache");
  return {};
}

}  // namespace korvane::backend
