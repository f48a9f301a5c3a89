#include "base/format.h"

#include <charconv>
#include <system_error>

#include "base/hex.h"

namespace base {
namespace {

void appendUint(std::string& out, std::uint64_t v) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615. Digits are filled in from
  // the end backwards, and the do-while makes 0 print as "0" rather than as nothing.
  char buf[20];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void appendInt(std::string& out, std::int64_t v, bool plus) {
  // Negate in unsigned arithmetic so that the most negative value survives.
  std::uint64_t mag = static_cast<std::uint64_t>(v);
  // For v = -5, mag starts as 2^64 - 5, and ~mag + 1 brings it to 5.
  if (v < 0) {
    out += '-';
    mag = ~mag + 1;
  } else if (plus) {
    out += '+';
  }
  appendUint(out, mag);
}

void appendDouble(std::string& out, double d) {
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 prints as "0.1". That is at most 24 characters, which the buffer holds.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  if (res.ec == std::errc()) out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void appendHex(std::string& out, std::uint64_t v) {
  char buf[16];
  char* p = buf + sizeof buf;
  do {
    *--p = HexDigit(static_cast<unsigned>(v));
    v >>= 4;
  } while (v != 0);
  out += "0x";
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

const char* typeName(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::Str: return "string";
    case FormatArg::Kind::Int: return "int";
    case FormatArg::Kind::Uint: return "uint";
    case FormatArg::Kind::Bool: return "bool";
    case FormatArg::Kind::Double: return "float64";
    case FormatArg::Kind::Err: return "error";
    case FormatArg::Kind::Ptr: return "pointer";
  }
  return "?";
}

// The plain text of a value, as used inside markers.
void appendPlain(std::string& out, const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::Str: out += a.str(); break;
    case FormatArg::Kind::Int: appendInt(out, a.i(), false); break;
    case FormatArg::Kind::Uint: appendUint(out, a.u()); break;
    case FormatArg::Kind::Bool: out += a.u() ? "true" : "false"; break;
    case FormatArg::Kind::Double: appendDouble(out, a.d()); break;
    case FormatArg::Kind::Err:
      // A null error adds nothing here; appendTyped prints "<nil>" before it would get this far.
      if (a.err()) out += a.err()->Error();
      break;
    case FormatArg::Kind::Ptr: appendHex(out, a.u()); break;
  }
}

// "type=value", or "<nil>" for an absent error.
void appendTyped(std::string& out, const FormatArg& a) {
  if (a.kind() == FormatArg::Kind::Err && !a.err()) {
    out += "<nil>";
    return;
  }
  out += typeName(a);
  out += '=';
  appendPlain(out, a);
}

void appendBadVerb(std::string& out, std::string_view verb, const FormatArg& a) {
  out += "%!";
  out += verb;
  out += '(';
  appendTyped(out, a);
  out += ')';
}

void appendArg(std::string& out, std::string_view verb, bool plus, const FormatArg& a) {
  // A verb of several bytes, such as a non-ASCII character, becomes '\0', matches no case below
  // and ends in the bad-verb marker.
  const char v = verb.size() == 1 ? verb[0] : '\0';
  switch (a.kind()) {
    case FormatArg::Kind::Str:
      if (v == 's' || v == 'v') {
        out += a.str();
        return;
      }
      break;
    case FormatArg::Kind::Int:
      if (v == 'd' || v == 'v') {
        // The plus counts for 'd' only: 5 prints as "+5" under "%+d" but as "5" under "%+v".
        appendInt(out, a.i(), plus && v == 'd');
        return;
      }
      break;
    case FormatArg::Kind::Uint:
      if (v == 'd' || v == 'v') {
        if (plus && v == 'd') out += '+';
        appendUint(out, a.u());
        return;
      }
      break;
    case FormatArg::Kind::Bool:
    case FormatArg::Kind::Double:
    case FormatArg::Kind::Ptr:
      if (v == 'v') {
        appendPlain(out, a);
        return;
      }
      break;
    case FormatArg::Kind::Err:
      if (!a.err()) {
        if (v == 'v') {
          out += "<nil>";
          return;
        }
        // A null error under another verb gets a marker without a type name, such as "%!s(<nil>)".
        break;
      }
      if (v == 's') {
        a.err()->Format(out, "s");
        return;
      }
      if (v == 'v') {
        a.err()->Format(out, plus ? "+v" : "v");
        return;
      }
      break;
  }
  appendBadVerb(out, verb, a);
}

// Length of the UTF-8 sequence that starts with lead, so that a marker never
// splits a character of the format.
std::size_t seqLen(unsigned char lead) {
  // A stray continuation byte (0x80 to 0xBF) also counts as one byte.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

void AppendFormat(std::string& out, std::string_view fmt, std::span<const FormatArg> args) {
  std::size_t argi = 0;
  std::size_t i = 0;
  const std::size_t n = fmt.size();
  while (i < n) {
    std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    bool plus = false;
    // Repeated plus signs count as one.
    while (i < n && fmt[i] == '+') {
      plus = true;
      ++i;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t len = seqLen(static_cast<unsigned char>(fmt[i]));
    // A sequence cut short by the end of the format is clamped, so i never passes n.
    if (len > n - i) len = n - i;
    std::string_view verb = fmt.substr(i, len);
    i += len;
    // "%%" uses up no argument.
    if (verb == "%") {
      out += '%';
      continue;
    }
    // The pass goes on after the marker, so "%d %d" with the single argument 1 gives "1
    // %!d(MISSING)".
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    appendArg(out, verb, plus, args[argi++]);
  }
  // "%d" with the arguments 1, "x" and 2 gives "1%!(EXTRA string=x, int=2)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      appendTyped(out, args[k]);
    }
    out += ')';
  }
}

}  // namespace base
