// The DWARF line-number program (DWARF 4, section 6.2), enough of it to map
// an address to a file and a line.
#include "pe/dwarf_line.h"

#include <algorithm>

namespace platform::win {
namespace {

// A bounds-checked reader; after a failed read ok() stays false and every
// further read yields 0.
class cursor {
 public:
  explicit cursor(std::span<const unsigned char> b) : b_(b) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= b_.size(); }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) {
    if (p > b_.size()) ok_ = false;
    pos_ = std::min(p, b_.size());
  }
  std::uint64_t fixed(std::size_t n) {
    if (!ok_ || b_.size() - pos_ < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
  std::uint64_t uleb() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      std::uint8_t byte = u8();
      if (!ok_) return 0;
      if (shift < 64) v |= std::uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return v;
    }
  }
  std::int64_t sleb() {
    std::uint64_t v = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = u8();
      if (!ok_) return 0;
      if (shift < 64) v |= std::uint64_t{byte & 0x7fu} << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) v |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(v);
  }
  std::string_view cstr() {
    if (!ok_) return {};
    const unsigned char* start = b_.data() + pos_;
    auto end = std::find(b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.end(), 0);
    if (end == b_.end()) {
      ok_ = false;
      return {};
    }
    std::size_t n = static_cast<std::size_t>(end - (b_.begin() + static_cast<std::ptrdiff_t>(pos_)));
    pos_ += n + 1;
    return std::string_view(reinterpret_cast<const char*>(start), n);
  }

 private:
  std::span<const unsigned char> b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool isAbsolute(std::string_view p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

}  // namespace

void LineTable::Load(std::span<const unsigned char> section) {
  cursor c(section);
  while (c.ok() && section.size() - c.pos() >= 4) {
    std::uint64_t len = c.fixed(4);
    bool dwarf64 = len == 0xffffffff;
    if (dwarf64) len = c.fixed(8);
    if (!c.ok() || (!dwarf64 && len >= 0xfffffff0) || len > section.size() - c.pos()) break;
    std::size_t start = c.pos();
    loadUnit(section.subspan(start, static_cast<std::size_t>(len)), dwarf64);
    c.seek(start + static_cast<std::size_t>(len));
  }
  // By address; at one address the end of a sequence before the start of
  // the next one, otherwise the order of the programs.
  std::stable_sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return (a.file == kEnd) > (b.file == kEnd);
  });
}

