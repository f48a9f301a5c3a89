#pragma once
// What the process runs in: its environment variables and its host.
#include <optional>
#include <string>
#include <string_view>

namespace os {

// Environment lookup. POSIX: exact name first, then a case-blind match;
// Windows: the system's own case-blind lookup.
std::optional<std::string> GetEnv(std::string_view name);
std::optional<std::string> Hostname();

}  // namespace os
