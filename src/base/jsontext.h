#pragma once
// Pieces of JSON output shared by every writer of the system.
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Appends s as a JSON string: quotes, the escapes JSON needs, "<", ">", "&"
// as \u003c \u003e \u0026, U+2028/U+2029 escaped, and every byte that is not
// valid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

// Appends an RFC 3339 time (no quotes): the civil time of sec/nsec shifted by
// offsetSeconds, the fraction without trailing zeros (none when zero), then
// "Z" for a zero offset or +hh:mm / -hh:mm.
void AppendRfc3339(std::string& out, std::int64_t sec, std::uint32_t nsec, int offsetSeconds = 0);

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);

}  // namespace base
