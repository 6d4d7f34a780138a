#include "internal/strandel/bff_mode.hpp"

namespace korvane::strandel {

core::Status runBFFMode(core::Context&, const Console&, const std::string&, pool::Pool*, bool, std::int64_t,
                        const bffCredentials&, const telia::BFFPortal&) {
  return core::Fail(core::Error("portal import not available in this build yet"));
}

}  // namespace korvane::strandel
