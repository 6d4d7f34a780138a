/*
 * Builds the AF34 request documents. Each public builder sets only its own search values in a
 * Query and hands it to request, which writes the one shared body layout and wraps it in the SOAP
 * envelope. The telephone and address elements are written for every kind of search, empty where
 * unused; the entrance, fibre number and property parts appear only when their pointer is set.
 * Query owns nothing, so it must not outlive the builder call that fills it.
 */
#include "internal/backend/telia/af34_request.hpp"

#include <fmt/format.h>

#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_text.hpp"

namespace korvane::telia {
namespace {

// What PucNFInput holds; absent parts are not written.
struct Query {
  // The plain views default to empty and are then written as empty elements; the pointers below
  // separate "not part of this search" from "given but empty".
  std::string_view area_code;
  std::string_view subscriber_nr;
  std::string_view city;
  std::string_view street;
  std::string_view number;
  const std::string_view* entrance = nullptr;  // ingang only for address searches
  std::string_view point_id;
  const std::string_view* fiber_number = nullptr;
  // Points at the first of five consecutive values in exactly this order; a shorter array would be
  // read past its end.
  const std::string_view* property = nullptr;  // kommun, trakt, block, tecken, enhet
};

// Only the value is escaped, so the name must be a fixed, valid element name. element(doc,
// "gatnr", "5") appends <gatnr>5</gatnr>.
void element(std::string& out, std::string_view name, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "<{0}>{1}</{0}>", name, xmlEscape(value));
}

std::string request(const HeaderSettings& settings, const HeaderStamp& stamp, const Query& q) {
  std::string doc;
  doc.reserve(1024);
  // The default namespace is declared twice, {2} on the outer element and {3} on PucNFInput, so
  // the unprefixed elements written below belong to the second one.
  fmt::format_to(std::back_inserter(doc),
                 "<AbilityRequest xmlns:xsd=\"{0}\" xmlns:xsi=\"{1}\" xmlns=\"{2}\" BusinessDocumentVersion=\"0.8\">"
                 "<ProductLine Number=\"1\"><ProductUseCaseDetails Id=\"34\">"
                 "<PucNFInput xmlns:xsd=\"{0}\" xmlns:xsi=\"{1}\" xmlns=\"{3}\">",
                 kXMLSchemaNS, kXMLSchemaInstanceNS, kAbilityRequestNS, kPucNFNS);
  doc += "<tfnnr>";
  element(doc, "riktnr", q.area_code);
  element(doc, "abnr", q.subscriber_nr);
  doc += "</tfnnr><adress>";
  element(doc, "postort", q.city);
  element(doc, "gatunamn", q.street);
  element(doc, "gatnr", q.number);
  // An address search with an empty entrance sends "-", while the other searches, whose pointer is
  // null, leave the element out.
  if (q.entrance != nullptr) {
    element(doc, "ingang", q.entrance->empty() ? std::string_view("-") : *q.entrance);
  }
  element(doc, "punktid", q.point_id);
  doc += "</adress>";
  if (q.fiber_number != nullptr) {
    element(doc, "fbnr", *q.fiber_number);
  }
  if (q.property != nullptr) {
    doc += "<fastighetsbeteckning>";
    // These indexes must match the order of the array in buildAF34PropertyRequest.
    element(doc, "kommun", q.property[0]);
    element(doc, "trakt", q.property[1]);
    element(doc, "block", q.property[2]);
    element(doc, "tecken", q.property[3]);
    element(doc, "enhet", q.property[4]);
    doc += "</fastighetsbeteckning>";
  }
  doc += "</PucNFInput></ProductUseCaseDetails></ProductLine></AbilityRequest>";
  return buildSOAPEnvelope(settings, fmt::format("{}{}", kNebiDomain, kAF34ProcessSuffix), kAF34Transaction, doc,
                           stamp);
}

}  // namespace

std::string buildAF34AddressRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view city,
                                    std::string_view street, std::string_view number, std::string_view entrance) {
  Query q;
  q.city = city;
  q.street = street;
  q.number = number;
  // Taking the parameter's address is sound because request finishes with it before this function
  // returns. The pointer is set even for an empty entrance, which is what leads to the "-".
  q.entrance = &entrance;
  return request(settings, stamp, q);
}

std::string buildAF34PhoneRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view area_code,
                                  std::string_view subscriber_nr) {
  Query q;
  q.area_code = area_code;
  q.subscriber_nr = subscriber_nr;
  return request(settings, stamp, q);
}

std::string buildAF34FiberNumberRequest(const HeaderSettings& settings, const HeaderStamp& stamp,
                                        std::string_view fiber_number) {
  Query q;
  // Set unconditionally, so an empty number still writes an empty fbnr element.
  q.fiber_number = &fiber_number;
  return request(settings, stamp, q);
}

std::string buildAF34PropertyRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view kommun,
                                     std::string_view trakt, std::string_view block, std::string_view tecken,
                                     std::string_view enhet) {
  // Lives on the stack until the document is built, long enough for the pointer in q.
  const std::string_view parts[] = {kommun, trakt, block, tecken, enhet};
  Query q;
  q.property = parts;
  return request(settings, stamp, q);
}

std::string buildAF34PointIDRequest(const HeaderSettings& settings, const HeaderStamp& stamp,
                                    std::string_view point_id) {
  Query q;
  // Travels inside the adress element, whose city, street and number stay empty here.
  q.point_id = point_id;
  return request(settings, stamp, q);
}

}  // namespace korvane::telia
