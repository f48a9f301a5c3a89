// Digests through the system's CNG (bcrypt.dll). Each algorithm's provider
// is opened once for the process (OpenDigests, when the configuration is
// read) and shared by every digester; each input gets a hash object of its
// own, which CNG allocates (a finished hash object cannot be restarted
// without the reusable flag of newer systems). The library is loaded on
// first use, as the version service is: a run that asks for no hash loads
// nothing more at start-up.
#include "os/windows/digest.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "os/digest.h"

namespace os {
namespace windows {

DigestCalls SystemDigestCalls() {
  static const DigestCalls calls = [] {
    DigestCalls c;
    if (HMODULE lib = LoadSystemLibrary(L"bcrypt.dll")) {
      c.open = Bind<decltype(c.open)>(lib, "BCryptOpenAlgorithmProvider");
      c.close = Bind<decltype(c.close)>(lib, "BCryptCloseAlgorithmProvider");
      c.create = Bind<decltype(c.create)>(lib, "BCryptCreateHash");
      c.destroy = Bind<decltype(c.destroy)>(lib, "BCryptDestroyHash");
      c.hash = Bind<decltype(c.hash)>(lib, "BCryptHashData");
      c.finish = Bind<decltype(c.finish)>(lib, "BCryptFinishHash");
      c.importKey = Bind<decltype(c.importKey)>(lib, "BCryptImportKeyPair");
      c.destroyKey = Bind<decltype(c.destroyKey)>(lib, "BCryptDestroyKey");
      c.verify = Bind<decltype(c.verify)>(lib, "BCryptVerifySignature");
    }
    return c;
  }();
  return calls;
}

}  // namespace windows

namespace {

// The calls in use and the providers opened through them. Written under mu
// only; digesters read them after NewDigester took mu, and they do not
// change while a digester is alive.
struct cngState {
  std::mutex mu;
  bool chosen = false;  // calls set: the system's, or a test's
  windows::DigestCalls calls;
  std::array<BCRYPT_ALG_HANDLE, kDigestAlgorithms> providers{};
};

cngState& state() {
  static cngState s;
  return s;
}

const windows::DigestCalls& cng() { return state().calls; }

bool usable(const windows::DigestCalls& c) {
  return c.open && c.close && c.create && c.destroy && c.hash && c.finish;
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

std::string statusHex(NTSTATUS status) { return windows::CodeHex(static_cast<unsigned long>(status)); }

base::Error statusError(const char* op, DigestAlgorithm a, NTSTATUS status) {
  std::string text = "digest: ";
  text += op;
  text += ' ';
  text += DigestName(a);
  text += ": status ";
  text += statusHex(status);
  return base::NewError(std::move(text));
}

class cngDigester final : public Digester {
 public:
  // providers: the process's, opened for every algorithm of the set.
  cngDigester(DigestSet set, const std::array<BCRYPT_ALG_HANDLE, kDigestAlgorithms>& providers) : set_(set) {
    for (std::size_t i = 0; i < kDigestAlgorithms; ++i) slots_[i].alg = providers[i];
  }
  ~cngDigester() override {
    for (slot& s : slots_) drop(s);
  }
  cngDigester(const cngDigester&) = delete;
  cngDigester& operator=(const cngDigester&) = delete;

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
    BCRYPT_ALG_HANDLE alg = nullptr;  // the process's; never closed here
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

// Opens the providers of the set not open yet; mu held.
base::Error openProviders(cngState& st, DigestSet set) {
  if (!st.chosen) {
    st.calls = windows::SystemDigestCalls();
    st.chosen = true;
  }
  for (DigestAlgorithm a : kAllDigests) {
    if ((set & DigestBit(a)) == 0) continue;
    BCRYPT_ALG_HANDLE& alg = st.providers[static_cast<std::size_t>(a)];
    if (alg) continue;
    std::string name = "hash algorithm \"" + std::string(DigestName(a)) + "\" is refused by the system: ";
    if (!usable(st.calls)) return base::NewError(name + "bcrypt.dll could not be loaded");
    NTSTATUS status = st.calls.open(&alg, cngName(a), nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      alg = nullptr;
      return base::NewError(name + "BCryptOpenAlgorithmProvider status " + statusHex(status));
    }
  }
  return nullptr;
}

}  // namespace

namespace windows {

void SetDigestCalls(const DigestCalls& calls) {
  cngState& st = state();
  std::lock_guard<std::mutex> lk(st.mu);
  for (BCRYPT_ALG_HANDLE& alg : st.providers) {
    if (alg) st.calls.close(alg, 0);
    alg = nullptr;
  }
  st.calls = calls;
  st.chosen = true;
}

}  // namespace windows

base::Error OpenDigests(DigestSet set) {
  cngState& st = state();
  std::lock_guard<std::mutex> lk(st.mu);
  return openProviders(st, set);
}

base::Result<std::unique_ptr<Digester>> NewDigester(DigestSet set) {
  cngState& st = state();
  std::lock_guard<std::mutex> lk(st.mu);
  if (base::Error err = openProviders(st, set)) return {nullptr, err};
  return std::unique_ptr<Digester>(std::make_unique<cngDigester>(set, st.providers));
}

}  // namespace os
