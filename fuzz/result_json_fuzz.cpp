// The result writer round trip: entries built from the fuzz input are written
// as JSON, read back with nlohmann/json, and must come back member by member
// in field order, texts equal to the input with every byte that is not valid
// UTF-8 replaced by U+FFFD, times in RFC 3339 UTC form, and the text compact
// with "<", ">", "&", U+2028 and U+2029 never raw.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspect/entry.h"
#include "utf8_reference.h"

namespace {

using ordered = nlohmann::ordered_json;

// The braced list picks the initializer-list constructor, so the result is exactly two characters:
// 7 gives "07". Just the last two decimal digits of v survive, which is enough for months, days
// and clock fields.
std::string two(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// The expected time text through the standard calendar, where it reaches.
bool referenceTime(const inspect::Time& t, std::string& out) {
  using namespace std::chrono;
  // std::chrono::year ends at 32767: 30,000 years either side of 1970 stay inside.
  constexpr std::int64_t kLimit = std::int64_t{30000} * 366 * 86400;
  // Returns with out untouched, and checkTime then falls back to a check of the shape. 30000 * 366
  // days is about 30,062 mean years, so accepted years lie roughly between -28,092 and 32,032.
  if (t.sec > kLimit || t.sec < -kLimit) return false;
  const sys_seconds tp{seconds{t.sec}};
  // floor rounds toward the past, where a plain cast would round toward zero. For sec = -1 the day
  // is 1969-12-31 and the remainder 86399 seconds, or 23:59:59; a cast would leave a negative time
  // of day.
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{tp - day};
  const int y = static_cast<int>(ymd.year());
  std::string ys = std::to_string(y < 0 ? -y : y);
  // The absolute year is padded and the sign put in front afterwards: year -5 reads "-0005", and
  // year 12000 keeps its five digits.
  if (ys.size() < 4) ys.insert(0, 4 - ys.size(), '0');
  out = (y < 0 ? "-" : "") + ys + "-" + two(static_cast<unsigned>(ymd.month())) + "-" +
        two(static_cast<unsigned>(ymd.day())) + "T" + two(static_cast<unsigned>(hms.hours().count())) + ":" +
        two(static_cast<unsigned>(hms.minutes().count())) + ":" + two(static_cast<unsigned>(hms.seconds().count()));
  if (t.nsec != 0) {
    std::string f = std::to_string(t.nsec);
    // Left padding restores the place value before trailing zeros go: nsec 1000 becomes
    // "000001000", then "000001". nsec must stay below 1,000,000,000, as takeTime ensures, or 9 -
    // f.size() would wrap around.
    f.insert(0, 9 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return true;
}

std::optional<inspect::Time> takeTime(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  // The narrow range below runs from about year 1589 to year 11476, so it covers times before 1970
  // and five-digit years.
  inspect::Time t;
  // Mostly plausible file times, sometimes anything a 64-bit count holds.
  t.sec = in.ConsumeBool() ? in.ConsumeIntegral<std::int64_t>()
                           : in.ConsumeIntegralInRange<std::int64_t>(-12'000'000'000, 300'000'000'000);
  t.nsec = in.ConsumeIntegralInRange<std::uint32_t>(0, 999'999'999);
  return t;
}

void checkTime(const ordered& obj, const char* key, const std::optional<inspect::Time>& t) {
  if (!t) {
    // An absent time must leave no key at all; a null value would trap too.
    if (obj.contains(key)) __builtin_trap();
    return;
  }
  // at() throws on a missing key, so the caller compares the key list before it gets here.
  const auto& v = obj.at(key);
  if (!v.is_string()) __builtin_trap();
  const std::string& s = v.get_ref<const std::string&>();
  std::string want;
  // Past the calendar's reach just the shape is checked: 20 is the length of
  // "1970-01-01T00:00:00Z", the form with a four-digit year and no fraction.
  if (referenceTime(*t, want)) {
    if (s != want) __builtin_trap();
  } else if (s.size() < 20 || s.back() != 'Z' || s.find('T') == std::string::npos) {
    __builtin_trap();
  }
}

void checkText(const ordered& v, const std::string& input) {
  // The type test comes first because get_ref throws on another type. The parsed value is
  // compared, so an escape and the raw character count as equal; input "a\xFF" must come back as
  // "a" followed by U+FFFD.
  if (!v.is_string() || v.get_ref<const std::string&>() != fuzzref::ReplaceInvalidUtf8(input)) __builtin_trap();
}

// Outside strings there is no white space; inside, the escaped characters never stand raw.
void checkForm(std::string_view json) {
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<' || c == '>' || c == '&') __builtin_trap();
    // Near the end substr yields fewer than three bytes, which cannot equal either sequence, so no
    // bounds test is needed.
    if (json.substr(i, 3) == "\xE2\x80\xA8" || json.substr(i, 3) == "\xE2\x80\xA9") __builtin_trap();
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // With no input left the provider returns the range's minimum, so empty input tests the empty
  // array.
  std::vector<inspect::Entry> entries(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (auto& e : entries) {
    e.Path = in.ConsumeRandomLengthString(256);
    e.Platform = in.ConsumeBool() ? std::string("windows") : in.ConsumeRandomLengthString(16);
    e.Exists = in.ConsumeBool();
    // Such an entry gets no attributes, and the key list below then expects no "attributes"
    // member.
    if (!e.Exists) continue;
    auto a = std::make_unique<inspect::Attributes>();
    a->IsDirectory = in.ConsumeBool();
    a->SizeInBytes = in.ConsumeIntegral<std::int64_t>();
    a->Created = takeTime(in);
    a->LastModified = takeTime(in);
    a->LastAccessed = takeTime(in);
    // The extra bool makes empty text common, which matters because an empty version must be left
    // out of the JSON. The zero counts below work the same way.
    a->FileVersion = in.ConsumeBool() ? std::string() : in.ConsumeRandomLengthString(64);
    a->ProductVersion = in.ConsumeBool() ? std::string() : in.ConsumeRandomLengthString(64);
    a->FileCount = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int64_t>();
    a->DirCount = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int64_t>();
    e.Attributes = std::move(a);
  }

  const std::string json = inspect::ToJSON(entries);
  // The form and UTF-8 checks need the raw text: parsing drops white space and decodes escapes,
  // which would hide what they look for.
  checkForm(json);
  if (!fuzzref::IsValidUtf8(json)) __builtin_trap();
  const ordered doc = ordered::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value. The size must match before
  // doc[i] is indexed below.
  if (doc.is_discarded() || !doc.is_array() || doc.size() != entries.size()) __builtin_trap();

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const inspect::Entry& e = entries[i];
    const ordered& obj = doc[i];
    if (!obj.is_object()) __builtin_trap();
    std::vector<std::string> keys;
    for (const auto& item : obj.items()) keys.push_back(item.key());
    std::vector<std::string> want = {"path", "exists", "platform"};
    if (e.Attributes) want.push_back("attributes");
    // This compares order as well as presence, which works because ordered_json keeps the order of
    // the text; the default json type would sort "exists" before "path". It also ensures that the
    // at() calls below find their keys.
    if (keys != want) __builtin_trap();
    checkText(obj.at("path"), e.Path);
    checkText(obj.at("platform"), e.Platform);
    if (obj.at("exists") != e.Exists) __builtin_trap();
    if (!e.Attributes) continue;

    const inspect::Attributes& a = *e.Attributes;
    const ordered& at = obj.at("attributes");
    std::vector<std::string> akeys, awant;
    for (const auto& item : at.items()) akeys.push_back(item.key());
    if (a.IsDirectory) awant.push_back("isDirectory");
    // The size is expected even when 0, unlike the counts, and it may be negative since any 64-bit
    // value is drawn.
    awant.push_back("sizeInBytes");
    if (a.Created) awant.push_back("created");
    if (a.LastModified) awant.push_back("lastModified");
    if (a.LastAccessed) awant.push_back("lastAccessed");
    if (!a.FileVersion.empty()) awant.push_back("fileVersion");
    if (!a.ProductVersion.empty()) awant.push_back("productVersion");
    if (a.FileCount != 0) awant.push_back("fileCount");
    if (a.DirCount != 0) awant.push_back("dirCount");
    // Because the lists must be equal, a false isDirectory, an absent time, an empty version or a
    // zero count traps if its key is written anyway.
    if (akeys != awant) __builtin_trap();
    if (a.IsDirectory && at.at("isDirectory") != true) __builtin_trap();
    if (at.at("sizeInBytes").get<std::int64_t>() != a.SizeInBytes) __builtin_trap();
    checkTime(at, "created", a.Created);
    checkTime(at, "lastModified", a.LastModified);
    checkTime(at, "lastAccessed", a.LastAccessed);
    if (!a.FileVersion.empty()) checkText(at.at("fileVersion"), a.FileVersion);
    if (!a.ProductVersion.empty()) checkText(at.at("productVersion"), a.ProductVersion);
    if (a.FileCount != 0 && at.at("fileCount").get<std::int64_t>() != a.FileCount) __builtin_trap();
    if (a.DirCount != 0 && at.at("dirCount").get<std::int64_t>() != a.DirCount) __builtin_trap();
  }
  return 0;
}
