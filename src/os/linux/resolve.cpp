// Address to function, file and line, read from the module that holds the
// address (the program itself, or a shared library in dynamic builds): its
// file is mapped on the first lookup and only the parts that one address
// needs are read (elf_debug.h). A reply that shows a call stack thus costs a
// few page reads, not a parse of the program's whole debug information.
#include <cxxabi.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "os/stack.h"
#include "image/elf_debug.h"

namespace os {
namespace {

std::string demangle(const std::string& name) {
  if (name.empty()) return {};
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status == 0 && out) {
    std::string s(out);
    std::free(out);
    return s;
  }
  std::free(out);
  return name;
}

// A module's file, mapped read-only for the life of the process.
struct mappedFile {
  std::string path;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

std::vector<mappedFile>& files() {
  static auto* f = new std::vector<mappedFile>();  // never destroyed: lookups may run at exit
  return *f;
}

const mappedFile& mapFile(const std::string& path) {
  for (const mappedFile& f : files()) {
    if (f.path == path) return f;
  }
  mappedFile m;
  m.path = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const unsigned char*>(p);
      m.size = static_cast<std::size_t>(st.st_size);
    }
  }
  if (fd >= 0) ::close(fd);
  files().push_back(std::move(m));
  return files().back();
}

// The loaded module whose segments hold an address.
struct module {
  std::uintptr_t pc = 0;
  bool found = false;
  std::string path;
  std::uintptr_t bias = 0;
};

int onModule(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* m = static_cast<module*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (m->pc < start || m->pc - start >= ph.p_memsz) continue;
    m->found = true;
    m->bias = info->dlpi_addr;
    // The program itself has no name here; its file is found through /proc.
    m->path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "/proc/self/exe";
    return 1;
  }
  return 0;
}

}  // namespace

Frame ResolveFrame(void* pc) {
  Frame f;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  // A return address points after the call; look up the call itself.
  module m;
  m.pc = reinterpret_cast<std::uintptr_t>(pc) - 1;
  ::dl_iterate_phdr(onModule, &m);
  if (m.found) {
    const mappedFile& file = mapFile(m.path);
    if (file.data) {
      image::elf::Location loc = image::elf::Lookup({file.data, file.size}, m.pc - m.bias);
      f.function = demangle(loc.function);
      f.file = std::move(loc.file);
      f.line = loc.line;
    }
  }
  if (f.function.empty()) f.function = "unknown";
  if (f.file.empty()) {
    f.file = "unknown";
    f.line = 0;
  }
  return f;
}

}  // namespace os
