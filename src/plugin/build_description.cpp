#include "plugin/build_description.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/build_info.h"
#include "base/jsontext.h"
#include "os/process.h"
#include "base/ascii.h"

namespace plugin {

std::string SymanticVersion::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch) + "." +
         std::to_string(Build);
}

namespace {

// --- times -------------------------------------------------------------------

constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kCompileDateLayout = "Mon, 02 Jan 2006 15:04:05 -0700";

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned daysIn(std::int64_t y, unsigned m) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kLen[m - 1];
}

// A cursor over a date text; each step either consumes its element or
// reports what it expected.
class dateText {
 public:
  explicit dateText(std::string_view s) : s_(s) {}

  bool digits(std::size_t n, int& v) {
    if (s_.size() - pos_ < n) return false;
    int r = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      r = r * 10 + (c - '0');
    }
    v = r;
    pos_ += n;
    return true;
  }
  bool literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }
  template <std::size_t N>
  bool oneOf(const std::string_view (&names)[N], unsigned& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<unsigned>(i);
        return true;
      }
    }
    return false;
  }
  bool atEnd() const { return pos_ == s_.size(); }
  std::string_view rest() const { return s_.substr(pos_); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

Error dateError(std::string_view text, std::string_view layoutElem, std::string_view rest) {
  std::string msg = "parsing time \"";
  msg.append(text);
  msg += "\" as \"";
  msg.append(kCompileDateLayout);
  msg += "\": cannot parse \"";
  msg.append(rest);
  msg += "\" as \"";
  msg.append(layoutElem);
  msg += '"';
  return base::NewError(std::move(msg));
}

Error rangeError(std::string_view text, std::string_view what) {
  std::string msg = "parsing time \"";
  msg.append(text);
  msg += "\": ";
  msg.append(what);
  msg += " out of range";
  return base::NewError(std::move(msg));
}

// Parses RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"), as a time field
// of the build metadata would be written.
bool parseRfc3339(std::string_view s, Time& out) {
  dateText t(s);
  int y, mo, d, h, mi, se;
  if (!t.digits(4, y) || !t.literal("-") || !t.digits(2, mo) || !t.literal("-") || !t.digits(2, d)) return false;
  if (!(t.literal("T") || t.literal("t")) || !t.digits(2, h) || !t.literal(":") || !t.digits(2, mi) ||
      !t.literal(":") || !t.digits(2, se))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysIn(y, static_cast<unsigned>(mo)) || h > 23 ||
      mi > 59 || se > 59)
    return false;
  std::uint32_t nsec = 0;
  if (t.literal(".")) {
    int digit, n = 0;
    while (t.digits(1, digit)) {
      if (n < 9) nsec = nsec * 10 + static_cast<std::uint32_t>(digit);
      ++n;
    }
    if (n == 0) return false;
    for (; n < 9; ++n) nsec *= 10;
  }
  int offset = 0;
  if (!(t.literal("Z") || t.literal("z"))) {
    int sign = t.literal("+") ? 1 : t.literal("-") ? -1 : 0;
    int oh, om;
    if (sign == 0 || !t.digits(2, oh) || !t.literal(":") || !t.digits(2, om) || oh > 23 || om > 59) return false;
    offset = sign * (oh * 3600 + om * 60);
  }
  if (!t.atEnd()) return false;
  std::int64_t local = base::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                       h * 3600 + mi * 60 + se;
  out = Time{local - offset, nsec, offset};
  return true;
}

// --- reading the build metadata JSON -----------------------------------------

enum class recordKind { None, Metadata, Fixed, Strings, Version };

// Where a JSON value goes: a number, a text, a time or a record, or nowhere.
struct slot {
  enum class Kind { Skip, Int, Text, Time, Record } kind = Kind::Skip;
  std::int64_t* i = nullptr;
  std::string* s = nullptr;
  Time* t = nullptr;
  recordKind record = recordKind::None;
  void* target = nullptr;
  std::string_view key;
};

