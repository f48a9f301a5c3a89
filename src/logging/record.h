#pragma once
// Pieces of a log line, shared by the logger and its tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logging::record {

// Appends "YYYY/MM/DD hh:mm:ss.uuuuuu" for a UTC time given as seconds and
// nanoseconds since 1970-01-01; the microseconds are truncated.
void AppendTime(std::string& out, std::int64_t sec, std::uint32_t nsec);

// Appends v in decimal, left-padded with zeros to width digits.
void AppendPadded(std::string& out, std::uint64_t v, int width);

// The last element of a source path: everything up to and including the
// last separator is removed; a separator in the first position is not one.
// Windows builds also take '\' as a separator, since their tools may record
// paths in either form.
std::string_view ShortFile(std::string_view path);

// ERROR and FATAL records, orders up to this one, begin with their code.
constexpr int kErrorOrder = 20;

// The six-character level word for a level order ("INFO  " for 40).
std::string_view LevelName(int order);

// Appends text so that it cannot end a record or steer a terminal: line
// feed, carriage return and tab as \n, \r and \t; every other control
// byte (below 0x20, 0x7f) and every byte that starts no valid UTF-8
// sequence as \xNN (two lower-case hex digits); the C1 controls U+0080 to
// U+009F and the separators U+2028 and U+2029 as \uNNNN. Everything else,
// printable UTF-8 and the backslash included, is kept as it is.
void AppendEscaped(std::string& out, std::string_view text);

// A record's message and transaction id are kept to these many bytes, so
// that no record grows with what a request names (a walk that fails
// 3,000 levels deep would log a 750 KB path): the message's first 8 KiB are
// shown with its length, the id's first 256 bytes with "...".
constexpr std::size_t kMessageMax = 8192;
constexpr std::size_t kTransactionIDMax = 256;

// Appends the message escaped, cut to kMessageMax with its length; and the
// transaction id escaped, cut to kTransactionIDMax.
void AppendMessage(std::string& out, std::string_view message);
void AppendTransactionID(std::string& out, std::string_view txid);

}  // namespace logging::record
