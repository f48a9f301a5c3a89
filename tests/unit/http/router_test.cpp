// Path templates: the router alone, then routing inside ReceiveRequest.
#include <gtest/gtest.h>

#include "http/router.h"
#include "http/server.h"
#include "test_streams.h"

namespace {

using Vars = std::map<std::string, std::string>;

// Checks path templates in two stages: first http::Router on its own, then a server that picks a
// route while receiving a request. In the first stage Add returns an index, and that index is
// handed to Valid and Match. In the second, route builds a route object, and receive registers the
// routes, feeds one request line through in-memory streams and returns the parsed request with its
// error. Routes are compared by pointer, so the tests see which registered object was chosen. The
// table-driven tests build a new router or server for each case, so no template leaks into the
// next.
struct Case {
  const char* tmpl;
  std::string path;
  bool match;
  Vars vars;
};

// A false result here has to come from the path, because the loop also demands that each template
// is valid. Malformed templates have their own test below.
TEST(Router, Templates) {
  const Case cases[] = {
      {"/filesystem/command", "/filesystem/command", true, {}},
      {"/filesystem/command", "/filesystem/command/", false, {}},
      {"/filesystem/command", "/Filesystem/command", false, {}},
      {"/filesystem/command", "/filesystem", false, {}},
      {"/filesystem/command", "/filesystem/command/x", false, {}},
      {"/filesystem/command", "", false, {}},
      {"/filesystem/command/", "/filesystem/command/", true, {}},
      {"/filesystem/command/", "/filesystem/command", false, {}},
      {"/", "/", true, {}},
      {"/", "//", false, {}},
      {"/items/{id}", "/items/42", true, {{"id", "42"}}},
      {"/items/{id}", "/items/", false, {}},
      {"/items/{id}", "/items/a/b", false, {}},
      {"/items/{id}", "/items/a b%", true, {{"id", "a b%"}}},
      {"/items/{id}/x", "/items//x", false, {}},
      {"/files/{name}.txt", "/files/a.b.txt", true, {{"name", "a.b"}}},
      {"/files/{name}.txt", "/files/.txt", false, {}},
      {"/files/{name}.txt", "/files/a.TXT", false, {}},
      {"/{a}/{b}", "/x/y", true, {{"a", "x"}, {"b", "y"}}},
      {"/items/{id:[0-9]+}", "/items/42", true, {{"id", "42"}}},
      {"/items/{id:[0-9]+}", "/items/4x", false, {}},
      {"/items/{id:[0-9]}", "/items/42", false, {}},  // the expression covers the whole part
      {"/id/{n:[0-9]{3}}", "/id/123", true, {{"n", "123"}}},
      {"/id/{n:[0-9]{3}}", "/id/12", false, {}},
      {"/v{major:[0-9]+}.{minor}/x", "/v1.2/x", true, {{"major", "1"}, {"minor", "2"}}},
      {"/{a:(x|y)z}/{b:(q)}-{c}", "/xz/q-r", true, {{"a", "xz"}, {"b", "q"}, {"c", "r"}}},
      {"/{p:a/b}", "/a/b", false, {}},  // an expression stays within one segment
      {"/{p:.*}", "/", true, {{"p", ""}}},  // an expression may match empty text
      {"/{any:.*}", "/abc", true, {{"any", "abc"}}},
      {"/a.c", "/abc", false, {}},  // literal text is not an expression
      {"/a+(b)", "/a+(b)", true, {}},
  };
  for (const auto& c : cases) {
    http::Router r;
    std::size_t e = r.Add(c.tmpl);
    EXPECT_TRUE(r.Valid(e)) << c.tmpl;
    // Match must empty the map before it fills it. The stale entry would survive a Match that only
    // adds variables, or one that returns early on failure, and the comparison below would then
    // fail: "/items/{id}" against "/items/" has to leave an empty map.
    Vars vars{{"stale", "x"}};
    EXPECT_EQ(r.Match(e, c.path, vars), c.match) << c.tmpl << " vs " << c.path;
    EXPECT_EQ(vars, c.match ? c.vars : Vars{}) << c.tmpl << " vs " << c.path;
  }
}

// Several paths repeat the template's own text, such as "/a/{b" against "/a/{b", to show that a
// broken template is not taken as literal text. Others, such as "/a/x", would match if the stray
// brace were forgiven.
TEST(Router, MalformedTemplatesNeverMatch) {
  const std::pair<const char*, const char*> cases[] = {
      {"filesystem/command", "filesystem/command"},
      {"filesystem/command", "/filesystem/command"},
      {"", ""},
      {"", "/"},
      {"/a/{b", "/a/{b"},
      {"/a/{b", "/a/x"},
      {"/a/b}", "/a/b}"},
      {"/a/{b}}", "/a/x}"},
      {"/a/{{b}", "/a/x"},
      {"/a/{}", "/a/x"},
      {"/a/{:x}", "/a/x"},
      {"/a/{x:}", "/a/x"},
      {"/{x}/{x}", "/a/b"},
      {"/{x:(}", "/("},
      {"/{x:[}", "/["},
  };
  for (const auto& [tmpl, path] : cases) {
    http::Router r;
    std::size_t e = r.Add(tmpl);
    EXPECT_FALSE(r.Valid(e)) << tmpl;
    Vars vars;
    EXPECT_FALSE(r.Match(e, path, vars)) << tmpl << " vs " << path;
  }
}

// Long outside input never reaches the expression engine's recursion.
TEST(Router, LongSegments) {
  // Both templates live in one router, and the index from Add decides which of them Match tries.
  http::Router r;
  std::size_t expr = r.Add("/{n:[a-z]+}");
  std::size_t plain = r.Add("/{n}");
  Vars vars;
  // The limit for a variable with an expression is 4096 bytes. The 4097-byte text consists of
  // letters that [a-z]+ would accept, so its length alone makes it fail.
  EXPECT_TRUE(r.Match(expr, "/" + std::string(4096, 'a'), vars));
  EXPECT_FALSE(r.Match(expr, "/" + std::string(4097, 'a'), vars));
  EXPECT_FALSE(r.Match(expr, "/" + std::string(1 << 20, 'a'), vars));
  // A variable without an expression is not held to that limit: 8 MiB is matched and bound whole.
  std::string huge(8 << 20, 'b');
  ASSERT_TRUE(r.Match(plain, "/" + huge, vars));
  EXPECT_EQ(vars["n"], huge);
}

// --- routing inside ReceiveRequest --------------------------------------

struct Routed {
  std::unique_ptr<http::Request> req;
  base::Error err;
};

std::shared_ptr<http::Route> route(std::string path) {
  auto r = std::make_shared<http::Route>();
  r->Path = std::move(path);
  r->Handle = [](http::Request&) { return base::Result<std::unique_ptr<http::Response>>{nullptr, nullptr}; };
  return r;
}

Routed receive(const std::vector<std::shared_ptr<http::Route>>& routes, const std::string& requestLine,
               bool registerAny = true) {
  auto srv = http::NewServer(std::make_shared<base::StringReader>(requestLine + "\r\n\r\n"),
                             std::make_shared<base::StringWriter>());
  if (registerAny) srv->RegisterRoutes(routes);
  auto [req, err] = srv->ReceiveRequest();
  return {std::move(req), err};
}

// The method plays no part in the choice, so even BREW matches. The query is cut off before
// percent-decoding: "?x=1" disappears, while "%3Fx" becomes a literal "?x" within the path and
// prevents the match.
TEST(Routing, CommandRoute) {
  auto cmd = route("/filesystem/command");
  const std::pair<const char*, bool> cases[] = {
      {"POST /filesystem/command HTTP/1.1", true},
      {"GET /filesystem/command HTTP/1.1", true},
      {"BREW /filesystem/command HTTP/1.1", true},
      {"GET /filesystem/command?x=1 HTTP/1.1", true},
      {"GET http://agent/filesystem/command HTTP/1.1", true},
      {"GET /filesystem%2Fcommand HTTP/1.1", true},  // matched after percent-decoding
      {"GET /%66ilesystem/command HTTP/1.1", true},
      {"GET /filesystem/command/ HTTP/1.1", false},
      {"GET /Filesystem/command HTTP/1.1", false},
      {"GET /filesystem HTTP/1.1", false},
      {"GET /filesystem/command%3Fx HTTP/1.1", false},
      {"GET http://agent HTTP/1.1", false},
  };
  for (const auto& [line, match] : cases) {
    auto r = receive({cmd}, line);
    // A request that matches no route is still received without error; only its Route stays null.
    ASSERT_EQ(r.err, nullptr) << line;
    if (match) {
      EXPECT_EQ(r.req->Route, cmd) << line;
      // PathParams tells two cases apart: set but empty for a match on a template without
      // variables, unset when nothing matched.
      ASSERT_TRUE(r.req->PathParams.has_value()) << line;
      EXPECT_TRUE(r.req->PathParams->empty());
    } else {
      EXPECT_EQ(r.req->Route, nullptr) << line;
      EXPECT_FALSE(r.req->PathParams.has_value()) << line;
    }
  }
}

// Both templates match "/x/1", so only the order of registration decides. The literal template
// gets no preference over the one with a variable.
TEST(Routing, FirstRegisteredMatchWins) {
  auto byId = route("/x/{id}");
  auto one = route("/x/1");
  auto r = receive({byId, one}, "GET /x/1 HTTP/1.1");
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.req->Route, byId);
  EXPECT_EQ(r.req->PathParams, (std::optional<Vars>(Vars{{"id", "1"}})));