slot intSlot(std::string_view key, std::int64_t& v) { return {slot::Kind::Int, &v, nullptr, nullptr, recordKind::None, nullptr, key}; }
slot textSlot(std::string_view key, std::string& v) { return {slot::Kind::Text, nullptr, &v, nullptr, recordKind::None, nullptr, key}; }
slot timeSlot(std::string_view key, Time& v) { return {slot::Kind::Time, nullptr, nullptr, &v, recordKind::None, nullptr, key}; }
slot recordSlot(std::string_view key, recordKind k, void* v) { return {slot::Kind::Record, nullptr, nullptr, nullptr, k, v, key}; }

// The fields of a record, in declaration order, with their JSON keys.
std::vector<slot> fieldsOf(recordKind kind, void* target) {
  switch (kind) {
    case recordKind::Metadata: {
      auto* m = static_cast<Metadata*>(target);
      return {recordSlot("FixedFileInfo", recordKind::Fixed, &m->FixedFileInfo),
              recordSlot("StringFileInfo", recordKind::Strings, &m->StringFileInfo),
              timeSlot("RunningSince", m->RunningSince), timeSlot("CompiledOn", m->CompiledOn),
              textSlot("BuildSHA", m->BuildSHA)};
    }
    case recordKind::Fixed: {
      auto* f = static_cast<FixedFileInfo*>(target);
      return {recordSlot("FileVersion", recordKind::Version, &f->FileVersion),
              recordSlot("ProductVersion", recordKind::Version, &f->ProductVersion), textSlot("FileType", f->FileType)};
    }
    case recordKind::Strings: {
      auto* s = static_cast<StringFileInfo*>(target);
      return {textSlot("FileDescription", s->Description), textSlot("LegalCopyright", s->Copyright),
              textSlot("OriginalFilename", s->Filename), textSlot("ProductVersion", s->ProductVersion),
              textSlot("ProductName", s->ProductName)};
    }
    case recordKind::Version: {
      auto* v = static_cast<SymanticVersion*>(target);
      return {intSlot("major", v->Major), intSlot("minor", v->Minor), intSlot("patch", v->Patch),
              intSlot("build", v->Build)};
    }
    case recordKind::None: break;
  }
  return {};
}

slot findField(recordKind kind, void* target, std::string_view key) {
  std::vector<slot> fields = fieldsOf(kind, target);
  for (const slot& f : fields)
    if (f.key == key) return f;
  for (const slot& f : fields)
    if (base::JsonKeyEquals(key, f.key)) return f;
  return {};
}

using json = nlohmann::json;

// Walks the SAX events of a JSON text. Without a target it only validates
// (and keeps the parse error); with one it fills the fields in text order.
class metadataReader final : public nlohmann::json_sax<json> {
 public:
  explicit metadataReader(Metadata* target) {
    pending_ = target ? recordSlot("", recordKind::Metadata, target) : slot{};
  }

  Error err;  // the first parse or type error

