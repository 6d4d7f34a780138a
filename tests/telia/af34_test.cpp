// The AF34 address search: request documents byte for byte against stored
// documents, hostile caller text through the client and back out of pugixml,
// replies read from stored answers, the helpers and the result's conversions and
// JSON form.
#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/af34_parse.hpp"
#include "internal/backend/telia/af34_request.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/utf8.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/odd_text.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::telia {
namespace {

using testsupport::FakePeer;
using testsupport::FakeResponse;
using testsupport::ReadTestData;

// Together with stamp() this fixes the whole message header, so a document depends only on the
// search arguments and can be compared with a stored file.
HeaderSettings settings() { return {"korvane.se", "GW1", "nfrattmb", "ACC-1"}; }

// In order: process id, transaction id, message id and transfer start. The three ids differ by one
// millisecond each, so a builder that swapped two of them would not match the stored files. The
// last value uses another time format.
HeaderStamp stamp() {
  return {"2025-03-01T13:05:09.120Z@korvane.se", "2025-03-01T13:05:09.121Z@korvane.se",
          "2025-03-01T13:05:09.122Z@korvane.se", "2025/03/01 13:05:09"};
}

// Trailing newlines are cut because a text file normally ends in one while the builders and ToJSON
// do not write one. Use this for exact comparisons and ReadTestData for replies that are parsed.
std::string testdata(const std::string& name) {
  std::string text = ReadTestData("telia/testdata/" + name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The comparison is on exact text, so a change of whitespace, attribute order or namespace prefix
// in a builder needs new stored files even where the XML would mean the same.
TEST(AF34RequestTest, DocumentsMatchStoredDocuments) {
  struct Case {
    const char* file;
    std::string document;
  } cases[] = {
      {"af34_address_request.xml", buildAF34AddressRequest(settings(), stamp(), "UMEÅ", "Storgatan", "12", "B")},
      // An empty entrance goes as "-"; an ampersand is escaped.
      {"af34_address_no_entrance_request.xml",
       buildAF34AddressRequest(settings(), stamp(), "Lund", "Bäck & Dal", "3", "")},
      {"af34_phone_request.xml", buildAF34PhoneRequest(settings(), stamp(), "090", "123456")},
      {"af34_fiber_number_request.xml", buildAF34FiberNumberRequest(settings(), stamp(), "FB-9")},
      {"af34_property_request.xml",
       buildAF34PropertyRequest(settings(), stamp(), "UMEÅ", "STADSLIDEN", "7", ":", "12")},
      {"af34_point_id_request.xml", buildAF34PointIDRequest(settings(), stamp(), "PT-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.document, testdata(c.file));
  }
}

// Every search through the client: the document on the wire is what the builder
// makes for the header values it carries, and hostile caller text in every field
// comes back out of an XML reader intact.
TEST(AF34SearchTest, HostileValuesTravelIntact) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  // One canned answer serves all five searches, since they post to the same path. What it contains
  // does not matter here beyond letting the search succeed; the test looks at what was sent.
  nebi.On("POST", std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P1"), "text/xml"});
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  auto ctx = core::Context::Background();
  // Holds the five characters for which XML has predefined entities. The digits appended in the
  // cases make each field's text different, so two exchanged arguments would show up as well.
  const std::string h = "A&B <c> \"d\" 'e'";
  // These must be the values that TestSettings gives the client, or the rebuilt document cannot
  // equal the one sent.
  const HeaderSettings ours{"korvane.se", "GW1", "nfrattmb", "ACC-1"};

  using Rebuild = std::function<std::string(const HeaderStamp&)>;
  // Each row ties together the client call, the builder call expected to give the same document,
  // and the fields to read back with their paths. The property search takes four values, but its
  // builder takes five: the client supplies the ":" itself, and the row checks that as well.
  struct Case {
    const char* name;
    std::function<core::Result<TeliaAF34Result>()> search;
    Rebuild rebuild;
    std::vector<std::pair<std::vector<std::string_view>, std::string>> want;  // path under PucNFInput
  } cases[] = {
      {"address",
       [&] { return client->SearchByAddressAF34(ctx, h + "1", h + "2", h + "3", h + "4"); },
       [&](const HeaderStamp& s) { return buildAF34AddressRequest(ours, s, h + "1", h + "2", h + "3", h + "4"); },
       {{{"adress", "postort"}, h + "1"},
        {{"adress", "gatunamn"}, h + "2"},
        {{"adress", "gatnr"}, h + "3"},
        {{"adress", "ingang"}, h + "4"}}},
      {"phone",
       [&] { return client->SearchByPhoneAF34(ctx, h + "1", h + "2"); },
       [&](const HeaderStamp& s) { return buildAF34PhoneRequest(ours, s, h + "1", h + "2"); },
       {{{"tfnnr", "riktnr"}, h + "1"}, {{"tfnnr", "abnr"}, h + "2"}}},
      {"property",
       [&] { return client->SearchByPropertyAF34(ctx, h + "1", h + "2", h + "3", h + "4"); },
       [&](const HeaderStamp& s) { return buildAF34PropertyRequest(ours, s, h + "1", h + "2", h + "3", ":", h + "4"); },
       {{{"fastighetsbeteckning", "kommun"}, h + "1"},
        {{"fastighetsbeteckning", "trakt"}, h + "2"},
        {{"fastighetsbeteckning", "block"}, h + "3"},
        {{"fastighetsbeteckning", "tecken"}, ":"},
        {{"fastighetsbeteckning", "enhet"}, h + "4"}}},
      {"point id",
       [&] { return client->SearchByPointIDAF34(ctx, h); },
       [&](const HeaderStamp& s) { return buildAF34PointIDRequest(ours, s, h); },
       {{{"adress", "punktid"}, h}}},
      {"fiber number",
       [&] { return client->SearchByFiberNumberAF34(ctx, h); },
       [&](const HeaderStamp& s) { return buildAF34FiberNumberRequest(ours, s, h); },
       {{{"fbnr"}, h}}},
  };
  // A differing account would fail every case with a long document diff; checking it first gives a
  // short reason.
  auto settings_of_test = testing::TestSettings("", "");
  ASSERT_EQ(settings_of_test.AccountID, ours.AccountID);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's request, so that the count of one and index 0 below refer to
    // this search.
    nebi.ClearRequests();
    auto got = c.search();
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(nebi.Requests().size(), 1u);
    const std::string sent = nebi.Requests()[0].body;
    // The node handles used below point into this document, so it has to live until the end of the
    // loop body.
    pugi::xml_document doc;
    ASSERT_TRUE(parseXML(doc, sent));
    const auto root = rootElement(doc);
    const auto hdr = childNamed(childNamed(root, "Header"), "MsgHdr");
    // The client makes the ids and the time when it sends, so the test cannot know them
    // beforehand. They are read from the sent document and given to the builder again, which
    // leaves every other byte open to comparison.
    const HeaderStamp seen{childText(hdr, "ProcessId"), childText(hdr, "TransactionId"), childText(hdr, "MessageId"),
                           childText(hdr, "Ts_MsgTransferStart")};
    // Proves that the client sends just what the builder makes. It cannot reveal wrong escaping,
    // which would appear on both sides; reading the values back below does that.
    EXPECT_EQ(sent, c.rebuild(seen));
    // Body occurs twice: the outer one belongs to the SOAP envelope and the inner one to the
    // message carried in it.
    auto input = childNamed(
        childNamed(childNamed(childNamed(childNamed(root, "Body"), "Body"), "AbilityRequest"), "ProductLine"),
        "ProductUseCaseDetails");
    input = childNamed(input, "PucNFInput");
    for (const auto& [path, value] : c.want) {
      // Each path starts again from PucNFInput, so the order of the wanted fields does not matter.
      auto node = input;
      for (auto name : path) node = childNamed(node, name);
      // The reader has already resolved the entities, so the value must equal the caller's text
      // and not its escaped form.
      EXPECT_EQ(ownText(node), value);
    }
  }
}

TEST(AF34SearchTest, TextXMLCannotCarryIsRefusedBeforeSending) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  // No answer is registered with the peer, because no request may reach it.
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  auto ctx = core::Context::Background();
  // U+0001 is valid UTF-8 but is not allowed in XML 1.0, not even as a character reference. The
  // escape ends before the g because g is not a hex digit; a following letter from a to f would be
  // swallowed.
  const std::string control = "Stor\x01gatan";
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so this text is not
  // UTF-8 at all.
  const std::string broken = "Ume\xc3";
  // Each kind of search appears with at least one bad argument, in varying positions. A new search
  // method needs a row here, since nothing else in this test would notice a missing check.
  std::function<core::Result<TeliaAF34Result>()> searches[] = {
      [&] { return client->SearchByAddressAF34(ctx, "Umeå", control, "1", ""); },
      [&] { return client->SearchByAddressAF34(ctx, broken, "Storgatan", "1", ""); },
      [&] { return client->SearchByPhoneAF34(ctx, "090", control); },
      [&] { return client->SearchByPropertyAF34(ctx, "a", "b", "c", broken); },
      [&] { return client->SearchByPointIDAF34(ctx, control); },
      [&] { return client->SearchByFiberNumberAF34(ctx, broken); },
  };
  for (auto& search : searches) {
    auto got = search();
    ASSERT_FALSE(got);
    const auto* err = got.error().As<backend::BackendError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, backend::kCodeValidationError);
  }
  EXPECT_TRUE(nebi.Requests().empty());
  // Validation runs even before a token is fetched, so bad input costs no traffic to either
  // server.
  EXPECT_EQ(tokens.Fetches(), 0);
}

TEST(AF34SearchTest, OddTextTableAgainstXMLsCharRule) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  auto ctx = core::Context::Background();
  for (const auto& c : testsupport::OddTexts()) {
    SCOPED_TRACE(c.name);
    // Cleared for each text, because both branches below count the requests of this one search.
    nebi.ClearRequests();
    // The text as an API request or a JSON reader hands it on.
    auto got = client->SearchByAddressAF34(ctx, "Umeå", c.read, "1", "");
    // No reply is registered, so the outcome of the search is not looked at in this branch; only
    // the request body counts.
    if (c.xml_ok) {
      ASSERT_EQ(nebi.Requests().size(), 1u);
      // The text is looked for unescaped. A table entry that XML can carry but that holds an
      // ampersand or an angle bracket would need a different expectation here.
      EXPECT_NE(nebi.Requests()[0].body.find("<gatunamn>" + c.read + "</gatunamn>"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(got);
    const auto* err = got.error().As<backend::BackendError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, backend::kCodeValidationError);
    // The message names the offending argument: the odd text was passed as the street, the second
    // of the four values.
    EXPECT_EQ(err->Message, "street holds characters that XML cannot carry");
    EXPECT_TRUE(nebi.Requests().empty());
  }
}

TEST(AF34SearchTest, ErrorsOfTheTransportComeBackUnchanged) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  // The fault arrives with status 200, so it has to be recognised from the body. Code 0536 becomes
  // NOT_FOUND with a fixed message, and the fault's own text "x" is dropped.
  nebi.On("POST", std::string(kAF34Path), FakeResponse{200, testing::SOAPFaultBody("0536", "x"), "text/xml"});
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  auto ctx = core::Context::Background();
  auto got = client->SearchByAddressAF34(ctx, "a", "b", "c", "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(backend::IsNotFoundError(got.error()));
  EXPECT_EQ(got.error().Message(), "[telia] NOT_FOUND: Address not found");
}

// A fault in a successful status is a refusal, whichever SOAP version carries it;
// a body with neither a fault nor a result stays an empty success.
TEST(AF34SearchTest, FaultInASuccessfulStatusIsABackendError) {
  // SOAP 1.2 puts its text in Reason/Text and uses another namespace than 1.1, so a reader that
  // knows only faultstring would miss this fault and report an empty success.
  const std::string soap12_fault =
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault><env:Code>"
      "<env:Value>env:Receiver</env:Value></env:Code><env:Reason><env:Text xml:lang=\"sv\">Tjänsten är nere"
      "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
  const std::string soap12_empty =
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body/></env:Envelope>";
  // The two faults get different wording: the 1.2 text is prefixed with "AF34 SOAP fault: ",
  // whereas the 1.1 text stands alone after the code.
  struct Case {
    const char* name;
    std::string body;
    // Empty: an empty success.
    std::string want_message;
  } cases[] = {
      {"SOAP 1.2 fault", soap12_fault, "[telia] BACKEND_ERROR: AF34 SOAP fault: Tjänsten är nere"},
      {"SOAP 1.1 fault", testing::SOAPFaultBody("999", "Okänt"), "[telia] BACKEND_ERROR: Okänt"},
      {"neither fault nor result", soap12_empty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer per case gives each body its own registration on the same path.
    FakePeer nebi;
    testing::FakeTokenEndpoint tokens;
    nebi.On("POST", std::string(kAF34Path), FakeResponse{200, c.body, "application/soap+xml"});
    auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
    auto ctx = core::Context::Background();
    auto got = client->SearchByAddressAF34(ctx, "Umeå", "Storgatan", "1", "");
    if (c.want_message.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      // An empty success has neither candidates nor an error code, so a caller cannot take it for
      // a soft error.
      EXPECT_TRUE(got->MatchingAddresses.empty());
      EXPECT_TRUE(got->ErrorCode.empty());
      continue;
    }
    ASSERT_FALSE(got);
    const auto* err = got.error().As<backend::BackendError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, backend::kCodeBackendError);
    EXPECT_EQ(got.error().Message(), c.want_message);
  }
}

// The stored reply with its text in ISO-8859-1: "Å" as the one byte 0xC5.
std::string latin1(std::string utf8) {
  // Each round turns the two bytes C3 85 into the single byte C5, until none are left. No other
  // character is converted: a different non-ASCII letter in the stored reply would keep its UTF-8
  // bytes.
  for (std::size_t at; (at = utf8.find("\xC3\x85")) != std::string::npos;) {
    utf8.replace(at, 2, "\xC5");
  }
  return utf8;
}

// The stored reply in UTF-16 (its characters all lie in the Basic Multilingual
// Plane), with or without a byte order mark.
std::string utf16(std::string_view utf8, bool big_endian, bool bom) {
  std::string out;
  // Writes one 16-bit unit in the chosen byte order. "Å" is U+00C5, so it becomes 00 C5 in
  // big-endian and C5 00 in little-endian order. A code point above U+FFFF would lose its upper
  // bits, as no surrogate pairs are made.
  auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  // Written through the same function, so the mark comes out as FE FF or FF FE to match the byte
  // order of the text.
  if (bom) unit(0xFEFF);
  while (!utf8.empty()) {
    const auto rune = core::DecodeRune(utf8);
    unit(rune.rune);
    // The size is the number of UTF-8 bytes the character took, 2 for "Å", so the view advances by
    // whole characters.
    utf8.remove_prefix(rune.size);
  }
  return out;
}

std::string replaceFirst(std::string text, std::string_view from, std::string_view to) {
  // If the text to replace is not there, find returns npos and replace throws std::out_of_range. A
  // stored reply that loses its declaration therefore stops the test instead of being sent
  // unchanged.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A reply in another encoding is refused, whatever its declaration says, and
// names the encoding when it can; nothing of it reaches a result.
TEST(AF34SearchTest, RepliesInAnotherEncodingAreBackendErrors) {
  const std::string reply = ReadTestData("telia/testdata/af34_full_reply.xml");
  // Bytes and declaration agree here, so this reply would be valid for a reader that knew
  // ISO-8859-1. It is refused by its declaration.
  const std::string declared = replaceFirst(latin1(reply), "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
  // Only the bytes change and the declaration still says UTF-8, so the refusal has to come from
  // checking the bytes.
  const std::string undeclared = latin1(reply);
  const std::string prefix = "[telia] BACKEND_ERROR: failed to parse AF34 response: ";
  // Offsets are computed from the reply, so editing the stored file does not break them. Without
  // the declaration the body starts 2 bytes after the position of "?>": with "?>" at 36 and the
  // bad byte at 500, the expected offset is 500 - 36 - 2 = 462. The UTF-16 rows name the byte
  // order, which their declaration "UTF-16" leaves open, so it must come from the mark or from the
  // first bytes.
  struct Case {
    const char* name;
    std::string body;
    std::string want_message;
  } cases[] = {
      {"ISO-8859-1 declared", declared, prefix + "encoding \"ISO-8859-1\" declared; only UTF-8 is read"},
      {"ISO-8859-1 bytes under a UTF-8 declaration", undeclared,
       prefix + fmt::format("invalid UTF-8 at offset {}; only UTF-8 is read", undeclared.find('\xC5'))},
      {"ISO-8859-1 bytes without a declaration", undeclared.substr(undeclared.find("?>") + 2),
       prefix + fmt::format("invalid UTF-8 at offset {}; only UTF-8 is read",
                            undeclared.find('\xC5') - undeclared.find("?>") - 2)},
      {"UTF-16LE with a byte order mark", utf16(replaceFirst(reply, "UTF-8", "UTF-16"), false, true),
       prefix + "encoding \"UTF-16LE\" found; only UTF-8 is read"},
      {"UTF-16BE without one", utf16(replaceFirst(reply, "UTF-8", "UTF-16"), true, false),
       prefix + "encoding \"UTF-16BE\" found; only UTF-8 is read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer nebi;
    testing::FakeTokenEndpoint tokens;
    nebi.On("POST", std::string(kAF34Path), FakeResponse{200, c.body, "text/xml"});
    auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
    auto ctx = core::Context::Background();
    auto got = client->SearchByAddressAF34(ctx, "Umeå", "Storgatan", "12", "B");
    // The JSON is built only when the assertion fails, which is when a result exists to be
    // printed.
    ASSERT_FALSE(got) << ToJSON(*got);
    const auto* err = got.error().As<backend::BackendError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, backend::kCodeBackendError);
    EXPECT_EQ(got.error().Message(), c.want_message);
  }
  // The same reply in UTF-8 reads.
  auto report = parseAF34ResponseWithResult(reply);
  // The control for the cases above: the same text is accepted in UTF-8, so the refusals are due
  // to the encoding and not to the content.
  ASSERT_FALSE(report.HasErrors());
  EXPECT_EQ(report.Data.RequestAddress.City, "UMEÅ");
}

TEST(AF34ParseTest, StoredReplies) {
  struct Case {
    const char* file;
    // Empty: success.
    std::string want_error;
    std::vector<std::string> want_warning_types;
    // Runs only for rows that expect success. The hard error row leaves it null, and calling an
    // empty std::function would throw.
    std::function<void(const TeliaAF34Result&)> check;
  } cases[] = {
      {"af34_full_reply.xml",
       "",
       {},
       [](const TeliaAF34Result& r) { EXPECT_EQ(ToJSON(r), testdata("af34_full_result.json")); }},
      {"af34_candidates_reply.xml",
       "",
       {},
       [](const TeliaAF34Result& r) {
         ASSERT_EQ(r.MatchingAddresses.size(), 2u);
         EXPECT_EQ(r.MatchingAddresses[1].PointID, "PB");
         // A list of candidate addresses is what makes this a type 2 response; the soft error
         // reply below and the full reply have none and return false.
         EXPECT_TRUE(r.IsType2Response());
         // The dash that stands for an empty entrance in a request comes back in the reply and is
         // kept, not turned into an empty string.
         EXPECT_EQ(r.RequestAddress.Entrance, "-");
       }},
      {"af34_soft_error_reply.xml",
       "",
       {"soft_error"},
       [](const TeliaAF34Result& r) {
         // A soft error is still a success: code and message go into the result beside the echoed
         // address, and the report adds one warning.
         EXPECT_EQ(r.ErrorCode, "052");
         EXPECT_EQ(r.ErrorMessage, "Adressen saknas");
         EXPECT_EQ(r.RequestAddress.City, "NOWHERE");
         EXPECT_FALSE(r.IsType2Response());
       }},
      {"af34_empty_reply.xml",
       "",
       {"unexpected_nil"},
       [](const TeliaAF34Result& r) {
         // A point id and coordinates do not keep the "unexpected_nil" warning away, so a reply
         // that warns can still hold usable data.
         EXPECT_EQ(r.PointID2, "PT-5");
         EXPECT_EQ(r.CoordinateX, "6580994");
         EXPECT_EQ(r.CoordinateY, "1628294");
         EXPECT_TRUE(r.FMOAreas.empty());
         EXPECT_TRUE(r.CopperInfo.empty());
       }},
      {"af34_hard_error_reply.xml", "AF34 error 999: Tekniskt fel", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string body = ReadTestData(std::string("telia/testdata/") + c.file);
    // The same body goes through both entry points: this one exposes warnings and error details,
    // while parseAF34Response below returns only the result or a single backend error.
    auto report = parseAF34ResponseWithResult(body);
    std::vector<std::string> types;
    for (const auto& w : report.Warnings) types.push_back(w.Type);
    EXPECT_EQ(types, c.want_warning_types);
    auto got = parseAF34Response(body);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got);
      const auto* err = got.error().As<backend::BackendError>();
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code, backend::kCodeBackendError);
      EXPECT_EQ(err->Message, c.want_error);
      // On a hard error the record stays at its defaults, so no partly read data stands beside the
      // error.
      EXPECT_EQ(report.Data, TeliaAF34Result{});
      ASSERT_EQ(report.Errors.size(), 1u);
      // The entry points to the element and quotes the received code, whereas the backend error
      // carries only the combined message.
      EXPECT_EQ(report.Errors[0].Path, "PucNFOutput.felkod");
      EXPECT_EQ(report.Errors[0].Value, "999");
      EXPECT_EQ(report.Errors[0].Type, "invalid_value");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(report.Errors.empty());
    c.check(*got);
  }
}

TEST(AF34ParseTest, ErrorCodes) {
  // The smallest reply that reaches the error code. It holds no address or area, so a row's
  // outcome depends on the code alone.
  auto reply = [](const std::string& felkod) {
    return "<Envelope><Body><Response><Ability><ProductLine><ProductUseCaseDetails><PucNFOutput><felkod>" + felkod +
           "</felkod><felmeddelande>text</felmeddelande></PucNFOutput></ProductUseCaseDetails></ProductLine></Ability>"
           "</Response></Body></Envelope>";
  };
  // Codes are compared as exact text, neither trimmed nor read as numbers: "052" is soft, but
  // "52", "0520" and " 052" are hard errors. "000" is a plain success. An empty code is a success
  // too, yet it warns that the reply is empty even though a message text is present. A null
  // want_warning means that no warning may appear.
  struct Case {
    const char* felkod;
    bool ok;
    const char* want_warning;
  } cases[] = {
      {"", true, "AF34 response parsed but appears completely empty"},
      {"000", true, nullptr},
      {"052", true, "AF34 soft error 052: text"},
      {"200", true, "AF34 soft error 200: text"},
      {"201", true, "AF34 soft error 201: text"},
      {"52", false, nullptr},
      {"0520", false, nullptr},
      {"100", false, nullptr},
      {" 052", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.felkod);
    auto report = parseAF34ResponseWithResult(reply(c.felkod));
    EXPECT_EQ(report.HasErrors(), !c.ok);
    if (!c.ok) {
      // The code is quoted just as received, so the leading space of " 052" shows as two spaces in
      // the message.
      EXPECT_EQ(report.Errors[0].Message, std::string("AF34 error ") + c.felkod + ": text");
      continue;
    }
    if (c.want_warning == nullptr) {
      EXPECT_TRUE(report.Warnings.empty());
    } else {
      ASSERT_FALSE(report.Warnings.empty());
      // Only the last warning is compared; earlier ones would not fail the test.
      EXPECT_EQ(report.Warnings.back().Message, c.want_warning);
    }
    // Success keeps the code in the result, "000" included, so a non-empty ErrorCode alone does
    // not signal a problem.
    EXPECT_EQ(report.Data.ErrorCode, c.felkod);
  }
}

TEST(AF34ParseTest, UnreadableAnswers) {
  // 501 bytes of a tag that never closes: it fails to parse and is long enough to show that the
  // quoted value gets cut.
  const std::string long_garbage = "<" + std::string(500, 'x');
  struct Case {
    std::string body;
    std::string want_prefix;
  } cases[] = {
      {"not xml at all", "failed to parse AF34 response: "},
      {long_garbage, "failed to parse AF34 response: "},
      {"<Other/>", "failed to parse AF34 response: expected element type <Envelope> but have <Other>"},
      {"", "failed to parse AF34 response: "},
  };
  for (const auto& c : cases) {
    // Cut to 20 bytes to keep failure output short. On the empty body, position 0 is still valid
    // for substr and gives an empty string.
    SCOPED_TRACE(c.body.substr(0, 20));
    auto report = parseAF34ResponseWithResult(c.body);
    ASSERT_EQ(report.Errors.size(), 1u);
    EXPECT_EQ(report.Errors[0].Path, "AF34Envelope");
    EXPECT_EQ(report.Errors[0].Type, "parse_failed");
    EXPECT_TRUE(report.Errors[0].Message.starts_with(c.want_prefix)) << report.Errors[0].Message;
    // The error quotes a bounded part of the answer, so a large body does not end up whole in the
    // report: the 501-byte row must shrink to 203 bytes or fewer.
    EXPECT_LE(report.Errors[0].Value.size(), 203u);
    auto got = parseAF34Response(c.body);
    ASSERT_FALSE(got);
    // Both entry points must word the failure alike.
    EXPECT_EQ(got.error().As<backend::BackendError>()->Message, report.Errors[0].Message);
  }
}

TEST(AF34HelpersTest, Phase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"", ""}, {"Fas 2) Byggfas", "Byggfas"}, {"Byggfas", "Byggfas"}, {"a) b) c", "b) c"}, {"x)y", "x)y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parsePhase(c.in), c.want);
  }
}

TEST(AF34HelpersTest, FiberStatus) {
  // The level is the number formed by the leading digits, and 0 when there are none. Fibre is
  // present for levels 1 to 3 in these rows and absent for 0, 4 and 9, so "9x" gives level 9
  // without fibre. The words after the number play no part: "Fiber" alone gives 0.
  struct Case {
    const char* in;
    std::int64_t level;
    bool fiber;
  } cases[] = {{"", 0, false},   {"1) Fiber", 1, true},     {"2) Fiber finns", 2, true},
               {"3", 3, true},   {"4) Ej fiber", 4, false}, {"0", 0, false},
               {"9x", 9, false}, {"Fiber", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = parseFiberStatus(c.in);
    EXPECT_EQ(got.level, c.level);
    EXPECT_EQ(got.has_fiber, c.fiber);
  }
}

TEST(AF34HelpersTest, LengthRange) {
  // One number serves as both ends: "800 m" gives 800 and 800. The unit must be set off by a space
  // or be missing, so "800m" yields 0 and 0. Spaces around the ends are ignored, and a third part
  // is dropped: "1-2-3 m" gives 1 and 2. The ends are read independently, so "100-x m" gives 100
  // and 0, and callers cannot rely on min being at most max.
  struct Case {
    const char* in;
    std::int64_t min;
    std::int64_t max;
  } cases[] = {
      {"", 0, 0},        {"1200-1500 m", 1200, 1500}, {"800 m", 800, 800}, {"800m", 0, 0},
      {"800", 800, 800}, {" 100 - 200 m", 100, 200},  {"1-2-3 m", 1, 2},   {"abc m", 0, 0},
      {"m", 0, 0},       {"100-x m", 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseLengthRange(c.in), std::make_pair(c.min, c.max));
  }
}

TEST(AF34ResultTest, Conversions) {
  auto full = parseAF34Response(ReadTestData("telia/testdata/af34_full_reply.xml"));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->IsType2Response());
  EXPECT_TRUE(full->HasFiberAvailable());
  EXPECT_EQ(full->GetBestFiberStatus(), "2) Fiber finns");
  // Each name is listed once, although the conversion below yields three products: a product
  // offered in both areas is not repeated here.
  EXPECT_EQ(full->GetAvailableProducts(), (std::vector<std::string>{"Fiber Villa", "Fiber Bas"}));

  const auto search = full->ToSearchResult();
  EXPECT_EQ(search.Backend, "telia");
  ASSERT_EQ(search.Areas.size(), 2u);
  EXPECT_EQ(search.Areas[0].ID, "FMO-123");
  EXPECT_EQ(search.Areas[0].Type, "fmo");
  // The conversion makes one product per area and offer, so the name alone is not unique. The id
  // joins the backend, the area and the name, as in "telia-FMO-123-Fiber Villa".
  ASSERT_EQ(search.Products.size(), 3u);
  EXPECT_EQ(search.Products[0].ID, "telia-FMO-123-Fiber Villa");
  // The delivery time is derived from the area's phase, not read from the offer: 10 days in this
  // phase and 55 in the one below.
  EXPECT_EQ(search.Products[0].DeliveryDays, 10);  // Eftermarknadsfas
  EXPECT_EQ(search.Products[2].ID, "telia-FMO-124-Fiber Bas");
  EXPECT_EQ(search.Products[2].DeliveryDays, 55);  // Byggfas
  EXPECT_EQ(search.Products[2].Type, "telia_wholesale");
  EXPECT_TRUE(search.Products[2].Available);

  // Candidates win over areas.
  auto candidates = parseAF34Response(ReadTestData("telia/testdata/af34_candidates_reply.xml"));
  ASSERT_TRUE(candidates);
  const auto picked = candidates->ToSearchResult();
  // Only the candidates are returned; a caller has to pick an address before there are areas or
  // products to show.
  EXPECT_EQ(picked.MatchingAddresses.size(), 2u);
  EXPECT_TRUE(picked.Areas.empty());
  EXPECT_TRUE(picked.Products.empty());

  // No areas, fibre present: the one active product.
  TeliaAF34Result active;
  // Built by hand, without the parser, so the status text, level and fibre flag have to be set
  // consistently one by one; parseFiberStatus would derive the last two from "2)".
  active.FiberExists = true;
  FiberAddress with_fiber;
  with_fiber.FiberStatus = "2)";
  with_fiber.StatusLevel = 2;
  with_fiber.HasFiber = true;
  active.FiberAddresses.push_back(with_fiber);
  const auto one = active.ToSearchResult();
  ASSERT_EQ(one.Products.size(), 1u);
  // The id is the backend id with "telia-" in front. No area takes part, so it is the same for any
  // address with active fibre.
  EXPECT_EQ(one.Products[0].ID, "telia-fiber-active");
  EXPECT_EQ(one.Products[0].BackendID, "fiber-active");
  EXPECT_EQ(one.Products[0].Name, "Telia Fiber (Active)");
  EXPECT_EQ(one.Products[0].DeliveryDays, 0);

  TeliaAF34Result none;
  EXPECT_FALSE(none.HasFiberAvailable());
  EXPECT_EQ(none.GetBestFiberStatus(), "");
  // This address has a status text but no fibre flag, and its level is 99. The best status stays
  // empty, as for a result without addresses, so a non-empty text alone does not qualify.
  FiberAddress unknown;
  unknown.FiberStatus = "99";
  unknown.StatusLevel = 99;
  none.FiberAddresses.push_back(unknown);
  EXPECT_EQ(none.GetBestFiberStatus(), "");
}

TEST(AF34ResultTest, EmptyResultJSONWritesEveryKeyAndNullLists) {
  // Compared as text, so the key order counts too, and a new key in the result has to be added to
  // the stored file.
  EXPECT_EQ(ToJSON(TeliaAF34Result{}), testdata("af34_empty_result.json"));
}

}  // namespace
}  // namespace korvane::telia
