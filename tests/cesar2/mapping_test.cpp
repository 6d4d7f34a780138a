// The stored sample answers mapped into domain records: organisations, the four
// area kinds, the four node kinds and the three product families.
#include <gtest/gtest.h>

#include "internal/backend/cesar2/decode.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::cesar2 {
namespace {

using testsupport::ReadTestData;

// The expected values in this file mirror the contents of the stored samples, so a change to a
// sample needs the matching change in the test that reads it.
std::string sample(const std::string& name) { return ReadTestData("cesar2/testdata/" + name); }

TEST(MappingTest, Organizations) {
  auto got = decodeOrganizations(sample("org.json"));
  ASSERT_TRUE(got) << got.error().Message();
  // Checked with ASSERT because the references below index into the vector, and reading past its
  // end would be undefined. They also point into got, so it has to stay alive and unmoved while
  // they are used.
  ASSERT_EQ(got->size(), 2u);
  const auto& a = (*got)[0];
  EXPECT_EQ(a.Backend, "cesar2");
  // The decoder leaves ID empty and fills only BackendID. The same is expected of nodes and
  // products below.
  EXPECT_EQ(a.ID, "");
  // A bare number, not the type-and-number pair that areas, nodes and products use. It is the same
  // 57 their Supplier carries, which is how they refer to this record. The 9001 and 1 checked
  // below stay in separate fields.
  EXPECT_EQ(a.BackendID, "57");
  EXPECT_EQ(a.Name, "Stadsnät Norr AB");
  EXPECT_EQ(a.Alias, "SNN");
  EXPECT_EQ(a.OrgNo, "556677-8899");
  EXPECT_EQ(a.DpOid, 9001);
  EXPECT_EQ(a.DpOtype, 1);
  EXPECT_TRUE(a.IsSupplier);
  EXPECT_FALSE(a.IsCustomer);
  EXPECT_TRUE(a.IsNationalOperator);
  EXPECT_EQ(a.CompanyType, "Kommunalt stadsnät");
  EXPECT_EQ(a.Email, "info@stadsnat.example");
  EXPECT_EQ(a.Phone, "060-123456");
  EXPECT_EQ(a.Web, "https://stadsnat.example");
  // The address may be missing altogether, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(a.VisitingAddress);
  // Fields left out of the initialiser are empty, so this also demands that no country was filled
  // in, unlike the billing address below.
  EXPECT_EQ(*a.VisitingAddress, (models::Address{.Street = "Storgatan 1", .PostalCode = "85230", .City = "Sundsvall"}));
  ASSERT_TRUE(a.BillingAddress);
  EXPECT_EQ(*a.BillingAddress,
            (models::Address{.Street = "Box 12", .PostalCode = "85102", .City = "Sundsvall", .Country = "Sverige"}));
  EXPECT_FALSE(a.PostalAddress) << "a post number alone makes no address";

  const auto& b = (*got)[1];
  EXPECT_EQ(b.BackendID, "102");
  EXPECT_FALSE(b.IsSupplier) << "a string value decides at once, code and text are not read";
  EXPECT_TRUE(b.IsCustomer);
  EXPECT_FALSE(b.IsNationalOperator) << "lower-case text is never true";
  ASSERT_TRUE(b.VisitingAddress);
  // A city on its own is enough to make an address, in contrast to the lone post number of the
  // first company.
  EXPECT_EQ(*b.VisitingAddress, (models::Address{.City = "Malmö"}));
  EXPECT_FALSE(b.BillingAddress);
}

TEST(MappingTest, DarkFiberAreas) {
  auto got = decodeAreas<AreaKind::DarkFiber>(sample("dark_fiber_areas.json"));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  const auto& a = (*got)[0];
  EXPECT_EQ(a.Backend, "cesar2");
  // Built from dp_otype 12 and dp_oid 345, joined by a hyphen.
  EXPECT_EQ(a.BackendID, "12-345");
  EXPECT_EQ(a.Type, "dark_fiber");
  EXPECT_EQ(a.Name, "Centrum");
  // The supplier is only a reference. Comparing the whole record requires its name and other
  // fields to be empty, so a lookup in the organisations is still needed to get them.
  EXPECT_EQ(a.Supplier, (models::Organization{.BackendID = "57"}));
  EXPECT_EQ(a.DpOid, 345);
  EXPECT_EQ(a.DpOtype, 12);
  EXPECT_EQ(a.DpSubtype, 2);
  // Each reference gives the type number, then the object number, with the last field empty.
  // Comparing vectors pins the order as well as the content.
  EXPECT_EQ(a.LinkedAreaNodes, (std::vector<models::NodeRef>{{20, 1, ""}, {20, 2, ""}}));
  EXPECT_EQ(a.LinkedMeetmeNodes, (std::vector<models::NodeRef>{{21, 7, ""}}));
  EXPECT_EQ(a.DarkFiberProductsMono, (std::vector<models::NodeRef>{{30, 100, ""}}));
  EXPECT_TRUE(a.DarkFiberProductsPair.empty());
  EXPECT_TRUE(a.EthernetProductsLight.empty()) << "not a dark-fibre key";
  EXPECT_EQ(
      a.GeometryJSON.text,
      R"({"type":"Polygon","coordinates":[[[674032.5,6580822],[674100,6580822],[674100,6580900.25],[674032.5,6580822]]]})");
  // Very small and very large coordinates keep the short exponent form, and the deeper nesting of
  // a multipolygon passes through unchanged.
  EXPECT_EQ((*got)[1].GeometryJSON.text, R"({"type":"MultiPolygon","coordinates":[[[[1e-7,2.5e+21],[3,4]]]]})");
  // An area without geometry stays in the list with empty text and is not dropped.
  EXPECT_TRUE((*got)[2].GeometryJSON.empty());
}

TEST(MappingTest, OtherAreaKinds) {
  auto sales = decodeAreas<AreaKind::Sales>(sample("sales_areas.json"));
  ASSERT_TRUE(sales) << sales.error().Message();
  ASSERT_EQ(sales->size(), 1u);
  EXPECT_EQ((*sales)[0].Type, "sales");
  EXPECT_EQ((*sales)[0].BackendID, "13-1");
  // The geometry of a sales area is re-encoded to the same compact text as for dark-fibre areas.
  EXPECT_EQ((*sales)[0].GeometryJSON.text, R"({"type":"Point","coordinates":[5,6]})");
  EXPECT_TRUE((*sales)[0].LinkedAreaNodes.empty());

  auto eth = decodeAreas<AreaKind::Ethernet>(sample("ethernet_areas.json"));
  ASSERT_TRUE(eth) << eth.error().Message();
  ASSERT_EQ(eth->size(), 1u);
  EXPECT_EQ((*eth)[0].Type, "ethernet");
  EXPECT_EQ((*eth)[0].LinkedAreaNodes, (std::vector<models::NodeRef>{{20, 5, ""}}));
  // The four product lists hold the object numbers 1 to 4 in turn, so two lists mapped to each
  // other's fields would show up at once.
  EXPECT_EQ((*eth)[0].EthernetProductsLight, (std::vector<models::NodeRef>{{40, 1, ""}}));
  EXPECT_EQ((*eth)[0].EthernetProductsMedium, (std::vector<models::NodeRef>{{40, 2, ""}}));
  EXPECT_EQ((*eth)[0].EthernetProductsPremium, (std::vector<models::NodeRef>{{40, 3, ""}}));
  EXPECT_EQ((*eth)[0].EthernetProductsAccessMEF, (std::vector<models::NodeRef>{{40, 4, ""}}));
  EXPECT_TRUE((*eth)[0].GeometryJSON.empty());

  auto wdm = decodeAreas<AreaKind::ActiveWDM>(sample("active_wdm_areas.json"));
  ASSERT_TRUE(wdm) << wdm.error().Message();
  ASSERT_EQ(wdm->size(), 1u);
  // The type text is wdm, shorter than the active_wdm used in the answer's keys. The WDM product
  // below gets the same text.
  EXPECT_EQ((*wdm)[0].Type, "wdm");
  EXPECT_EQ((*wdm)[0].LinkedMeetmeNodes, (std::vector<models::NodeRef>{{21, 8, ""}}));
  EXPECT_EQ((*wdm)[0].ActiveWDMProducts, (std::vector<models::NodeRef>{{50, 9, ""}}));

  // remark is declared for ethernet and WDM areas: a wrong kind there fails.
  EXPECT_FALSE(decodeAreas<AreaKind::Ethernet>(R"({"ethernet_areas":[{"ethernet_area":{"remark":1}}]})"));
  // The same wrong kind passes here because sales areas do not declare remark, and an undeclared
  // key is skipped whatever it holds. Declaring it for them would turn this into a failure.
  EXPECT_TRUE(decodeAreas<AreaKind::Sales>(R"({"sales_areas":[{"sales_area":{"remark":1}}]})"));
}

TEST(MappingTest, AreaNodes) {
  auto got = decodeNodes<NodeKind::Area>(sample("area_nodes.json"));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  const auto& n = (*got)[0];
  EXPECT_EQ(n.Backend, "cesar2");
  EXPECT_EQ(n.ID, "");
  // Type 20 and object 100000001. Nodes take their identity from the same pair of numbers as
  // areas.
  EXPECT_EQ(n.BackendID, "20-100000001");
  EXPECT_EQ(n.Type, "area");
  EXPECT_EQ(n.Name, "Storgatan 12");
  EXPECT_EQ(n.Supplier, (models::Organization{.BackendID = "57"}));
  EXPECT_EQ(n.DpSubtype, 1);
  EXPECT_EQ(n.ObjID, "AN-1");
  ASSERT_TRUE(n.Address);
  EXPECT_EQ(*n.Address, (models::Address{.Street = "Storgatan 12",
                                         .PostalCode = "85230",
                                         .City = "Sundsvall",
                                         .County = "Västernorrlands län",
                                         .Country = "Sverige"}));
  EXPECT_EQ(n.PropertyDesignation, "Sundsvall Stenstaden 1:23");
  EXPECT_EQ(n.PropertyType, "Flerbostadshus");
  EXPECT_EQ(n.Remark, "Nyckel hos vaktmästaren");
  EXPECT_EQ(n.ConnectionState, "nearnet");
  EXPECT_EQ(n.ClosestParentNode, "NOD-7");
  ASSERT_TRUE(n.Services);
  // Comparing the whole struct checks the false WDM flag together with the seven true ones, so a
  // flag that is simply set for every node would fail.
  EXPECT_EQ(*n.Services, (models::NodeServices{.DarkFiber = true,
                                               .Ethernet = true,
                                               .WDM = false,
                                               .SiteAccess = true,
                                               .Power = true,
                                               .Redundancy = true,
                                               .PipeAndDuct = true,
                                               .Pole = true}));
  // Both coordinates end in a binary fraction, a half and a quarter, so comparing doubles for
  // equality is exact.
  EXPECT_EQ(n.Easting, 674032.5);
  EXPECT_EQ(n.Northing, 6580822.25);
  EXPECT_EQ(n.NearestANodes, (std::vector<models::NodeRef>{{14, 200, ""}, {14, 201, ""}}));

  // The second node has little beyond a state and a position. It shows what the other fields hold
  // when there is nothing to fill them with.
  const auto& bare = (*got)[1];
  EXPECT_EQ(bare.ConnectionState, "offnet");
  ASSERT_TRUE(bare.Address) << "every node has an address, even an empty one";
  EXPECT_EQ(*bare.Address, models::Address{});
  ASSERT_TRUE(bare.Services);
  // With no service information every flag must be false, and the struct itself must still be
  // present so that callers can read it.
  EXPECT_EQ(*bare.Services, models::NodeServices{});
  EXPECT_EQ(bare.Easting, 12.5);
  EXPECT_EQ(bare.Northing, 34.5);
  EXPECT_TRUE(bare.NearestANodes.empty());
}

TEST(MappingTest, ConnectionAssetAndMeetmeNodes) {
  auto conn = decodeNodes<NodeKind::Connection>(sample("connection_nodes.json"));
  ASSERT_TRUE(conn) << conn.error().Message();
  ASSERT_EQ(conn->size(), 1u);
  const auto& c = (*conn)[0];
  EXPECT_EQ(c.Type, "connection");
  EXPECT_EQ(c.ConnectionState, "onnet");
  EXPECT_TRUE(c.Services->DarkFiber);
  EXPECT_TRUE(c.Services->Redundancy);
  EXPECT_FALSE(c.Services->PipeAndDuct) << "connection nodes never report pipe and duct";
  EXPECT_FALSE(c.Services->Pole) << "connection nodes never report poles";
  EXPECT_EQ(c.Easting, 0) << "a polygon gives no position";
  EXPECT_EQ(c.NearestANodes, (std::vector<models::NodeRef>{{14, 3, ""}}));
  // The key is never reported for connection nodes, yet it is still declared as an integer there,
  // so an object in it fails the whole answer.
  EXPECT_FALSE(
      decodeNodes<NodeKind::Connection>(R"({"connection_nodes":[{"connection_node":{"pipe_and_duct":{"value":1}}}]})"));

  auto asset = decodeNodes<NodeKind::Asset>(sample("asset_nodes.json"));
  ASSERT_TRUE(asset) << asset.error().Message();
  ASSERT_EQ(asset->size(), 1u);
  const auto& a = (*asset)[0];
  EXPECT_EQ(a.Type, "asset");
  EXPECT_EQ(a.ObjID, "AS-6");
  EXPECT_EQ(a.ConnectionState, "unknown") << "a string value is not a state";
  EXPECT_FALSE(a.Services->PipeAndDuct);
  EXPECT_TRUE(a.Services->Pole);
  EXPECT_EQ(a.Easting, 0) << "string coordinates give no position";
  EXPECT_TRUE(a.NearestANodes.empty()) << "asset nodes have no nearest nodes";
  // A plain 3 is enough to set this flag, so the test is not for exactly 1, unlike the supplied
  // flag of WDM products, where 2 reads as false.
  auto asset_pipes = decodeNodes<NodeKind::Asset>(R"({"asset_nodes":[{"asset_node":{"pipe_and_duct":3}}]})");
  ASSERT_TRUE(asset_pipes);
  EXPECT_TRUE((*asset_pipes)[0].Services->PipeAndDuct);
  // Asset nodes declare height, so text in it fails the answer, even though no expectation here
  // reads a height back.
  EXPECT_FALSE(decodeNodes<NodeKind::Asset>(R"({"asset_nodes":[{"asset_node":{"height":"2 m"}}]})"));

  auto meetme = decodeNodes<NodeKind::Meetme>(sample("meetme_nodes.json"));
  ASSERT_TRUE(meetme) << meetme.error().Message();
  ASSERT_EQ(meetme->size(), 1u);
  const auto& m = (*meetme)[0];
  EXPECT_EQ(m.Type, "meetme");
  EXPECT_EQ(m.BackendID, "21-7");
  // Meet-me nodes differ from the other kinds in several fields: state, object id, property type
  // and closest parent all stay empty, while designation and address are filled as usual.
  EXPECT_EQ(m.ConnectionState, "") << "meet-me nodes have no state, which is not unknown";
  EXPECT_EQ(m.ObjID, "");
  EXPECT_EQ(m.PropertyType, "");
  EXPECT_EQ(m.ClosestParentNode, "");
  EXPECT_EQ(m.PropertyDesignation, "Sundsvall Hamnen 2:1");
  EXPECT_EQ(m.Address->Street, "Hamngatan 2");
  EXPECT_FALSE(m.Services->Redundancy) << "even though CESAR2 sent one";
  EXPECT_TRUE(m.Services->PipeAndDuct);
  EXPECT_FALSE(m.Services->Pole);
  // The five flags are joined in one expectation, so a failure here does not tell which of them
  // was false.
  EXPECT_TRUE(m.Services->DarkFiber && m.Services->Ethernet && m.Services->WDM && m.Services->SiteAccess &&
              m.Services->Power);
  EXPECT_EQ(m.Easting, 0) << "one coordinate gives no position";
  EXPECT_EQ(m.NearestANodes, (std::vector<models::NodeRef>{{14, 4, ""}}));
  // The wrapper key has two underscores; the one-underscore spelling is unknown.
  auto wrong_key = decodeNodes<NodeKind::Meetme>(R"({"meetme_nodes":[{"meetme_node":{"dp_oid":1,"dp_otype":2}}]})");
  ASSERT_TRUE(wrong_key);
  // An entry whose wrapper key is not recognised still gives a record. Both numbers keep their
  // zero default, hence 0-0, and no error points to the misspelling.
  EXPECT_EQ((*wrong_key)[0].BackendID, "0-0");
}

TEST(MappingTest, Products) {
  auto df = decodeProduct<ProductKind::DarkFiber>(sample("dark_fiber_product.json"));
  ASSERT_TRUE(df) << df.error().Message();
  EXPECT_EQ(df->Backend, "cesar2");
  EXPECT_EQ(df->ID, "");
  EXPECT_EQ(df->BackendID, "30-777");
  EXPECT_EQ(df->Type, "dark_fiber");
  EXPECT_EQ(df->Name, "Svartfiber par");
  EXPECT_EQ(df->ProductID, "DF-777");
  EXPECT_EQ(df->DpMod, "2024-04-04");
  EXPECT_EQ(df->DpSubtype, 1);
  EXPECT_EQ(df->Supplier, (models::Organization{.BackendID = "57"}));
  // Compares all four parts at once, with a whole one-time amount and a fractional monthly one, so
  // mixing up the two prices would fail.
  EXPECT_EQ(df->Pricing, (models::Pricing{.OneTime = 15000, .Monthly = 125.5, .Installation = 0, .Currency = "SEK"}));
  EXPECT_EQ(df->ContractMonths, 36);
  EXPECT_EQ(df->DeliveryDays, 20);
  EXPECT_TRUE(df->DirectOrder);
  EXPECT_TRUE(df->Supplied);
  // Available agrees with Supplied in each of the three families checked here: both true for this
  // product, both false for the ethernet and WDM ones.
  EXPECT_TRUE(df->Available);
  EXPECT_EQ(df->ConnectionState, "Anslutningsbar");
  EXPECT_EQ(df->Conditions, "Enligt avtal");
  EXPECT_EQ(df->ServiceLevel, "Guld");
  EXPECT_EQ(df->FiberPolish, "APC");
  EXPECT_EQ(df->FiberPurpose, "Access");
  // The two fibre flags have opposite values in the sample, so reading one key into the other
  // field would be noticed.
  EXPECT_TRUE(df->FiberRedundant);
  EXPECT_FALSE(df->FiberOTDR);
  // All families share one record type. Fields that belong to another family must stay empty and
  // not pick up values from this one.
  EXPECT_EQ(df->EthernetBandwidthA, "");
  EXPECT_EQ(df->WDMCapacity, "");

  // Products at a node come as a list, while decodeProduct above returns a single record. The
  // field mapping is expected to be the same.
  auto eth = decodeProductsAtNode<ProductKind::Ethernet>(sample("ethernet_products_at_node.json"));
  ASSERT_TRUE(eth) << eth.error().Message();
  ASSERT_EQ(eth->size(), 2u);
  const auto& e = (*eth)[0];
  EXPECT_EQ(e.Type, "ethernet");
  EXPECT_EQ(e.Pricing->Monthly, 99);
  EXPECT_EQ(e.ContractMonths, 24);
  EXPECT_EQ(e.DeliveryDays, 14);
  EXPECT_TRUE(e.DirectOrder);
  EXPECT_FALSE(e.Supplied);
  EXPECT_FALSE(e.Available);
  EXPECT_EQ(e.ConnectionState, "Leverantörens egen text");
  // The A and B ends hold different values for both bandwidth and contact, so swapped ends would
  // fail.
  EXPECT_EQ(e.EthernetBandwidthA, "100 Mbit/s");
  EXPECT_EQ(e.EthernetBandwidthB, "1 Gbit/s");
  EXPECT_EQ(e.EthernetConnectionType, "Punkt-till-punkt");
  EXPECT_EQ(e.EthernetContactA, "RJ45");
  EXPECT_EQ(e.EthernetContactB, "LC");
  EXPECT_EQ(e.EthernetVLAN, "Tagged");
  // The second product has no prices but still gets a price record: zero amounts with the currency
  // set. Code that reads it must take zero as possibly meaning that no price was given.
  EXPECT_EQ((*eth)[1].Pricing, (models::Pricing{.Currency = "SEK"}));

  auto wdm = decodeProduct<ProductKind::ActiveWDM>(sample("wdm_product.json"));
  ASSERT_TRUE(wdm) << wdm.error().Message();
  EXPECT_EQ(wdm->Type, "wdm");
  EXPECT_EQ(wdm->Pricing->Monthly, 4500.75);
  EXPECT_EQ(wdm->ContractMonths, 36);
  EXPECT_EQ(wdm->DeliveryDays, 45);
  EXPECT_TRUE(wdm->DirectOrder);
  EXPECT_FALSE(wdm->Supplied) << "supplied 2 is not 1";
  EXPECT_FALSE(wdm->Available);
  EXPECT_EQ(wdm->ConnectionState, "");
  EXPECT_EQ(wdm->WDMCapacity, "10G");
  EXPECT_EQ(wdm->WDMInterface, "LR");
  EXPECT_EQ(wdm->WDMType, "CWDM");
  EXPECT_EQ(wdm->WDMRangeMin, 10);
  // The upper bound is 0 while the lower is 10, so the two are taken as they come and the range is
  // not checked for order.
  EXPECT_EQ(wdm->WDMRangeMax, 0);

  // An answer without the expected list key counts as an empty list, not an error, so a caller
  // cannot tell it from a node that has no products.
  auto none = decodeProductsAtNode<ProductKind::ActiveWDM>(R"({"something_else":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace korvane::cesar2