  bool null() override {
    next();  // null changes nothing
    return true;
  }
  bool boolean(bool) override { return scalar("bool"); }
  bool number_integer(number_integer_t v) override { return number(v, true, "number"); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return number(0, false, "number " + std::to_string(v));
    return number(static_cast<std::int64_t>(v), true, "number");
  }
  bool number_float(number_float_t, const string_t& s) override { return number(0, false, "number " + s); }
  bool string(string_t& v) override {
    slot s = take();
    if (s.kind == slot::Kind::Text) {
      *s.s = v;
    } else if (s.kind == slot::Kind::Time) {
      Time t;
      if (parseRfc3339(v, t))
        *s.t = t;
      else
        typeError("string \"" + v + "\" is not an RFC 3339 time", s);
    } else if (s.kind != slot::Kind::Skip) {
      typeError("string", s);
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar("binary"); }
  bool start_object(std::size_t) override {
    slot s = take();
    if (s.kind == slot::Kind::Record) {
      stack_.push_back({s.record, s.target});
    } else {
      if (s.kind != slot::Kind::Skip) typeError("object", s);
      stack_.push_back({recordKind::None, nullptr});
    }
    return true;
  }
  bool key(string_t& k) override {
    const frame& f = stack_.back();
    pending_ = f.kind == recordKind::None ? slot{} : findField(f.kind, f.target, k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    next();
    return true;
  }
  bool start_array(std::size_t) override {
    slot s = take();
    if (s.kind != slot::Kind::Skip) typeError("array", s);
    stack_.push_back({recordKind::None, nullptr});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    next();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!err) err = base::NewError(std::string("build metadata: ") + ex.what());
    return false;
  }

 private:
  struct frame {
    recordKind kind;
    void* target;
  };

  // The slot of the value now read; values inside arrays and unknown
  // members go nowhere.
  slot take() {
    slot s = pending_;
    pending_ = slot{};
    return s;
  }
  void next() { take(); }

  bool scalar(const std::string& what) {
    slot s = take();
    if (s.kind != slot::Kind::Skip) typeError(what, s);
    return true;
  }
  bool number(std::int64_t v, bool isInt, const std::string& what) {
    slot s = take();
    if (s.kind == slot::Kind::Int && isInt)
      *s.i = v;
    else if (s.kind != slot::Kind::Skip)
      typeError(what, s);
    return true;
  }
  void typeError(const std::string& what, const slot& s) {
    if (err) return;
    std::string msg = "build metadata: cannot read " + what + " into ";
    msg += s.key.empty() ? std::string("the build description") : "field \"" + std::string(s.key) + "\"";
    err = base::NewError(std::move(msg));
  }

  slot pending_;
  std::vector<frame> stack_;
};

Error runReader(std::string_view text, metadataReader& r) {
  try {
    bool ok = json::sax_parse(text.begin(), text.end(), &r, json::input_format_t::json, true);
    if (!ok && !r.err) r.err = base::NewError("build metadata: invalid JSON");
  } catch (const std::exception& e) {
    if (!r.err) r.err = base::NewError(std::string("build metadata: ") + e.what());
  }
  return r.err;
}

// The offset of local time from UTC at a moment, from the C library's civil
// times (the standard library of this compiler has no time zone database).
int localOffsetAt(std::int64_t sec) {
  static std::mutex mu;  // localtime and gmtime share static storage
  std::time_t t = static_cast<std::time_t>(sec);
  std::lock_guard<std::mutex> lock(mu);
  std::tm* lp = std::localtime(&t);
  if (!lp) return 0;
  std::tm local = *lp;
  std::tm* up = std::gmtime(&t);
  if (!up) return 0;
  std::tm utc = *up;
  auto civilSeconds = [](const std::tm& tm) {
    return base::DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday)) * 86400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  };
  return static_cast<int>(civilSeconds(local) - civilSeconds(utc));
}

}  // namespace

Time Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::int64_t sec = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  auto nsec = static_cast<std::uint32_t>(ns - sec * 1000000000);
  return Time{sec, nsec, localOffsetAt(sec)};
}

Error ParseCompileDate(std::string_view text, Time& out) {
  dateText t(text);
  unsigned wday = 0, mon = 0;
  int day, year, h, m, s, oh, om;
  if (!t.oneOf(kDays, wday)) return dateError(text, "Mon", t.rest());
  if (!t.literal(", ")) return dateError(text, ", ", t.rest());
  if (!t.digits(2, day)) return dateError(text, "02", t.rest());
  if (!t.literal(" ")) return dateError(text, " ", t.rest());
  if (!t.oneOf(kMonths, mon)) return dateError(text, "Jan", t.rest());
  if (!t.literal(" ")) return dateError(text, " ", t.rest());
  if (!t.digits(4, year)) return dateError(text, "2006", t.rest());
  if (!t.literal(" ")) return dateError(text, " ", t.rest());
  if (!t.digits(2, h)) return dateError(text, "15", t.rest());
  if (!t.literal(":")) return dateError(text, ":", t.rest());
  if (!t.digits(2, m)) return dateError(text, "04", t.rest());
  if (!t.literal(":")) return dateError(text, ":", t.rest());
  if (!t.digits(2, s)) return dateError(text, "05", t.rest());
  if (!t.literal(" ")) return dateError(text, " ", t.rest());
  int sign = t.literal("+") ? 1 : t.literal("-") ? -1 : 0;
  if (sign == 0 || !t.digits(2, oh) || !t.digits(2, om)) return dateError(text, "-0700", t.rest());
  if (!t.atEnd()) {
    return base::NewError("parsing time \"" + std::string(text) + "\": extra text: \"" +
                               std::string(t.rest()) + "\"");
  }
  if (h > 23) return rangeError(text, "hour");
  if (m > 59) return rangeError(text, "minute");
  if (s > 59) return rangeError(text, "second");
  if (day < 1 || static_cast<unsigned>(day) > daysIn(year, mon + 1)) return rangeError(text, "day");
  if (oh > 23 || om > 59) return rangeError(text, "time zone offset");
  int offset = sign * (oh * 3600 + om * 60);
  std::int64_t local =
      base::DaysFromCivil(year, mon + 1, static_cast<unsigned>(day)) * 86400 + h * 3600 + m * 60 + s;
  out = Time{local - offset, 0, offset};
  return nullptr;
}

