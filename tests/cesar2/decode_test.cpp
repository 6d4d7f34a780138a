// How strictly answers are read: unknown keys skipped, null like absent, a wrong
// kind in any declared key (used or not) failing the whole answer, integers kept
// whole and in range, each geometry form, invalid UTF-8 repaired, syntax refused.
#include <gtest/gtest.h>

#include <string>

#include "internal/backend/cesar2/decode.hpp"
#include "tests/cesar2/log_capture.hpp"
#include "tests/support/odd_text.hpp"

namespace korvane::cesar2 {
namespace {

// One area node answer around the node keys given.
std::string areaNodes(std::string_view node_keys, std::string_view wrapper_keys = "") {
  // The fragments are raw JSON members without braces: node_keys lands inside area_node after the
  // three fixed keys, wrapper_keys beside area_node in the list entry. Nothing checks or escapes
  // them, which is what lets the tests below splice in wrong kinds, NUL bytes and broken UTF-8.
  std::string out = R"({"area_nodes":[{"area_node":{"dp_oid":1,"dp_otype":20,"org_unit_id":57)";
  // The comma is written only with a fragment. With none, a trailing comma would make the body
  // invalid and the test would fail on syntax instead of on the rule under test.
  if (!node_keys.empty()) {
    out += ",";
    out += node_keys;
  }
  out += "}";
  if (!wrapper_keys.empty()) {
    out += ",";
    out += wrapper_keys;
  }
  // Closes the list entry, the list and the answer in that order. The node object was closed
  // before the wrapper keys were added, so those stay outside it.
  out += "}]}";
  return out;
}

std::string darkFiberProduct(std::string_view product_keys, std::string_view wrapper_keys = "") {
  // The same splicing as areaNodes, but a single product is an object directly under its key, not
  // an entry in a list, so paths and closing braces are one level shorter.
  std::string out = R"({"dark_fiber_product":{"dp_oid":1,"dp_otype":30)";
  if (!product_keys.empty()) {
    out += ",";
    out += product_keys;
  }
  out += "}";
  if (!wrapper_keys.empty()) {
    out += ",";
    out += wrapper_keys;
  }
  out += "}";
  return out;
}

// Each row is a complete body decoded as area nodes. The integer rows sit on the edges: 2147483648
// is one above the 32-bit maximum, -2147483648 is the lowest value that fits, and
// 9223372036854775808 is one above the 64-bit maximum.
TEST(DecodeTest, StrictnessTable) {
  struct Case {
    std::string name;
    std::string body;
    // Whether decoding must succeed. Rows that succeed leave error_part empty, because there is no
    // message to compare.
    bool ok;
    std::string error_part;  // a piece of the error text, when it fails
  } cases[] = {
      {"unknown keys at every level", areaNodes(R"("new_key":{"a":[1,{"b":null}]},"x":"y")", R"("extra":[[[]]])"), true,
       ""},
      {"unknown key at the top", R"({"area_nodes":[],"paging":{"next":null}})", true, ""},
      {"null in a string key", areaNodes(R"("obj_name":null)"), true, ""},
      {"null in an integer key", areaNodes(R"("dp_subtype":null)"), true, ""},
      {"null in a codelist key", areaNodes(R"("connection_state":null)"), true, ""},
      {"null codelist member", areaNodes(R"("dark_fiber":{"code":null,"value":null,"text":null,"label":null})"), true,
       ""},
      {"null list", R"({"area_nodes":null})", true, ""},
      {"missing list", R"({})", true, ""},
      {"null answer", "null", true, ""},
      {"null geometry", areaNodes("", R"("geometry_local":null)"), true, ""},
      {"null nearest nodes", areaNodes("", R"("nearest_a_nodes":null)"), true, ""},
      {"wrong kind in an unused string key", areaNodes(R"("dp_mod":5)"), false,
       "area_nodes[0].area_node.dp_mod: expected a string, got number 5"},
      {"wrong kind in an unused integer key", areaNodes(R"("copy_address_flag":"1")"), false,
       "area_nodes[0].area_node.copy_address_flag: expected a 32-bit integer, got string"},
      {"wrong kind in a never-read codelist member", areaNodes(R"("power":{"label":7})"), false,
       "area_nodes[0].area_node.power.label: expected a string, got number 7"},
      {"codelist given as text", areaNodes(R"("pole":"Y")"), false,
       "area_nodes[0].area_node.pole: expected an object, got string"},
      {"object where a list of any values is due", areaNodes("", R"("site_access_product":{})"), false,
       "area_nodes[0].site_access_product: expected an array, got object"},
      {"text in a reference", areaNodes("", R"("nearest_a_nodes":[{"dp_otype":"14","dp_oid":1}])"), false,
       "area_nodes[0].nearest_a_nodes[0].dp_otype: expected a 32-bit integer, got string"},
      {"list given as object", R"({"area_nodes":{"area_node":{}}})", false,
       "area_nodes: expected an array, got object"},
      {"answer given as list", "[]", false, "expected an object, got array"},
      {"fraction in an integer key", areaNodes(R"("dp_subtype":1.5)"), false,
       "expected a 32-bit integer, got number 1.5"},
      {"point-zero in an integer key", areaNodes(R"("dp_subtype":1.0)"), false, "got number 1"},
      {"exponent in an integer key", areaNodes(R"("dp_subtype":1e2)"), false, "got number 100"},
      {"32-bit overflow", areaNodes(R"("dp_subtype":2147483648)"), false,
       "expected a 32-bit integer, got number 2147483648"},
      {"32-bit low edge", areaNodes(R"("dp_subtype":-2147483648)"), true, ""},
      {"64-bit overflow", R"({"area_nodes":[{"area_node":{"dp_oid":9223372036854775808}}]})", false,
       "expected a 64-bit integer, got number 9223372036854775808"},
      {"integer in a floating key", areaNodes(R"("height":3)"), true, ""},  // not declared for area nodes anyway
      {"number out of double range",
       areaNodes("", R"("geometry_local":[{"shape":{"type":"Point","coordinates":[1e400,1]}}])"), false, "overflow"},
      {"string as geometry", areaNodes("", R"j("geometry_local":"POINT(1 2)")j"), false,
       "area_nodes[0].geometry_local: expected an array or object, got string"},
      {"number in a geometry list", areaNodes("", R"("geometry_local":[1])"), false,
       "expected an object, got number 1"},
      {"coordinates as object", areaNodes("", R"("geometry_local":{"shape":{"type":"Point","coordinates":{"x":1}}})"),
       false, "geometry_local.shape.coordinates: expected an array, got object"},
      {"meet-me pipe_and_duct as codelist is fine in meet-me only", areaNodes(R"("pipe_and_duct":{"value":"Y"})"),
       false, "area_node.pipe_and_duct: expected a 32-bit integer, got object"},
      {"truncated body", R"({"area_nodes":[{"area_node":{"dp_oid":1)", false, "unexpected end of input"},
      {"trailing garbage", R"({"area_nodes":[]} x)", false, "syntax error"},
      {"empty body", "", false, "unexpected end of input"},
      {"HTML instead of JSON", "<html><body>Maintenance</body></html>", false, "syntax error"},
      {"NUL byte after the answer", std::string(R"({"area_nodes":[]})") + std::string(1, '\0') + "junk", false, "NUL"},
      {"NUL byte inside a string", areaNodes(std::string("\"obj_name\":\"a") + std::string(1, '\0') + "b\""), false,
       "NUL"},
      {"deep nesting inside an unknown key", areaNodes("\"deep\":" + std::string(20000, '[') + std::string(20000, ']')),
       true, ""},
  };
  for (const auto& c : cases) {
    // Adds the row name to a failure report, since all rows share the same expectations in the
    // loop body.
    SCOPED_TRACE(c.name);
    auto got = decodeNodes<NodeKind::Area>(c.body);
    // The error is asked for only when there is no value. EXPECT rather than ASSERT lets the
    // remaining rows run after a mismatch.
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Message());
    if (!got && !c.error_part.empty()) {
      // A substring is enough, so a row can pin the full path, such as
      // area_nodes[0].area_node.dp_mod, or only the tail. Numbers appear as decoded, not as
      // written: 1.0 is reported as 1 and 1e2 as 100, yet both are refused because they were not
      // written as integers.
      EXPECT_NE(got.error().Message().find(c.error_part), std::string::npos) << got.error().Message();
    }
  }
}

TEST(DecodeTest, NullAndAbsentLeaveTheSameEmptyRecord) {
  // The baseline has only the three fixed keys. The second body adds nulls for strings, codelists,
  // an integer, and wrapper lists, so one comparison covers each of those kinds.
  auto absent = decodeNodes<NodeKind::Area>(areaNodes(""));
  auto null = decodeNodes<NodeKind::Area>(areaNodes(
      R"("obj_name":null,"street":null,"connection_state":null,"dark_fiber":null,"pipe_and_duct":null,"property_type":null)",
      R"("geometry_local":null,"nearest_a_nodes":null,"site_access_product":null)"));
  ASSERT_TRUE(absent) << absent.error().Message();
  ASSERT_TRUE(null) << null.error().Message();
  ASSERT_EQ(absent->size(), 1u);
  // Compares whole records, so a field that null sets differently from absence fails here even if
  // no line below names it.
  EXPECT_EQ(*absent, *null);
  // Equality alone would also hold if both records were wrong in the same way, so two defaults are
  // pinned: a missing state reads as the word unknown, a missing name as empty text.
  EXPECT_EQ((*absent)[0].ConnectionState, "unknown");
  EXPECT_EQ((*absent)[0].Name, "");
}

TEST(DecodeTest, ProductPricesAndFlagsTable) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    // Failing rows leave both amounts at zero. They are never compared, because the price checks
    // run only when there is a value.
    std::int64_t one_time = 0;
    double monthly = 0;
  } cases[] = {
      {"fractional connection price", darkFiberProduct(R"("price_connection":150.5)"), false},
      {"whole connection price", darkFiberProduct(R"("price_connection":150)"), true, 150, 0},
      {"connection price as text", darkFiberProduct(R"("price_connection":"150")"), false},
      {"product price zero falls back", darkFiberProduct(R"("product_price":0,"price_per_month":125.5)"), true, 0,
       125.5},
      {"product price wins", darkFiberProduct(R"("product_price":99,"price_per_month":125.5)"), true, 0, 99},
      {"negative zero is zero", darkFiberProduct(R"("product_price":-0.0,"price_per_month":7)"), true, 0, 7},
      {"both absent", darkFiberProduct(""), true, 0, 0},
      {"price per month as text", darkFiberProduct(R"("price_per_month":"125")"), false},
      {"unused wrapper flag of the wrong kind", darkFiberProduct("", R"("framework_product":"yes")"), false},
      {"unused wrapper flag null", darkFiberProduct("", R"("mandatory_fields_are_set":null)"), true, 0, 0},
      {"dark-fibre supplied as plain integer", darkFiberProduct(R"("supplied":1)"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeProduct<ProductKind::DarkFiber>(c.body);
    // ASSERT ends the whole test at the first mismatch, so later rows and the WDM checks after the
    // loop do not run.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Message());
    if (got) {
      // Pricing must be present even when the answer has no price at all, as in the row where both
      // are absent. It is checked before being dereferenced.
      ASSERT_TRUE(got->Pricing);
      EXPECT_EQ(got->Pricing->OneTime, c.one_time);
      EXPECT_EQ(got->Pricing->Monthly, c.monthly);
      // No row supplies an installation price, and the currency is expected to be SEK even though
      // no body mentions one.
      EXPECT_EQ(got->Pricing->Installation, 0);
      EXPECT_EQ(got->Pricing->Currency, "SEK");
    }
  }
  // Active WDM's flags are plain integers; a codelist entry there fails.
  EXPECT_FALSE(decodeProduct<ProductKind::ActiveWDM>(R"({"active_wdm_product":{"supplied":{"value":1}}})"));
  // The mirror image of dark fibre, where a plain integer in supplied fails. Only 1 counts as yes
  // here: supplied 1 gives true, direct_order_product 2 gives false. The body has no key for
  // availability, yet Available is expected to be true along with Supplied.
  auto wdm = decodeProduct<ProductKind::ActiveWDM>(R"({"active_wdm_product":{"supplied":1,"direct_order_product":2}})");
  ASSERT_TRUE(wdm) << wdm.error().Message();
  EXPECT_TRUE(wdm->Supplied);
  EXPECT_TRUE(wdm->Available);
  EXPECT_FALSE(wdm->DirectOrder);
}

// Local geometry is tried before regional, and only the first entry of a list is looked at. When
// that entry has no shape, the second local entry is not tried: the row with [1,2] in second place
// expects the regional [5,6].
TEST(DecodeTest, GeometryForms) {
  struct Case {
    std::string name;
    // Empty text leaves the key out of the body, while the text null writes the key with a null
    // value. The rows need both, so the two must stay distinct.
    std::string geometry_local;
    std::string geometry_regional;
    std::string want;  // GeometryJSON
  } cases[] = {
      {"array", R"([{"dp_ctype":1,"shape":{"type":"Polygon","coordinates":[[[1,2],[3,4.5]]]}}])", "",
       R"({"type":"Polygon","coordinates":[[[1,2],[3,4.5]]]})"},
      {"single object", R"({"shape":{"type":"Point","coordinates":[674032.5,6580822]}})", "",
       R"({"type":"Point","coordinates":[674032.5,6580822]})"},
      {"null local, regional used", "null", R"([{"shape":{"type":"Point","coordinates":[5,6]}}])",
       R"({"type":"Point","coordinates":[5,6]})"},
      {"empty local, regional used", "[]", R"({"shape":{"type":"Point","coordinates":[5,6]}})",
       R"({"type":"Point","coordinates":[5,6]})"},
      {"first local without shape falls through", R"([{"dp_ctype":1},{"shape":{"type":"Point","coordinates":[1,2]}}])",
       R"([{"shape":{"type":"Point","coordinates":[5,6]}}])", R"({"type":"Point","coordinates":[5,6]})"},
      {"null shape", R"([{"shape":null}])", "", ""},
      {"no geometry", "", "", ""},
      {"numbers written as decoded", R"({"shape":{"type":"Point","coordinates":[1.0,1e2,1E-7,-0.5,2.5e21]}})", "",
       R"({"type":"Point","coordinates":[1,100,1e-7,-0.5,2.5e+21]})"},
      {"strings and nesting re-encoded", R"({"shape":{"type":"X<y>","coordinates":[{"k":"a<b"},[true,null],[]]}})", "",
       R"({"type":"X\u003cy\u003e","coordinates":[{"k":"a\u003cb"},[true,null],[]]})"},
      {"coordinates null", R"({"shape":{"type":"Point","coordinates":null}})", "",
       R"({"type":"Point","coordinates":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wrapper;
    if (!c.geometry_local.empty()) wrapper += R"("geometry_local":)" + c.geometry_local;
    if (!c.geometry_regional.empty()) {
      // The separator is needed only when the local key was written first. A row with regional
      // geometry alone would otherwise start with a stray comma.
      if (!wrapper.empty()) wrapper += ",";
      wrapper += R"("geometry_regional":)" + c.geometry_regional;
    }
    std::string body = R"({"dark_fiber_areas":[{"dark_fiber_area":{"dp_oid":1,"dp_otype":12})";
    // The area object always comes before the wrapper keys, so here the comma depends only on
    // there being any.
    if (!wrapper.empty()) body += "," + wrapper;
    body += "}]}";
    auto got = decodeAreas<AreaKind::DarkFiber>(body);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].GeometryJSON.text, c.want);
  }
}

