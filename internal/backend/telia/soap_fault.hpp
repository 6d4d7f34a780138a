#pragma once
// SOAP 1.1 faults in answers below HTTP 400, and their mapping to BackendError
// values: six NEBI fault codes have a code and message of their own, any other
// fault is a BACKEND_ERROR carrying Telia's fault string.

#include <optional>
#include <string>
#include <string_view>

#include "internal/backend/backend_error.hpp"

namespace korvane::telia {

struct SOAPFault {
  std::string Code;    // faultcode, as sent
  std::string String;  // faultstring, as sent
};

// The fault of a SOAP 1.1 envelope (root Envelope in the SOAP 1.1 namespace, a
// Fault in its Body). nullopt when the body is no such envelope (not XML, another
// root, SOAP 1.2) or the envelope holds no fault.
std::optional<SOAPFault> readSOAPFault(std::string_view body);

// The fault code is compared whole and exactly: "0536" is "Address not found",
// "536" is not. Backend "telia", no wrapped error.
backend::BackendError mapSOAPFault(const SOAPFault& fault);

}  // namespace korvane::telia
