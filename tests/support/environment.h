#pragma once
// setenv and unsetenv on every build: the Windows build has neither, and
// sets the environment the plugin reads (the system's) directly.
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
inline int setenv(const char* name, const char* value, int) { return ::SetEnvironmentVariableA(name, value) ? 0 : -1; }
inline int unsetenv(const char* name) { return ::SetEnvironmentVariableA(name, nullptr) ? 0 : -1; }
#endif
