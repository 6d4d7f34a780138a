#pragma once
// The fixed names of Telia's NEBI interface that every document of the client uses:
// the NEBI domain with its schema namespaces, the parties the documents are
// addressed to, the two service paths with their SOAPAction values and the default
// NEBI settings of our own side. Kept in one place so that a change on Telia's side
// is one edit.

#include <string_view>

namespace korvane::telia {

// The backend name of every error and log line of this client.
inline constexpr std::string_view kBackendName = "telia";

// The NEBI domain: root of the schema namespaces and prefix of the process names.
inline constexpr std::string_view kNebiDomain = "www.nebi.se";
inline constexpr std::string_view kNebiEnvelopeNS = "http://www.nebi.se/schemas/bd/nebienvelope";
inline constexpr std::string_view kAbilityRequestNS = "http://www.nebi.se/schemas/bd/abilityrequest";
inline constexpr std::string_view kPucNFNS = "http://www.nebi.se/schemas/puc/natfraga/PucNF";
// The business documents of Ability quotes (7.0) and orders, and the product
// instance inside them.
inline constexpr std::string_view kAbilityRequest7NS = "http://www.nebi.se/schemas/bd/AbilityRequest";
inline constexpr std::string_view kOrderNS = "http://www.nebi.se/schemas/bd/Order";
inline constexpr std::string_view kCancellationNS = "http://www.nebi.se/schemas/bd/Cancellation";
inline constexpr std::string_view kStatusRequestNS = "http://www.nebi.se/schemas/bd/StatusRequest";
inline constexpr std::string_view kPebiNS = "http://www.nebi.se/schemas/pebi/";
// The error specification a cancellation's reason refers to.
inline constexpr std::string_view kErrorSpecRef = "http://www.nebi.se/schemas/pebi/errorSpec_1_0.xml";

inline constexpr std::string_view kSOAP11EnvelopeNS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXMLSchemaNS = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXMLSchemaInstanceNS = "http://www.w3.org/2001/XMLSchema-instance";

// Telia's AF34 address service and the supplier party (Skanova) as NEBI actors.
inline constexpr std::string_view kSupplierAF34Actor = "nf.skanova.se";
inline constexpr std::string_view kSupplierPartyID = "skanova.se";
// The supplier party's name in the business documents.
inline constexpr std::string_view kSupplierPartyName = "Skanova";
// The gateway of the Ability and order services.
inline constexpr std::string_view kSupplierGateway = "APIX";

// Our own side when the settings leave it empty.
inline constexpr std::string_view kDefaultActorName = "korvane.se";
inline constexpr std::string_view kDefaultReplyGateway = "GW1";
inline constexpr std::string_view kDefaultAF34Gateway = "nfrattmb";

// Service paths, appended to the base URL as they stand.
inline constexpr std::string_view kAF34Path = "/b2b/ts/nebi2.0/v3/api/nfservice";
inline constexpr std::string_view kServicePath = "/b2b/ts/nebi1.1/v3/api/service";
// SOAPAction values: the AF34 service takes the header with an empty value.
inline constexpr std::string_view kAF34SOAPAction = "";
inline constexpr std::string_view kServiceSOAPAction = "commonService";

// Process and transaction names of the headers.
inline constexpr std::string_view kAF34ProcessSuffix = ":AbilityRequest_0.8";
inline constexpr std::string_view kAF34Transaction = "BD:AbilityRequest_0_8";
inline constexpr std::string_view kOrderProcessSuffix = ":BC:Order_1.0";
inline constexpr std::string_view kAbilityTransaction = "BTA:AbilityRequest";
inline constexpr std::string_view kOrderService = "NeBI";

}  // namespace korvane::telia