Error ReadBuildMetadata(std::string_view text, Metadata& md) {
  metadataReader validator(nullptr);
  if (Error err = runReader(text, validator)) return err;
  metadataReader filler(&md);
  return runReader(text, filler);
}

base::Result<Metadata> NewMetadata(std::string_view compileDate, std::string_view buildSHA,
                                       std::string_view metadataJSON, const Time& now, base::Writer& diagnostics) {
  Time compiled;
  if (Error err = ParseCompileDate(compileDate, compiled)) {
    (void)diagnostics.Write(err->Error() + "\n");  // a note only: the report goes on
    compiled = now;
  }
  Metadata md;
  md.RunningSince = now;
  md.CompiledOn = compiled;
  md.BuildSHA = std::string(buildSHA);
  Error err = ReadBuildMetadata(metadataJSON, md);
  return {std::move(md), std::move(err)};
}

std::pair<const Metadata&, Error> GetMetadata() {
  static std::optional<Metadata> held;
  if (held) return {*held, nullptr};
  auto out = os::Stdout();
  auto [md, err] = NewMetadata(buildinfo::kCompileDate, buildinfo::kBuildSHA, buildinfo::kBuildMetadata, Now(), *out);
  held.emplace(std::move(md));
  return {*held, std::move(err)};
}

Version VersionOf(const Metadata& md) {
  Version v;
  v.Name = md.StringFileInfo.Filename;
  v.FileVersion = md.FixedFileInfo.FileVersion.String();
  v.ProductVersion = md.StringFileInfo.ProductVersion;
  v.BuildSHA = md.BuildSHA;
  v.CompiledOn = md.CompiledOn;
  v.RunningSince = md.RunningSince;
  return v;
}

base::Result<Version> CreateVersion() {
  auto [md, err] = GetMetadata();
  if (err) return {Version{}, err};
  return {VersionOf(md), nullptr};
}

std::string VersionJSON(const Version& v) {
  std::string out;
  out.reserve(256);
  auto text = [&](std::size_t i, std::string_view s) {
    out += i == 0 ? "{\"" : ",\"";
    out += Version::kJSONKeys[i];
    out += "\":";
    base::AppendJsonString(out, s);
  };
  auto time = [&](std::size_t i, const Time& t) {
    out += ",\"";
    out += Version::kJSONKeys[i];
    out += "\":\"";
    base::AppendRfc3339(out, t.sec, t.nsec, t.offsetSeconds);
    out += '"';
  };
  text(0, v.Name);
  text(1, v.FileVersion);
  text(2, v.ProductVersion);
  time(3, v.LastModifiedOn);
  text(4, v.BuildSHA);
  time(5, v.CompiledOn);
  time(6, v.RunningSince);
  out += '}';
  return out;
}

Error WriteVersion(base::Writer& w) {
  auto [v, err] = CreateVersion();
  if (err) return err;
  return w.Write(VersionJSON(v));
}

Error VersionAction() {
  struct closeAtEnd {
    ~closeAtEnd() { os::CloseStdout(); }
  } closer;
  auto out = os::Stdout();
  return WriteVersion(*out);
}

}  // namespace plugin
