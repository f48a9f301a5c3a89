#pragma once
// Process facts, computed once.
#include <string>
#include <string_view>

namespace os {

// Records argument 0 as the program was started. Call first thing in main.
void SetProgramPath(std::string_view argv0);

// The last element of argument 0, extension included.
const std::string& ProcessName();
// The directory part of argument 0; "." when it has none.
const std::string& InvocationPath();
// The host name; def when it cannot be read (and then asked again next time).
std::string Hostname(std::string_view def);

}  // namespace os
