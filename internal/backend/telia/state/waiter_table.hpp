#pragma once
// The callers waiting for a key, and the one-slot mailbox each of them waits on.
//
// A caller registers under a key first and blocks afterwards, so that it can look
// at the database once more in between: a value that arrives after the register
// waits in its slot. Dispatch takes the key's whole list out of the table under the
// lock and offers the value to each slot after releasing it; an offer never blocks
// (a slot that already holds a value is skipped), so a slow or vanished caller
// cannot hold up the dispatching thread. A registration is woken at most once; one
// made while a dispatch runs waits for the next value of its key.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/context.hpp"

namespace korvane::telia {

class WaiterTable;

// One registered wait. Move-only; leaving the table happens when it is destroyed.
// The table must outlive it. One thread at a time may wait on it.
class PendingWait {
 public:
  PendingWait(PendingWait&& other) noexcept;
  PendingWait& operator=(PendingWait&& other) noexcept;
  PendingWait(const PendingWait&) = delete;
  PendingWait& operator=(const PendingWait&) = delete;
  ~PendingWait();

  // The value delivered for the key, at once when it came already; nullopt when
  // `ctx` ends first (also when it has ended already and nothing came).
  std::optional<std::string> Wait(const core::Context& ctx);

  const std::string& Key() const { return key_; }

 private:
  friend class WaiterTable;
  struct Slot;
  PendingWait(WaiterTable& table, std::string key, std::shared_ptr<Slot> slot);
  void release();

  WaiterTable* table_ = nullptr;
  std::string key_;
  std::shared_ptr<Slot> slot_;
};

class WaiterTable {
 public:
  WaiterTable() = default;
  WaiterTable(const WaiterTable&) = delete;
  WaiterTable& operator=(const WaiterTable&) = delete;

  [[nodiscard]] PendingWait Register(std::string key);

  // Wakes every caller registered under `key` with `value`; returns how many took
  // it. A key nobody waits for is dropped.
  int Dispatch(std::string_view key, std::string_view value);

  // Callers registered under `key`.
  std::size_t Waiting(std::string_view key) const;

 private:
  friend class PendingWait;
  using Slots = std::vector<std::shared_ptr<PendingWait::Slot>>;
  void unregister(const std::string& key, const PendingWait::Slot* slot);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mu_;  // guards waiters_ and nothing else
  // A key is present only while its list is non-empty.
  std::unordered_map<std::string, Slots, Hash, std::equal_to<>> waiters_;
};

}  // namespace korvane::telia
