/*
 * Recognises a SOAP 1.1 fault in a reply body and turns it into a backend error. readSOAPFault
 * extracts the code and text, and mapSOAPFault looks the code up in a fixed table.
 */
#include "internal/backend/telia/soap_fault.hpp"

#include <array>

#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_read.hpp"

namespace korvane::telia {
namespace {

struct FaultMapping {
  std::string_view fault_code;
  std::string_view code;
  std::string_view message;
};

// Codes are compared as text, so leading zeros count: "0536" matches, "536" does not.
constexpr std::array<FaultMapping, 6> kFaults{{
    {"127", backend::kCodeNotFound, "Product not available"},
    {"0536", backend::kCodeNotFound, "Address not found"},
    {"0593", backend::kCodeValidationError, "Missing trunk/fiber parameters"},
    {"0601", backend::kCodeValidationError, "Node not in accepted list"},
    {"0648", backend::kCodeValidationError, "Missing offering selection"},
    {"0653", backend::kCodeValidationError, "B-side node missing"},
}};

}  // namespace

std::optional<SOAPFault> readSOAPFault(std::string_view body) {
  pugi::xml_document doc;
  if (!parseXML(doc, body)) {
    return std::nullopt;
  }
  const pugi::xml_node root = rootElement(doc);
  // The namespace is compared too, so an Envelope of another SOAP version is not taken for a
  // fault.
  if (localName(root) != "Envelope" || namespaceOf(root) != kSOAP11EnvelopeNS) {
    return std::nullopt;
  }
  const pugi::xml_node fault = childNamed(childNamed(root, "Body"), "Fault");
  if (!fault) {
    return std::nullopt;
  }
  return SOAPFault{childText(fault, "faultcode"), childText(fault, "faultstring")};
}

backend::BackendError mapSOAPFault(const SOAPFault& fault) {
  for (const auto& m : kFaults) {
    if (fault.Code == m.fault_code) {
      return backend::NewBackendError(std::string(kBackendName), m.code, std::string(m.message));
    }
  }
  // A code outside the table keeps Telia's own fault text as the message, whereas a listed code
  // replaces it.
  return backend::NewBackendError(std::string(kBackendName), backend::kCodeBackendError, fault.String);
}

}  // namespace korvane::telia
