#include "pkg/geo/transformation.hpp"

#include <proj.h>

#include <cmath>
#include <string>

namespace korvane::geo {

struct Transformation::Proj {
  PJ_CONTEXT* ctx = nullptr;
  PJ* pj = nullptr;
  ~Proj() {
    if (pj != nullptr) proj_destroy(pj);
    if (ctx != nullptr) proj_context_destroy(ctx);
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
  proj_log_level(proj->ctx, PJ_LOG_NONE);
  proj->pj = proj_create_crs_to_crs(proj->ctx, "EPSG:4326", grid_crs_.c_str(), nullptr);
  if (proj->pj == nullptr) {
    const int err = proj_context_errno(proj->ctx);
    const char* text = proj_context_errno_string(proj->ctx, err);
    create_error_ = core::Error::Wrapping(
        core::Error(kProjInitFailed),
        std::string(kProjInitFailed.Text()) + ": " + (text != nullptr ? text : "unknown PROJ error"));
    return;
  }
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
    const char* text = proj_context_errno_string(proj_->ctx, err);
    return core::Fail(core::Error::Wrapping(
        core::Error(kTransformFailed),
        std::string(kTransformFailed.Text()) + ": " + (err != 0 && text != nullptr ? text : "no result")));
  }
  return LatLon{out.v[0], out.v[1]};
}

}  // namespace korvane::geo
