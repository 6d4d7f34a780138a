#include "pkg/geo/transformation.hpp"

#include <proj.h>

#include <cmath>
#include <string>
#include <utility>

namespace korvane::geo {

// PROJ's messages go to standard error by default, whatever the log level ("Cannot
// find proj.db" comes even at PJ_LOG_NONE). Our own log function keeps them instead,
// so that they can become part of the error they explain.
struct Transformation::Proj {
  PJ_CONTEXT* ctx = nullptr;
  PJ* pj = nullptr;
  std::string messages;  // since the last takeMessages; used under the owner's lock

  ~Proj() {
    if (pj != nullptr) proj_destroy(pj);
    if (ctx != nullptr) proj_context_destroy(ctx);
  }

  static void log(void* self, int /*level*/, const char* message) {
    auto& messages = static_cast<Proj*>(self)->messages;
    if (!messages.empty()) messages += "; ";
    messages += message;
  }

  std::string takeMessages() { return std::exchange(messages, {}); }

  // What went wrong: PROJ's messages when it gave any, else the text of `err`.
  std::string reason(int err) {
    if (auto text = takeMessages(); !text.empty()) return text;
    const char* text = err != 0 ? proj_context_errno_string(ctx, err) : nullptr;
    return text != nullptr ? text : "";
  }
};

Transformation::Transformation(std::string grid_crs) : grid_crs_(std::move(grid_crs)) {}

Transformation::~Transformation() = default;

void Transformation::create() {
  auto proj = std::make_unique<Proj>();
  proj->ctx = proj_context_create();
  if (proj->ctx == nullptr) {
    create_error_ = core::Error::Wrapping(core::Error(kProjInitFailed),
                                          std::string(kProjInitFailed.Text()) + ": cannot create context");
    return;
  }
  proj_log_func(proj->ctx, proj.get(), &Proj::log);
  proj_log_level(proj->ctx, PJ_LOG_ERROR);
  proj->pj = proj_create_crs_to_crs(proj->ctx, "EPSG:4326", grid_crs_.c_str(), nullptr);
  if (proj->pj == nullptr) {
    auto reason = proj->reason(proj_context_errno(proj->ctx));
    create_error_ =
        core::Error::Wrapping(core::Error(kProjInitFailed), std::string(kProjInitFailed.Text()) + ": " +
                                                                (reason.empty() ? "unknown PROJ error" : reason));
    return;
  }
  proj->takeMessages();
  proj_ = std::move(proj);
}

core::Result<LatLon> Transformation::ToWGS84(double northing, double easting) {
  std::call_once(once_, [this] { create(); });
  if (create_error_) {
    return core::Fail(*create_error_);
  }
  std::lock_guard lock(mu_);
  PJ_COORD in = proj_coord(northing, easting, 0, 0);
  proj_errno_reset(proj_->pj);
  PJ_COORD out = proj_trans(proj_->pj, PJ_INV, in);
  const int err = proj_errno(proj_->pj);
  if (err != 0 || !std::isfinite(out.v[0]) || !std::isfinite(out.v[1])) {
    auto reason = proj_->reason(err);
    return core::Fail(
        core::Error::Wrapping(core::Error(kTransformFailed),
                              std::string(kTransformFailed.Text()) + ": " + (reason.empty() ? "no result" : reason)));
  }
  proj_->takeMessages();
  return LatLon{out.v[0], out.v[1]};
}

}  // namespace korvane::geo
