/*
 * Turns the text values of one table row into the fields of an AF34CacheRow, whatever the row
 * comes from. scanAF34Columns walks the columns in record order through a small reader that finds
 * each value by its column number, handles NULL by the kind of column and passes integers and
 * booleans to the caller's own conversion functions. The reader's shared state is its first error:
 * once that is set, the remaining calls convert nothing, and the error is handed out at the end.
 * The record is filled in place, so after a failure it may mix new and old values and should not
 * be used.
 */
#include "internal/backend/telia/state/af34_cache_scan.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "internal/backend/telia/state/fiber_area_products.hpp"

namespace korvane::telia {
namespace {

// Reads the columns of one row by their place in kAF34CacheColumns; the first
// failure is kept and later reads do nothing, so the caller checks once at the end.
class AF34Columns {
 public:
  // Keeps references to the row and the forms, so both must outlive the reader.
  AF34Columns(const rowScanner& row, std::size_t first, const AF34ValueForms& forms)
      : row_(row), first_(first), forms_(forms) {}

  void Plain(std::size_t column, std::string& out) {
    if (failed()) {
      return;
    }
    if (row_.IsNull(at(column))) {
      fail(core::Errorf("column {} is NULL", kAF34CacheColumns[column]));
      return;
    }
    out.assign(row_.Text(at(column)));
  }

  // Needs no NULL test, because a rowScanner gives empty text for NULL and assigning that clears
  // what an earlier row left.
  void Text(std::size_t column, std::string& out) {
    if (!failed()) {
      out.assign(row_.Text(at(column)));
    }
  }

  // The value is cleared first because the record may be reused; otherwise a NULL would keep the
  // previous row's number.
  void Int(std::size_t column, std::int64_t& out) {
    out = 0;
    if (failed() || row_.IsNull(at(column))) {
      return;
    }
    readInt(column, out);
  }

  // NULL stays absent: the row tells an unknown count from none.
  void OptionalInt(std::size_t column, std::optional<std::int64_t>& out) {
    if (failed() || row_.IsNull(at(column))) {
      out.reset();
      return;
    }
    // emplace starts the count at 0 and readInt writes into it, so a stored 0 ends as a present 0.
    readInt(column, out.emplace());
  }

  void Bool(std::size_t column, bool& out) {
    out = false;
    if (failed() || row_.IsNull(at(column))) {
      return;
    }
    if (auto st = forms_.ReadBool(kAF34CacheColumns[column], row_.Text(at(column)), out); !st) {
      fail(std::move(st.error()));
    }
  }

  void TextList(std::size_t column, std::optional<std::vector<std::string>>& out) {
    if (failed() || row_.IsNull(at(column))) {
      out.reset();
      return;
    }
    // An existing list is passed on as it is, so its storage can serve the next row.
    if (!out) {
      out.emplace();
    }
    if (auto st = ReadFiberAreaProducts(row_.Text(at(column)), *out); !st) {
      // The parser does not know the column, so its name is put in front of the message here.
      fail(core::Errorf("column {} is {}", kAF34CacheColumns[column], st.error().Message()));
    }
  }

  // Moves the error out, so call it once, after the last read.
  core::Status Done() {
    if (error_) {
      return core::Fail(std::move(*error_));
    }
    return {};
  }

 private:
  // Street, the first column read, is the record's column 1.
  std::size_t at(std::size_t column) const { return first_ + column - 1; }

  void readInt(std::size_t column, std::int64_t& out) {
    if (auto st = forms_.ReadInt(kAF34CacheColumns[column], row_.Text(at(column)), out); !st) {
      fail(std::move(st.error()));
    }
  }

  bool failed() const { return error_.has_value(); }
  // Overwrites without a check; the first error survives because each reader tests failed() before
  // it can fail.
  void fail(core::Error err) { error_ = std::move(err); }

  const rowScanner& row_;
  std::size_t first_;
  const AF34ValueForms& forms_;
  std::optional<core::Error> error_;
};

}  // namespace

// The numbers index kAF34CacheColumns and also set the position in the row, so a new column shifts
// those after it in both places.
core::Status scanAF34Columns(const rowScanner& row, std::size_t first, const AF34ValueForms& forms, AF34CacheRow& r) {
  AF34Columns c(row, first, forms);
  c.Plain(1, r.Street);
  c.Plain(2, r.StreetNumber);
  c.Plain(3, r.Entrance);
  c.Plain(4, r.City);
  c.Plain(5, r.PostalCode);
  c.Plain(6, r.PointID);
  c.Text(7, r.TWFConnectionPoint);
  c.Text(8, r.TWFONode);
  c.Text(9, r.TWFONodeFQN);
  c.Int(10, r.TWFDeliveryNormal);
  c.Int(11, r.TWFDeliveryFast);
  c.Bool(12, r.TWFFixedPrice);
  c.Text(13, r.TWFClass);
  c.Int(14, r.TWFCapacityColor);
  c.Text(15, r.TWFOffers);
  c.Text(16, r.TWFWalkway);
  c.Int(17, r.TWCMaxBandwidth);
  c.Int(18, r.TWCDeliveryTime);
  c.Int(19, r.EthSEMaxBandwidth);
  c.Text(20, r.EthSEMaxSLA);
  c.Int(21, r.EthSEDeliveryTime);
  c.Text(22, r.CopperCoverageArea);
  c.Text(23, r.CopperLineLength);
  c.Text(24, r.CopperCabinet);
  c.Text(25, r.CopperPeriod);
  c.Int(26, r.IPSEMaxBandwidth);
  c.Int(27, r.CoordX);
  c.Int(28, r.CoordY);
  c.Text(29, r.RawResponse);  // empty (and NULL) is none
  c.Text(30, r.TWFONodeSiteID);
  c.Int(31, r.TWFDistance);
  c.OptionalInt(32, r.TWFFreeSingle);
  c.OptionalInt(33, r.TWFFreePair);
  c.Text(34, r.FiberArea);
  c.Text(35, r.FiberAreaPhase);
  c.TextList(36, r.FiberAreaProducts);
  c.Bool(37, r.FiberAreaOrderable);
  c.Int(38, r.EthNordicMaxBandwidth);
  c.Text(39, r.EthNordicMaxSLA);
  c.Int(40, r.EthNordicDeliveryTime);
  c.Text(41, r.CapBasicMaxSLA);
  c.Text(42, r.CapBasicMunicipality);
  c.Text(43, r.CapBasicCounty);
  c.Plain(44, r.Source);
  return c.Done();
}

}  // namespace korvane::telia
