#include "internal/backend/telia/token_manager.hpp"

#include <mutex>

namespace korvane::telia {

bool TokenManager::usable() const {
  if (!token_ || token_->AccessToken.empty()) {
    return false;
  }
  return !token_->Expiry || std::chrono::steady_clock::now() < *token_->Expiry - kExpiryMargin;
}

core::Result<std::string> TokenManager::GetToken(core::Context& ctx) {
  {
    std::shared_lock lock(mu_);
    if (usable()) {
      return token_->AccessToken;
    }
  }
  std::unique_lock lock(mu_);
  if (usable()) {
    return token_->AccessToken;
  }
  auto fetched = fetchClientCredentialsToken(ctx, http_, credentials_);
  if (!fetched) {
    return core::Fail(core::Wrap(fetched.error(), "failed to get OAuth2 token"));
  }
  token_ = std::move(*fetched);
  return token_->AccessToken;
}

core::Status TokenManager::ForceRefresh(core::Context& ctx) {
  std::unique_lock lock(mu_);
  auto fetched = fetchClientCredentialsToken(ctx, http_, credentials_);
  if (!fetched) {
    return core::Fail(core::Wrap(fetched.error(), "failed to refresh token"));
  }
  token_ = std::move(*fetched);
  return {};
}

bool TokenManager::IsValid() const {
  std::shared_lock lock(mu_);
  return usable();
}

std::chrono::nanoseconds TokenManager::ExpiresIn() const {
  std::shared_lock lock(mu_);
  if (!token_ || !token_->Expiry) {
    return std::chrono::nanoseconds::zero();
  }
  return *token_->Expiry - std::chrono::steady_clock::now();
}

}  // namespace korvane::telia
