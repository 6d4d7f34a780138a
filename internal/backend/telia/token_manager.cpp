/*
 * Supplies the client's bearer token and renews it when the cached one no longer serves. GetToken
 * tries the cache first and falls back to obtain, which ForceRefresh calls directly. There
 * fetching_ admits one caller at a time to the request, which runs with mu_ released.
 */
#include "internal/backend/telia/token_manager.hpp"

namespace korvane::telia {

bool TokenManager::usable() const {
  if (!token_ || token_->AccessToken.empty()) {
    return false;
  }
  // With 10 seconds or less left, the token no longer counts as usable.
  return !token_->Expiry || std::chrono::steady_clock::now() < *token_->Expiry - kExpiryMargin;
}

core::Result<std::string> TokenManager::obtain(core::Context& ctx, Want want) {
  // A cancellation must wake a waiter at once. Registered before the lock is taken:
  // the callback takes the lock, and runs at once on this thread when the context
  // is cancelled already.
  const core::Context::Registration wake = ctx.OnCancel([this] {
    { std::lock_guard lock(mu_); }
    // Taking the lock first keeps this signal from falling between a waiter's context check and
    // its wait, where it would be lost.
    fetchEnded_.notify_all();
  });

  std::unique_lock lock(mu_);
  while (fetching_) {
    if (auto err = ctx.Err()) {
      return core::Fail(std::move(*err));
    }
    if (auto deadline = ctx.Deadline()) {
      fetchEnded_.wait_until(lock, *deadline);
    } else {
      fetchEnded_.wait(lock);
    }
  }
  // A refresh skips this even when the fetch it waited for has just succeeded.
  if (want == Want::Usable && usable()) {
    return token_->AccessToken;
  }

  fetching_ = true;
  lock.unlock();
  // Reset however the fetch ends, so that waiters are never stranded.
  struct EndFetch {
    TokenManager& self;
    ~EndFetch() {
      {
        std::lock_guard relock(self.mu_);
        self.fetching_ = false;
      }
      self.fetchEnded_.notify_all();
    }
  };
  core::Result<OAuth2Token> fetched;
  {
    // The new token is stored before this guard clears fetching_, so woken callers find it and
    // need not fetch again.
    EndFetch end{*this};
    fetched = fetchClientCredentialsToken(ctx, http_, credentials_);
    if (fetched) {
      std::lock_guard relock(mu_);
      token_ = *fetched;
    }
  }
  if (!fetched) {
    return core::Fail(std::move(fetched.error()));
  }
  return std::move(fetched->AccessToken);
}

core::Result<std::string> TokenManager::GetToken(core::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // While a refresh runs, even a usable token is passed over and the caller waits in obtain.
    if (!fetching_ && usable()) {
      return token_->AccessToken;
    }
  }
  auto token = obtain(ctx, Want::Usable);
  if (!token) {
    return core::Fail(core::Wrap(token.error(), "failed to get OAuth2 token"));
  }
  return token;
}

core::Status TokenManager::ForceRefresh(core::Context& ctx) {
  auto token = obtain(ctx, Want::Fresh);
  if (!token) {
    return core::Fail(core::Wrap(token.error(), "failed to refresh token"));
  }
  return {};
}

bool TokenManager::IsValid() const {
  std::lock_guard lock(mu_);
  return usable();
}

std::chrono::nanoseconds TokenManager::ExpiresIn() const {
  std::lock_guard lock(mu_);
  if (!token_ || !token_->Expiry) {
    return std::chrono::nanoseconds::zero();
  }
  // The margin is not subtracted: with 5 seconds left this gives 5 seconds, while IsValid is
  // already false.
  return *token_->Expiry - std::chrono::steady_clock::now();
}

}  // namespace korvane::telia
