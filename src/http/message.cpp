#include "http/message.h"

#include "base/base64.h"

namespace http {

void Headers::SetKeyValue(const HeaderKey& name, std::string value) {
  auto& list = map_[name];
  list.clear();
  list.push_back(std::move(value));
}

void Headers::SetKeyValues(const HeaderKey& name, std::vector<std::string> values) { map_[name] = std::move(values); }

std::string Headers::GetKeyValue(const HeaderKey& name) const {
  auto it = map_.find(name);
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(const HeaderKey& name) const {
  auto it = map_.find(name);
  if (it == map_.end()) return {};
  return it->second;
}

void Response::SetError(ResponseStatus status, const Error& err) {
  Status = status;
  Headers.SetKeyValue("Quillmont-Plugin-Error-Code", base::ErrorText(err));
  Headers.SetKeyValue("Content-Type", "text/plain");
  std::string body;
  if (err) err->Format(body, "+v");
  if (Body) {
    // Whatever could be read of the old body is kept; a read failure has no
    // better place to go than the error reply being built.
    std::string previous;
    (void)base::ReadAll(*Body, previous);
    body += "\nContent (Base64 Encoded):\n";
    base::AppendBase64(body, previous);
  }
  Body = std::make_shared<base::StringReader>(std::move(body));
}

}  // namespace http
