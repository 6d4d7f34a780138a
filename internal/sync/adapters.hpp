#pragma once
// The sync program's fillings of the Service's seams: the CESAR2 client and the
// CachingDispatcher, each borrowed (it must outlive its adapter) and called
// unchanged.

#include <memory>

#include "internal/sync/seams.hpp"

namespace korvane::cesar2 {
class Client;
}
namespace korvane::backend {
class CachingDispatcher;
}

namespace korvane::sync {

std::unique_ptr<CESAR2Client> NewCESAR2ClientAdapter(cesar2::Client& client);
std::unique_ptr<CacheDispatcher> NewCacheDispatcherAdapter(backend::CachingDispatcher& dispatcher);

}  // namespace korvane::sync
