// The waiting callers by key and their one-slot mailboxes.

#include "internal/backend/telia/state/waiter_table.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "internal/backend/telia/state/context_wait.hpp"

namespace korvane::telia {

// Room for exactly one value. Its lock is held only to put or take the value, so
// an offer waits at most for that.
struct PendingWait::Slot {
  std::mutex mu;  // guards value
  std::condition_variable cv;
  std::optional<std::string> value;

  // The first value wins; a later offer returns false and leaves it in place. Waiters are notified
  // after the lock is released, so a woken thread does not run straight into it.
  bool Offer(std::string_view v) {
    {
      std::lock_guard lock(mu);
      if (value) {
        return false;
      }
      value.emplace(v);
    }
    cv.notify_all();
    return true;
  }
};

PendingWait::PendingWait(WaiterTable& table, std::string key, std::shared_ptr<Slot> slot)
    : table_(&table), key_(std::move(key)), slot_(std::move(slot)) {}

// Taking the table pointer away from the source makes its later release do nothing, so the
// registration is removed once, by its new owner.
PendingWait::PendingWait(PendingWait&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)), slot_(std::move(other.slot_)) {}

PendingWait& PendingWait::operator=(PendingWait&& other) noexcept {
  if (this != &other) {
    // The registration held so far must leave the table first; otherwise its slot would stay
    // listed under the old key with no owner.
    release();
    table_ = std::exchange(other.table_, nullptr);
    key_ = std::move(other.key_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PendingWait::~PendingWait() { release(); }

void PendingWait::release() {
  if (table_ != nullptr && slot_) {
    table_->unregister(key_, slot_.get());
  }
  table_ = nullptr;
  slot_.reset();
}

std::optional<std::string> PendingWait::Wait(const core::Context& ctx) {
  if (!slot_) {
    return std::nullopt;
  }
  Slot& slot = *slot_;
  // Taking the value empties the slot. As Dispatch has already dropped the registration, a second
  // Wait gets nothing and lasts until the context ends.
  auto value = detail::WaitUntil(
      slot.mu, slot.cv, ctx, [&slot] { return slot.value.has_value(); },
      [&slot] { return *std::exchange(slot.value, std::nullopt); });
  return value;
}

PendingWait WaiterTable::Register(std::string key) {
  // Table and waiter share ownership, so a Dispatch that has already taken the slot can still
  // offer to it after the waiter is gone.
  auto slot = std::make_shared<PendingWait::Slot>();
  {
    std::lock_guard lock(mu_);
    waiters_[key].push_back(slot);
  }
  return PendingWait(*this, std::move(key), std::move(slot));
}

// Finding nothing is normal after a Dispatch. Others may have registered under the key since, so
// the slot is matched by its address.
void WaiterTable::unregister(const std::string& key, const PendingWait::Slot* slot) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(key);
  if (it == waiters_.end()) {
    return;
  }
  auto& list = it->second;
  auto pos = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == slot; });
  if (pos != list.end()) {
    list.erase(pos);
  }
  if (list.empty()) {
    waiters_.erase(it);
  }
}

int WaiterTable::Dispatch(std::string_view key, std::string_view value) {
  Slots slots;
  {
    std::lock_guard lock(mu_);
    auto it = waiters_.find(key);
    if (it == waiters_.end()) {
      return 0;
    }
    // Removing the key in the same locked step sends later registrations to a new list, and no
    // slot's lock is taken while mu_ is held.
    slots = std::move(it->second);
    waiters_.erase(it);
  }
  int woken = 0;
  for (const auto& slot : slots) {
    woken += slot->Offer(value) ? 1 : 0;
  }
  return woken;
}

std::size_t WaiterTable::Waiting(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(key);
  return it == waiters_.end() ? 0 : it->second.size();
}

}  // namespace korvane::telia