// A position needs the type spelled exactly Point and at least two numeric coordinates. A third
// one is ignored, as in [674032,6580822,12]. Anything else leaves 0, 0 and does not fail the
// answer, so zero also stands for no position.
TEST(DecodeTest, PointPositionTable) {
  struct Case {
    std::string name;
    std::string geometry_local;
    double easting;
    double northing;
  } cases[] = {
      {"point", R"([{"shape":{"type":"Point","coordinates":[12.5,34.5]}}])", 12.5, 34.5},
      {"single object", R"({"shape":{"type":"Point","coordinates":[674032,6580822,12]}})", 674032, 6580822},
      {"integers", R"([{"shape":{"type":"Point","coordinates":[1,2]}}])", 1, 2},
      {"polygon", R"([{"shape":{"type":"Polygon","coordinates":[1,2]}}])", 0, 0},
      {"lower-case type", R"([{"shape":{"type":"point","coordinates":[1,2]}}])", 0, 0},
      {"one coordinate", R"([{"shape":{"type":"Point","coordinates":[1]}}])", 0, 0},
      {"string coordinates", R"([{"shape":{"type":"Point","coordinates":["1","2"]}}])", 0, 0},
      {"nested first coordinate", R"([{"shape":{"type":"Point","coordinates":[[1,2],3]}}])", 0, 0},
      {"first geometry without shape", R"([{},{"shape":{"type":"Point","coordinates":[1,2]}}])", 0, 0},
      {"empty list", "[]", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The node object is empty and the geometry sits beside it, because geometry belongs to the
    // wrapper. An empty node must still give one record.
    auto got = decodeNodes<NodeKind::Connection>(R"({"connection_nodes":[{"connection_node":{},"geometry_local":)" +
                                                 c.geometry_local + "}]}");
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    // Exact comparison of doubles is fine here: these values all have an exact binary form, and
    // nothing is calculated from them.
    EXPECT_EQ((*got)[0].Easting, c.easting);
    EXPECT_EQ((*got)[0].Northing, c.northing);
  }
}

TEST(DecodeTest, InvalidUTF8BecomesReplacementCharacter) {
  // A lone continuation byte, a truncated sequence and an overlong form, in a
  // name, an address and an unknown key.
  const std::string body = areaNodes(
      "\"obj_name\":\"Br\x80gge\",\"street\":\"G\xC3\",\"locality\":\"\xC0\xAF\","
      "\"n\xFFy\":\"\xFE\"");
  auto got = decodeNodes<NodeKind::Area>(body);
  // Damaged bytes must not fail the answer, not even those inside the key and value of the unknown
  // member, which is skipped.
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "Br\uFFFDgge");
  // The cut sequence is followed directly by the closing quote. The repair must replace only the
  // lead byte and leave the quote alone, or the string would run on into the next key.
  EXPECT_EQ((*got)[0].Address->Street, "G\uFFFD");
  // The overlong form is two bytes and gives two replacement characters, one for each byte.
  EXPECT_EQ((*got)[0].Address->City, "\uFFFD\uFFFD");
  // Valid UTF-8 passes untouched.
  auto valid = decodeNodes<NodeKind::Area>(areaNodes(R"("obj_name":"Umeå 😀")"));
  ASSERT_TRUE(valid);
  EXPECT_EQ((*valid)[0].Name, "Umeå 😀");
}

