#pragma once
// The path router: path templates with named variables, matched against a
// request's percent-decoded path (no query) as a whole.
//
// Template syntax: literal text, "{name}" (one or more characters other than
// "/") and "{name:regex}" (that regular expression, within one path
// segment). Literal text matches exactly, case and trailing slash included.
// A template that does not begin with "/", whose braces do not pair up, or
// whose variables are unnamed, repeated or carry an invalid expression is
// kept but never matches.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a template; returns its entry number (entries count from 0 in
  // registration order).
  std::size_t Add(std::string_view tmpl);

  // Whether entry's template matches path; on a match vars holds the bound
  // variables (cleared first).
  bool Match(std::size_t entry, std::string_view path, std::map<std::string, std::string>& vars) const;

  // Whether the template was accepted (a malformed one never matches).
  bool Valid(std::size_t entry) const;

 private:
  struct route;
  std::vector<std::unique_ptr<route>> routes_;
};

}  // namespace http
