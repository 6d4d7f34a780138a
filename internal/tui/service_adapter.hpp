#pragma once
// The sync Service behind the manager's SyncService: what `korvane-sync manage`
// hands to RunManageTUI. Every call goes to the Service's operation of the same
// name, unchanged.

#include <memory>

#include "internal/tui/sync_service.hpp"

namespace korvane::sync {
class Service;
}

namespace korvane::tui {

// `service` is borrowed and must outlive the adapter.
std::unique_ptr<SyncService> NewServiceAdapter(sync::Service& service);

}  // namespace korvane::tui
