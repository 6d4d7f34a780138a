// The exact bytes of the published client records: keys in member order, the
// members marked "omitted" left out when empty, embedded JSON compacted (null when
// it is not valid JSON), and lists written whole as [] when empty.
#include "pkg/korvaneclient/json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::korvaneclient {
namespace {

// Gives the text for any record that has a WriteJSON overload, lists included. Each call has its
// own writer, so nothing carries over between checks.
template <typename T>
std::string jsonOf(const T& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

// Fills the members that may be left out, so the expected text fixes the place of each key. The
// second nearest node has an empty name to show that its key is dropped, and the properties
// contain spaces to show that they are compacted.
Node fullNode() {
  return Node{.ID = "n1",
              .Backend = "cesar2",
              .Provider = "46",
              .Type = "connection",
              .Name = "Nod",
              .Address = Address{.Street = "Gata",
                                 .Number = "1",
                                 .Entrance = "B",
                                 .PostalCode = "22100",
                                 .City = "LUND",
                                 .County = "Skåne",
                                 .Country = "SE",
                                 .Latitude = 55.7,
                                 .Longitude = 13.25},
              .Northing = 6176000.5,
              .Easting = 387000,
              .ConnectionState = "onnet",
              .Services = NodeServices{.DarkFiber = true, .WDM = true, .Pole = true},
              .PropertyDesignation = "LUND 1:2",
              .PropertyType = "villa",
              .ClosestParentNode = "p",
              .NearestANodes = {{2917, 42, "A"}, {2917, 43, ""}},
              .Properties = {R"({ "a" : [1, 2] })"}};
}

TEST(ClientRecordsJSON, Nodes) {
  struct Case {
    const char* name;
    Node node;
    // Compared as raw text and not as parsed JSON, because parsing would hide a change in key
    // order, in spacing or in which empty members are written.
    std::string want;
  } cases[] = {
      {"bare", Node{.ID = "n0", .Backend = "cesar2", .Type = "area"},
       R"({"id":"n0","backend":"cesar2","type":"area","name":""})"},
      {"full", fullNode(),
       R"({"id":"n1","backend":"cesar2","provider":"46","type":"connection","name":"Nod",)"
       R"("address":{"street":"Gata","number":"1","entrance":"B","postal_code":"22100","city":"LUND",)"
       R"("county":"Skåne","country":"SE","latitude":55.7,"longitude":13.25},"northing":6176000.5,)"
       R"("easting":387000,"connection_state":"onnet","services":{"dark_fiber":true,"ethernet":false,)"
       R"("wdm":true,"site_access":false,"power":false,"redundancy":false,"pipe_and_duct":false,"pole":true},)"
       R"("property_designation":"LUND 1:2","property_type":"villa","closest_parent_node":"p",)"
       R"("nearest_a_nodes":[{"dp_otype":2917,"dp_oid":42,"name":"A"},{"dp_otype":2917,"dp_oid":43}],)"
       R"("properties":{"a":[1,2]}})"},
      {"an address with only the always-written members and broken properties",
       Node{.ID = "n2",
            .Backend = "cesar2",
            .Type = "asset",
            .Name = "x",
            .Address = Address{},
            .Properties = {"{not json"}},
       R"({"id":"n2","backend":"cesar2","type":"asset","name":"x",)"
       R"("address":{"street":"","number":"","city":""},"properties":null})"},
  };
  // The bare node shows that an empty name is still written, while an empty provider is not. In
  // the full node the service flags appear even when false, and the easting 387000 has no decimal
  // point. In the last one a present but empty address still gives its street, number and city,
  // and the broken properties become null instead of spoiling the whole record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonOf(c.node), c.want);
  }
}

TEST(ClientRecordsJSON, AreasAndConnectionPoints) {
  // With only four members set, the zones, the linked nodes, both geometries and the properties
  // all leave no key behind.
  EXPECT_EQ(jsonOf(Area{.ID = "a0", .Backend = "cesar2", .Type = "sales", .Name = "S"}),
            R"({"id":"a0","backend":"cesar2","type":"sales","name":"S"})");
  // A geometry of "[]" and properties of "{}" are valid JSON text and so are written as they
  // stand; only a member that was never set is left out. The spaces in the point geometry
  // disappear, and the linked area node with no name loses its name key, as in a node's own list.
  EXPECT_EQ(jsonOf(Area{.ID = "a1",
                        .Backend = "cesar2",
                        .Provider = "46",
                        .Type = "dark_fiber",
                        .Name = "DF",
                        .PricingZone = "1",
                        .MonthlyZone = "2",
                        .LinkedMeetmeNodes = {{1, 2, "m"}},
                        .LinkedAreaNodes = {{3, 4, ""}},
                        .Geometry = {R"({"type": "Point", "coordinates": [13.2, 55.7]})"},
                        .Geometry3D = {"[]"},
                        .Properties = {"{}"}}),
            R"({"id":"a1","backend":"cesar2","provider":"46","type":"dark_fiber","name":"DF","pricing_zone":"1",)"
            R"("monthly_zone":"2","linked_meetme_nodes":[{"dp_otype":1,"dp_oid":2,"name":"m"}],)"
            R"("linked_area_nodes":[{"dp_otype":3,"dp_oid":4}],)"
            R"("geometry":{"type":"Point","coordinates":[13.2,55.7]},"geometry_3d":[],"properties":{}})");

  // The two supplier members are written even when empty, while the nearest node and the distance
  // need a value. A client can therefore rely on the supplier keys being there.
  EXPECT_EQ(jsonOf(ConnectionPoint{.Status = "unknown"}),
            R"({"status":"unknown","supplier_id":"","supplier_name":""})");
  // The nested node follows the same rules as one written on its own: its empty name stays and its
  // unset members are gone.
  EXPECT_EQ(jsonOf(ConnectionPoint{.Status = "onnet",
                                   .NearestNode = Node{.ID = "n0", .Backend = "cesar2", .Type = "area"},
                                   .DistanceM = 12.5,
                                   .SupplierID = "46",
                                   .SupplierName = "Lev"}),
            R"({"status":"onnet","nearest_node":{"id":"n0","backend":"cesar2","type":"area","name":""},)"
            R"("distance_meters":12.5,"supplier_id":"46","supplier_name":"Lev"})");

  // A list written on its own is [] when empty.
  EXPECT_EQ(jsonOf(std::vector<NodeRef>{}), "[]");
  // Negative numbers pass through with their sign, so the two ids are not treated as unsigned.
  EXPECT_EQ(jsonOf(std::vector<NodeRef>{{-1, -2, "x"}}), R"([{"dp_otype":-1,"dp_oid":-2,"name":"x"}])");
}

}  // namespace
}  // namespace korvane::korvaneclient