void LineTable::loadUnit(std::span<const unsigned char> unit, bool dwarf64) {
  cursor c(unit);
  std::uint16_t version = static_cast<std::uint16_t>(c.fixed(2));
  if (!c.ok() || version < 2 || version > 4) return;
  std::uint64_t headerLen = c.fixed(dwarf64 ? 8 : 4);
  if (!c.ok() || headerLen > unit.size() - c.pos()) return;
  std::size_t program = c.pos() + static_cast<std::size_t>(headerLen);
  std::uint8_t minInst = c.u8();
  if (version >= 4) c.u8();  // operations per instruction: 1 on this target
  c.u8();                    // default is_stmt
  auto lineBase = static_cast<std::int8_t>(c.u8());
  std::uint8_t lineRange = c.u8();
  std::uint8_t opcodeBase = c.u8();
  if (!c.ok() || lineRange == 0 || opcodeBase == 0) return;
  std::vector<std::uint8_t> argCounts(opcodeBase, 0);
  for (std::size_t i = 1; i < opcodeBase; ++i) argCounts[i] = c.u8();

  // Directory 0 is the compilation directory, which only .debug_info names.
  std::vector<std::string_view> dirs{std::string_view()};
  for (;;) {
    std::string_view d = c.cstr();
    if (!c.ok() || d.empty()) break;
    dirs.push_back(d);
  }
  // File numbers count from 1; unit-local numbers map into files_.
  const auto unknownFile = static_cast<std::uint32_t>(files_.size());
  files_.emplace_back();
  std::vector<std::uint32_t> fileIds{unknownFile};
  auto addFile = [&](std::string_view name, std::uint64_t dir) {
    std::string path;
    if (!isAbsolute(name) && dir < dirs.size() && !dirs[dir].empty()) {
      path.assign(dirs[dir]);
      path += '/';
    }
    path += name;
    fileIds.push_back(static_cast<std::uint32_t>(files_.size()));
    files_.push_back(std::move(path));
  };
  for (;;) {
    std::string_view name = c.cstr();
    if (!c.ok() || name.empty()) break;
    std::uint64_t dir = c.uleb();
    c.uleb();  // modification time
    c.uleb();  // length
    if (!c.ok()) return;
    addFile(name, dir);
  }

  c.seek(program);
  std::uint64_t addr = 0, file = 1;
  std::int64_t line = 1;
  std::size_t sequenceStart = rows_.size();
  auto emit = [&](bool end) {
    if (end) {
      // A row at or past the end of its own sequence covers nothing.
      while (rows_.size() > sequenceStart && rows_.back().addr >= addr) rows_.pop_back();
      rows_.push_back({addr, kEnd, 0});
      sequenceStart = rows_.size();
      return;
    }
    std::uint32_t id = file < fileIds.size() ? fileIds[file] : unknownFile;
    std::uint32_t l = line > 0 && line < 0x7fffffff ? static_cast<std::uint32_t>(line) : 0;
    rows_.push_back({addr, id, l});
  };
  // Line numbers of a malformed program may run off: they stay within range.
  auto addLine = [&](std::int64_t delta) {
    if (__builtin_add_overflow(line, delta, &line)) line = 0;
  };
  const std::uint64_t constAdd = std::uint64_t{(255u - opcodeBase) / lineRange} * minInst;
  while (c.ok() && !c.atEnd()) {
    std::uint8_t op = c.u8();
    if (op >= opcodeBase) {
      unsigned adj = op - opcodeBase;
      addr += std::uint64_t{adj / lineRange} * minInst;
      addLine(lineBase + static_cast<int>(adj % lineRange));
      emit(false);
      continue;
    }
    switch (op) {
      case 0: {  // extended
        std::uint64_t len = c.uleb();
        if (!c.ok() || len == 0 || len > unit.size() - c.pos()) return;
        std::size_t next = c.pos() + static_cast<std::size_t>(len);
        std::uint8_t sub = c.u8();
        if (sub == 1) {  // end of sequence
          emit(true);
          addr = 0;
          file = 1;
          line = 1;
        } else if (sub == 2 && len - 1 <= 8) {  // set address
          addr = c.fixed(static_cast<std::size_t>(len - 1));
        } else if (sub == 3) {  // define file
          std::string_view name = c.cstr();
          std::uint64_t dir = c.uleb();
          if (c.ok()) addFile(name, dir);
        }
        c.seek(next);
        break;
      }
      case 1:  // copy
        emit(false);
        break;
      case 2:  // advance pc
        addr += c.uleb() * minInst;
        break;
      case 3:  // advance line
        addLine(c.sleb());
        break;
      case 4:  // set file
        file = c.uleb();
        break;
      case 8:  // const add pc
        addr += constAdd;
        break;
      case 9:  // fixed advance pc
        addr += c.fixed(2);
        break;
      default:  // operands of the others (and of opcodes unknown here) are ULEB128s
        for (std::uint8_t i = 0; i < argCounts[op]; ++i) c.uleb();
        break;
    }
  }
}

LineTable::Location LineTable::Find(std::uint64_t addr) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), addr,
                             [](std::uint64_t a, const row& r) { return a < r.addr; });
  if (it == rows_.begin()) return {};
  --it;
  if (it->file == kEnd || it->line == 0 || it->file >= files_.size() || files_[it->file].empty()) return {};
  return {files_[it->file], static_cast<int>(it->line)};
}

}  // namespace platform::win
