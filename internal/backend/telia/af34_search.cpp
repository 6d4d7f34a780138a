// The five AF34 searches: check the caller's text, build the request, post it to
// the AF34 service and read the answer.
#include <initializer_list>
#include <utility>

#include "internal/backend/telia/af34_parse.hpp"
#include "internal/backend/telia/af34_request.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_text.hpp"

namespace korvane::telia {
namespace {

using Field = std::pair<std::string_view, std::string_view>;

// Checks the fields in the order listed and stops at the first bad one, so with both street and
// number unusable the caller gets the error for street. The name in each pair is the label handed
// to checkXMLText along with the value.
core::Status checkFields(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) {
    if (auto ok = checkXMLText(name, value); !ok) {
      return ok;
    }
  }
  return {};
}

// Shared tail of the five searches. Path and SOAP action are the same for all of them, so only the
// document decides what kind of search is made.
core::Result<TeliaAF34Result> send(Client& client, core::Context& ctx, const std::string& document) {
  auto body = client.doSOAPRequestWithBase(ctx, client.baseURL(), kAF34Path, kAF34SOAPAction, document);
  if (!body) {
    // The transport's error passes up unchanged, so callers still see its code, such as
    // UNAUTHORIZED for token trouble.
    return core::Fail(std::move(body.error()));
  }
  return parseAF34Response(*body);
}

}  // namespace

// Pattern of all five searches: the text check comes first, so rejected text never reaches the
// builder and costs neither a token nor a request. The stamp is made anew for each call from the
// actor name, which the constructor has already filled with a default when the setting was empty.
core::Result<TeliaAF34Result> Client::SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                          std::string_view street, std::string_view number,
                                                          std::string_view entrance) {
  if (auto ok = checkFields({{"city", city}, {"street", street}, {"number", number}, {"entrance", entrance}}); !ok) {
    return core::Fail(ok.error());
  }
  return send(*this, ctx,
              buildAF34AddressRequest(header_, newAF34Stamp(header_.ActorName), city, street, number, entrance));
}

core::Result<TeliaAF34Result> Client::SearchByPhoneAF34(core::Context& ctx, std::string_view area_code,
                                                        std::string_view subscriber_nr) {
  if (auto ok = checkFields({{"area code", area_code}, {"subscriber number", subscriber_nr}}); !ok) {
    return core::Fail(ok.error());
  }
  return send(*this, ctx, buildAF34PhoneRequest(header_, newAF34Stamp(header_.ActorName), area_code, subscriber_nr));
}

// The ":" goes in between block and enhet, so block "1" and enhet "23" are sent as three separate
// values. It is fixed here rather than taken from the caller, which is why it is not among the
// checked fields.
core::Result<TeliaAF34Result> Client::SearchByPropertyAF34(core::Context& ctx, std::string_view kommun,
                                                           std::string_view trakt, std::string_view block,
                                                           std::string_view enhet) {
  if (auto ok = checkFields({{"kommun", kommun}, {"trakt", trakt}, {"block", block}, {"enhet", enhet}}); !ok) {
    return core::Fail(ok.error());
  }
  return send(*this, ctx,
              buildAF34PropertyRequest(header_, newAF34Stamp(header_.ActorName), kommun, trakt, block, ":", enhet));
}

core::Result<TeliaAF34Result> Client::SearchByPointIDAF34(core::Context& ctx, std::string_view point_id) {
  if (auto ok = checkFields({{"point id", point_id}}); !ok) {
    return core::Fail(ok.error());
  }
  return send(*this, ctx, buildAF34PointIDRequest(header_, newAF34Stamp(header_.ActorName), point_id));
}

// The number is passed on as text, with no check of its format here beyond what checkXMLText does.
core::Result<TeliaAF34Result> Client::SearchByFiberNumberAF34(core::Context& ctx, std::string_view fiber_number) {
  if (auto ok = checkFields({{"fiber number", fiber_number}}); !ok) {
    return core::Fail(ok.error());
  }
  return send(*this, ctx, buildAF34FiberNumberRequest(header_, newAF34Stamp(header_.ActorName), fiber_number));
}

}  // namespace korvane::telia
