#pragma once
// The plugin message model shared by the dispatch and the route handlers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace http {

using base::Error;

using HeaderKey = std::string;

// Header fields: name -> values in order. Names compare exactly.
class Headers {
 public:
  using Map = std::map<HeaderKey, std::vector<std::string>>;

  void SetKeyValue(const HeaderKey& name, std::string value);
  void SetKeyValues(const HeaderKey& name, std::vector<std::string> values);
  // The first value under name; empty when missing or empty.
  std::string GetKeyValue(const HeaderKey& name) const;
  // The values under name; empty when missing.
  std::vector<std::string> GetKeyValues(const HeaderKey& name) const;

  bool Has(const HeaderKey& name) const { return map_.count(name) != 0; }
  // Appends a value (used by the request reader for repeated fields).
  void Add(const HeaderKey& name, std::string value) { map_[name].push_back(std::move(value)); }
  const Map& map() const { return map_; }
  Map& map() { return map_; }

 private:
  Map map_;
};

using Parameters = std::map<std::string, std::vector<std::string>>;
using ResponseStatus = std::int64_t;

struct Request;
struct Response;

using HandleRoute = std::function<base::Result<std::unique_ptr<Response>>(Request&)>;

struct Route {
  std::string Path;
  HandleRoute Handle;
};

struct Request {
  std::string Path;
  http::Headers Headers;
  std::shared_ptr<base::Reader> Body;  // never null from the transport; empty stream when no body
  Parameters Params;
  std::shared_ptr<http::Route> Route;  // absent when no route matched
  std::optional<std::map<std::string, std::string>> PathParams;
  std::string TransactionID;
};

struct Response {
  http::Headers Headers;
  std::shared_ptr<base::Reader> Body;  // absent for an empty body
  ResponseStatus Status = 200;
  std::string TransactionID;

  // Turns the response into the uniform error reply. err must not be empty.
  void SetError(ResponseStatus status, const Error& err);
};

// The transport.
class Server {
 public:
  virtual ~Server() = default;
  virtual base::Result<std::unique_ptr<Request>> ReceiveRequest() = 0;
  virtual void RegisterRoutes(std::vector<std::shared_ptr<Route>> routes) = 0;
  // Consumes the response (its body is read to the end).
  virtual Error SendResponse(Response& response) = 0;
  virtual void SetReqRespStream(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out) = 0;
};

}  // namespace http