  r = receive({one, byId}, "GET /x/1 HTTP/1.1");
  EXPECT_EQ(r.req->Route, one);
  EXPECT_EQ(r.req->PathParams, std::optional<Vars>(Vars{}));

  // A malformed route is skipped silently; a later one still matches.
  auto bad = route("x/1");
  // "x/1" is malformed because it lacks the leading slash.
  r = receive({bad, one}, "GET /x/1 HTTP/1.1");
  EXPECT_EQ(r.req->Route, one);
}

TEST(Routing, NoRouterOrNoRoutes) {
  // First a server that never had routes registered, then one given an empty list; both must
  // receive the request normally.
  auto r = receive({}, "GET /filesystem/command HTTP/1.1", /*registerAny=*/false);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.req->Route, nullptr);
  EXPECT_FALSE(r.req->PathParams.has_value());

  r = receive({}, "GET /filesystem/command HTTP/1.1");
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.req->Route, nullptr);
}

TEST(Routing, VariablesAreBoundFromTheDecodedPath) {
  auto files = route("/files/{name}");
  auto r = receive({files}, "GET /files/a%20b?q=1 HTTP/1.1");
  ASSERT_EQ(r.err, nullptr);
  // Path keeps the target as received, with its escapes and query. Only the bound variable is
  // decoded, so "a%20b" gives "a b".
  EXPECT_EQ(r.req->Path, "/files/a%20b?q=1");
  EXPECT_EQ(r.req->PathParams, (std::optional<Vars>(Vars{{"name", "a b"}})));
  // An encoded "/" splits the segment once decoded.
  r = receive({files}, "GET /files/a%2Fb HTTP/1.1");
  EXPECT_EQ(r.req->Route, nullptr);
}

}  // namespace
