#pragma once
// The AF34 request documents: an AbilityRequest 0.8 whose product use case 34
// (PucNFInput) carries one address, telephone number, fibre number, property
// designation or point id, in the AF34 envelope. Every caller value is escaped;
// the builders take the header's ids and timestamp so that a document can be
// compared byte for byte.

#include <string>
#include <string_view>

#include "internal/backend/telia/envelope.hpp"

namespace korvane::telia {

// An empty entrance is sent as "-".
std::string buildAF34AddressRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view city,
                                    std::string_view street, std::string_view number, std::string_view entrance);
std::string buildAF34PhoneRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view area_code,
                                  std::string_view subscriber_nr);
std::string buildAF34FiberNumberRequest(const HeaderSettings& settings, const HeaderStamp& stamp,
                                        std::string_view fiber_number);
// `tecken` is the designation's separator; the client always sends ":".
std::string buildAF34PropertyRequest(const HeaderSettings& settings, const HeaderStamp& stamp, std::string_view kommun,
                                     std::string_view trakt, std::string_view block, std::string_view tecken,
                                     std::string_view enhet);
std::string buildAF34PointIDRequest(const HeaderSettings& settings, const HeaderStamp& stamp,
                                    std::string_view point_id);

}  // namespace korvane::telia
