// Reads one request from the input (trickled in pieces whose size the first
// byte picks), routes it, reads its body and writes a response that carries
// its fields back; checks what the reader and writer promise. A second part
// of the input, after the first NUL, is used as a path template without
// expressions against the request's decoded path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/router.h"
#include "http/server.h"

namespace {

class trickle final : public base::Reader {
 public:
  trickle(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (pos_ >= data_.size()) return {0, base::ErrEOF()};
    std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, nullptr};
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

std::shared_ptr<http::Route> route(const char* path) {
  auto r = std::make_shared<http::Route>();
  r->Path = path;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::size_t steps[] = {1, 2, 3, 7, 64, 4095, 4096, 1 << 20};
  std::size_t step = steps[data[0] % (sizeof steps / sizeof steps[0])];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view wire = rest, tmpl;
  if (std::size_t nul = rest.find('\0'); nul != std::string_view::npos) {
    wire = rest.substr(0, nul);
    tmpl = rest.substr(nul + 1);
  }

  auto out = std::make_shared<base::StringWriter>();
  auto srv = http::NewServer(std::make_shared<trickle>(std::string(wire), step), out);
  // Compiling an expression costs more than the rest of a run: only some
  // runs register the route that has one.
  std::vector<std::shared_ptr<http::Route>> routes{route("/filesystem/command"), route("/items/{id}"),
                                                       route("/files/{name}.txt"), route("bad/{x")};
  if (data[0] & 0x80) routes.insert(routes.begin() + 2, route("/v{major:[0-9]+}.{minor}/x"));
  srv->RegisterRoutes(routes);
  auto [req, err] = srv->ReceiveRequest();
  check((req == nullptr) == (err != nullptr));
  if (!req) {
    check(!base::ErrorText(err).empty());
    check(base::ErrorText(err).size() < 200);
    return 0;
  }

  check(req->Route == nullptr ? !req->PathParams.has_value() : req->PathParams.has_value());
  check(req->Params.empty() && req->TransactionID.empty() && req->Body != nullptr);
  check(!req->Path.empty());
  // The rendered target reads back as itself.
  auto [target, terr] = http::ParseTarget(req->Path);
  check(terr == nullptr);
  check(target.url == req->Path);
  for (const auto& [name, values] : req->Headers.map()) {
    check(!name.empty() && name != "Host");
    check(http::CanonicalHeaderKey(name) == name);
    for (const auto& v : values) {
      check(v.find('\n') == std::string::npos);
      check(v.empty() || (v.front() != ' ' && v.front() != '\t' && v.back() != ' ' && v.back() != '\t'));
    }
  }

  if (!tmpl.empty()) {
    std::string t(tmpl);
    for (char& c : t) {
      if (c == ':') c = '_';  // literals and plain variables only
    }
    http::Router r;
    std::size_t e = r.Add(t);
    std::map<std::string, std::string> vars;
    check(target.path.size() <= req->Path.size());
    if (r.Match(e, target.path, vars)) {
      check(r.Valid(e));
      for (const auto& [k, v] : vars) check(!v.empty() && v.find('/') == std::string::npos);
    } else {
      check(vars.empty());
    }
  }

  std::string body;
  base::Error berr = base::ReadAll(*req->Body, body);
  (void)berr;

  http::Response resp;
  for (const auto& [name, values] : req->Headers.map()) resp.Headers.SetKeyValues(name, values);
  resp.TransactionID = req->Headers.GetKeyValue("X-Request-Id");
  resp.Body = std::make_shared<base::StringReader>(body);
  check(srv->SendResponse(resp) == nullptr);

  // The head of the written message is lines of text; the body follows unchanged.
  const std::string& w = out->str();
  static const std::string status = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  check(w.compare(0, status.size(), status) == 0);
  std::size_t end = w.find("\r\n\r\n");
  check(end != std::string::npos);
  check(w.compare(end + 4, std::string::npos, body) == 0);
  std::string_view head(w.data(), end + 2);
  std::size_t pos = 0, fields = 0;
  bool sawId = false;
  while (pos < head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    check(eol != std::string::npos);
    std::string_view line = head.substr(pos, eol - pos);
    check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    if (fields >= 2) {
      std::size_t colon = line.find(": ");
      check(colon != std::string::npos && colon > 0);
      if (line.substr(0, colon) == "X-Request-Id") {
        check(!sawId);
        sawId = true;
      }
    }
    ++fields;
    pos = eol + 2;
  }
  check(sawId);
  return 0;
}
