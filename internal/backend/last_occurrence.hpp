#pragma once
// Module-internal: one entry per key out of a supplier answer that may repeat keys.
//
// CESAR2 has been seen to list one object twice in an answer. A single upsert
// statement cannot change one row twice, so every repeat would fail the
// organisation's sync on every run; the cache writers keep the last occurrence of
// each key instead and report how many they dropped.

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::backend::detail {

struct Kept {
  std::vector<std::size_t> indexes;  // into the input, ascending
  std::size_t dropped = 0;
};

// The index of the last occurrence of every key, in input order. `key_of(i)`
// gives the key of entry i; keys must stay valid for the call.
template <typename Key, typename KeyOf, typename Hash = std::hash<Key>>
Kept LastOccurrences(std::size_t count, KeyOf key_of) {
  std::unordered_map<Key, std::size_t, Hash> last;
  last.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    last.insert_or_assign(key_of(i), i);
  }
  Kept kept;
  kept.indexes.reserve(last.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto it = last.find(key_of(i));
    if (it->second == i) {
      kept.indexes.push_back(i);
    }
  }
  kept.dropped = count - kept.indexes.size();
  return kept;
}

}  // namespace korvane::backend::detail