TEST(DecodeTest, OddTextTable) {
  for (const auto& c : testsupport::OddTexts()) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each row, so the count below covers this row's answer alone. Its
    // destructor detaches it from the logger before the next row starts.
    LogCapture logs;
    // The row's text is spliced between quotes as it stands, so it must already be valid inside a
    // JSON string, with any escapes written out.
    const std::string body =
        R"({"companies":[{"company":{"dp_oid":1,"dp_otype":1,"org_unit_id":5,"org_name":")" + c.json + R"("}}]})";
    auto got = decodeOrganizations(body);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Name, c.supplier);
    EXPECT_EQ((*got)[0].Name.find('\0'), std::string::npos);
    // A row whose read and supplier texts differ expects exactly one warning, and any other row
    // expects none, so ordinary odd text must stay silent.
    EXPECT_EQ(logs.With("CESAR2 answer held NUL characters, read as U+FFFD").size(), c.read != c.supplier ? 1u : 0u);
  }
}

TEST(DecodeTest, NULValuesAreCountedOncePerAnswer) {
  LogCapture logs;
  // Two names and a street hold NUL (one of them twice); a skipped key's does not count.
  const std::string body =
      R"({"area_nodes":[)"
      R"({"area_node":{"dp_oid":1,"dp_otype":20,"org_unit_id":57,"obj_name":"a\u0000\u0000"}},)"
      R"({"area_node":{"dp_oid":2,"dp_otype":20,"org_unit_id":57,"obj_name":"b\u0000","street":"\u0000s"},)"
      R"("unknown":"\u0000"}]})";
  auto got = decodeNodes<NodeKind::Area>(body);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  // Each NUL becomes its own U+FFFD, so two in a row give two and the text keeps its length in
  // characters.
  EXPECT_EQ((*got)[0].Name, "a\uFFFD\uFFFD");
  EXPECT_EQ((*got)[1].Name, "b\uFFFD");
  EXPECT_EQ((*got)[1].Address->Street, "\uFFFDs");
  const auto lines = logs.With("CESAR2 answer held NUL characters, read as U+FFFD");
  // One line for the whole answer, however many nodes are affected. The size is checked before
  // lines[0] is read.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  // Values are counted, not characters: the first name with its two NULs counts once, the second
  // name once and the street once, which makes 3.
  EXPECT_EQ(lines[0]["values"], 3);
  EXPECT_EQ(lines[0]["first_path"], "area_nodes[0].area_node.obj_name");
}

TEST(DecodeTest, AnswerOrderKeptAndListSizedOnce) {
  std::string body = R"({"area_nodes":[)";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) body += ",";
    // The numbers run down from 1000 to 951, so sorting by number would show as a changed order.
    // The name deliberately equals the wrapper key, to tempt a count that looks at text alone.
    body += R"({"area_node":{"dp_oid":)" + std::to_string(1000 - i) + R"(,"dp_otype":20,"obj_name":"area_node"}})";
  }
  body += "]}";
  auto got = decodeNodes<NodeKind::Area>(body);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // BackendID joins dp_otype and dp_oid with a hyphen, so the first entry is 20-1000 and the
    // last 20-951.
    EXPECT_EQ((*got)[static_cast<std::size_t>(i)].BackendID, "20-" + std::to_string(1000 - i));
  }
  EXPECT_EQ(countKey(body, "area_node"), 50u);  // keys only, not the values that look like them
  // Two is expected although the object holds three members named a, one of them with a space
  // before its colon, so the result cannot be relied on as an exact member count.
  EXPECT_EQ(countKey(R"({"a" :1,"a":{"a":2},"x":"\"a\":"})", "a"), 2u);
}

}  // namespace
}  // namespace korvane::cesar2
