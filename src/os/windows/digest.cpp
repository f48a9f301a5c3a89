// Digests through the system's CNG (bcrypt.dll). Each algorithm's provider
// is opened once per digester, which serves many files on one thread; each
// input gets a hash object of its own, which CNG allocates (a finished hash
// object cannot be restarted without the reusable flag of newer systems).
// The library is loaded on first use, as the version service is: a run that
// asks for no hash loads nothing more at start-up.
#include "os/windows/win.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>

#include "os/digest.h"

namespace os {
namespace {

using openFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using closeFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using createFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using destroyFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using hashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using finishFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);

struct cngApi {
  openFn open = nullptr;
  closeFn close = nullptr;
  createFn create = nullptr;
  destroyFn destroy = nullptr;
  hashFn hash = nullptr;
  finishFn finish = nullptr;
  bool usable() const { return open && close && create && destroy && hash && finish; }
};

const cngApi& cng() {
  static const cngApi api = [] {
    cngApi a;
    if (HMODULE lib = windows::LoadSystemLibrary(L"bcrypt.dll")) {
      a.open = windows::Bind<openFn>(lib, "BCryptOpenAlgorithmProvider");
      a.close = windows::Bind<closeFn>(lib, "BCryptCloseAlgorithmProvider");
      a.create = windows::Bind<createFn>(lib, "BCryptCreateHash");
      a.destroy = windows::Bind<destroyFn>(lib, "BCryptDestroyHash");
      a.hash = windows::Bind<hashFn>(lib, "BCryptHashData");
      a.finish = windows::Bind<finishFn>(lib, "BCryptFinishHash");
    }
    return a;
  }();
  return api;
}

// BCryptHashData takes a ULONG length; larger spans go in pieces.
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

const wchar_t* cngName(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case DigestAlgorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::kMd5:
      return BCRYPT_MD5_ALGORITHM;
  }
  return nullptr;
}

base::Error statusError(const char* op, DigestAlgorithm a, NTSTATUS status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  std::string text = "digest: ";
  text += op;
  text += ' ';
  text += DigestName(a);
  text += ": status ";
  text += hex;
  return base::NewError(std::move(text));
}

class cngDigester final : public Digester {
 public:
  explicit cngDigester(DigestSet set) : set_(set) {}
  ~cngDigester() override {
    for (slot& s : slots_) {
      if (s.hash) cng().destroy(s.hash);
      if (s.alg) cng().close(s.alg, 0);
    }
  }
  cngDigester(const cngDigester&) = delete;
  cngDigester& operator=(const cngDigester&) = delete;

  // Opens the providers of the set.
  base::Error Open() {
    for (DigestAlgorithm a : kAllDigests) {
      if (!has(a)) continue;
      NTSTATUS st = cng().open(&at(a).alg, cngName(a), nullptr, 0);
      if (!BCRYPT_SUCCESS(st)) {
        at(a).alg = nullptr;
        return statusError("BCryptOpenAlgorithmProvider", a, st);
      }
    }
    return nullptr;
  }

  base::Error Begin() override {
    started_ = false;
    for (DigestAlgorithm a : kAllDigests) {
      if (!has(a)) continue;
      slot& s = at(a);
      drop(s);
      NTSTATUS st = cng().create(s.alg, &s.hash, nullptr, 0, nullptr, 0, 0);
      if (!BCRYPT_SUCCESS(st)) {
        s.hash = nullptr;
        return statusError("BCryptCreateHash", a, st);
      }
    }
    started_ = true;
    return nullptr;
  }

  base::Error Update(std::span<const std::uint8_t> data) override {
    if (!started_) return base::NewError("digest: update without a started input");
    for (DigestAlgorithm a : kAllDigests) {
      if (!has(a)) continue;
      slot& s = at(a);
      for (std::span<const std::uint8_t> rest = data; !rest.empty();) {
        std::size_t n = rest.size() < kLargestPiece ? rest.size() : kLargestPiece;
        // CNG only reads the input; its declaration lacks the const.
        NTSTATUS st = cng().hash(s.hash, const_cast<PUCHAR>(rest.data()), static_cast<ULONG>(n), 0);
        if (!BCRYPT_SUCCESS(st)) {
          started_ = false;
          return statusError("BCryptHashData", a, st);
        }
        rest = rest.subspan(n);
      }
    }
    return nullptr;
  }

  base::Result<DigestTexts> Finish() override {
    if (!started_) return {DigestTexts{}, base::NewError("digest: finish without a started input")};
    started_ = false;
    DigestTexts out;
    UCHAR md[32];  // the longest digest, sha256
    for (DigestAlgorithm a : kAllDigests) {
      if (!has(a)) continue;
      slot& s = at(a);
      const auto size = static_cast<ULONG>(DigestSize(a));
      NTSTATUS st = cng().finish(s.hash, md, size, 0);
      drop(s);
      if (!BCRYPT_SUCCESS(st)) return {DigestTexts{}, statusError("BCryptFinishHash", a, st)};
      out[static_cast<std::size_t>(a)] = HexOf({md, size});
    }
    return out;
  }

 private:
  struct slot {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
  };

  bool has(DigestAlgorithm a) const { return (set_ & DigestBit(a)) != 0; }
  slot& at(DigestAlgorithm a) { return slots_[static_cast<std::size_t>(a)]; }
  static void drop(slot& s) {
    if (s.hash) cng().destroy(s.hash);
    s.hash = nullptr;
  }

  DigestSet set_;
  std::array<slot, kDigestAlgorithms> slots_{};
  // Begin succeeded for every algorithm and no Finish or failure since.
  bool started_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Digester>> NewDigester(DigestSet set) {
  if (!cng().usable()) return {nullptr, base::NewError("digest: bcrypt.dll could not be loaded")};
  auto d = std::make_unique<cngDigester>(set);
  if (base::Error err = d->Open()) return {nullptr, err};
  return std::unique_ptr<Digester>(std::move(d));
}

}  // namespace os
