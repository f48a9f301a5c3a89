#include "http/server.h"

#include <map>

#include "http/buffered_reader.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace http {
namespace {

class serverHTTP final : public http::Server {
 public:
  serverHTTP(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out)
      : reqStream_(std::move(in)), resStream_(std::move(out)) {}

  base::Result<std::unique_ptr<http::Request>> ReceiveRequest() override {
    if (!reqStream_) return {nullptr, base::NewError("no request stream")};
    // The reader reads ahead; it is kept so that the body, which draws on
    // its buffer, stays readable while the transport lives.
    if (!buffered_) {
      auto own = std::dynamic_pointer_cast<BufferedReader>(reqStream_);
      if (own && own->Size() >= BufferedReader::kDefaultSize) {
        buffered_ = std::move(own);
      } else {
        buffered_ = std::make_shared<BufferedReader>(reqStream_, BufferedReader::kDefaultSize);
      }
    }
    auto [parsed, err] = ReadRequest(buffered_);
    if (err) return {nullptr, err};

    auto req = std::make_unique<http::Request>();
    req->Path = std::move(parsed.url);
    req->Headers = std::move(parsed.headers);
    req->Body = std::move(parsed.body);
    if (router_) {
      std::map<std::string, std::string> vars;
      for (const auto& [entry, route] : routeMap_) {
        if (router_->Match(entry, parsed.path, vars)) {
          req->Route = route;
          req->PathParams = std::move(vars);
          break;
        }
      }
    }
    return {std::move(req), nullptr};
  }

  void RegisterRoutes(std::vector<std::shared_ptr<http::Route>> routes) override {
    if (!router_) router_ = std::make_unique<Router>();
    for (auto& r : routes) {
      if (!r) continue;
      std::size_t entry = router_->Add(r->Path);
      routeMap_.emplace_back(entry, std::move(r));
    }
  }

  base::Error SendResponse(http::Response& response) override {
    Fields staged = response.Headers.map();
    staged["X-Request-Id"] = {response.TransactionID};
    std::int64_t status = 200;
    if (response.Status != 200) status = response.Status;
    // The message is whole in memory before its first byte goes out. A body
    // held in memory already becomes the message itself, the head put in
    // front of it in place: a large reply is never copied.
    std::string wire;
    if (auto* held = dynamic_cast<base::StringReader*>(response.Body.get())) {
      wire = held->TakeRest();
      std::string head;
      AppendResponseHead(head, status, staged);
      wire.insert(0, head);
    } else {
      AppendResponseHead(wire, status, staged);
      if (response.Body) {
        if (base::Error err = base::ReadAll(*response.Body, wire)) return err;
      }
    }
    if (!resStream_) return base::NewError("no response stream");
    return resStream_->Write(wire);
  }

  void SetReqRespStream(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out) override {
    reqStream_ = std::move(in);
    resStream_ = std::move(out);
    buffered_.reset();
  }

 private:
  std::shared_ptr<base::Reader> reqStream_;
  std::shared_ptr<base::Writer> resStream_;
  // Router entries with their routes, in registration order.
  std::vector<std::pair<std::size_t, std::shared_ptr<http::Route>>> routeMap_;
  std::unique_ptr<Router> router_;
  std::shared_ptr<BufferedReader> buffered_;
};

}  // namespace

std::shared_ptr<http::Server> NewServer(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out) {
  return std::make_shared<serverHTTP>(std::move(in), std::move(out));
}

}  // namespace http
