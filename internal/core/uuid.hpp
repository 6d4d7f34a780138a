#pragma once
// Random (version 4) UUIDs in their canonical 36-character text form.

#include <string>

namespace korvane::core {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" from the kernel's random source, lower case.
std::string NewUUID();

}  // namespace korvane::core
