// Reading one request: line ends, header rules, bodies and errors.
#include <gtest/gtest.h>

#include "http/buffered_reader.h"
#include "http/request.h"
#include "http/server.h"
#include "base/base64.h"
#include <cstring>

#include "test_streams.h"

namespace {

using http::Request;

// Outcome of reading one request head. A failed read leaves req null, so tests check err before
// they use req. Body faults do not show here; they come up when the body is read.
struct Received {
  std::unique_ptr<Request> req;
  base::Error err;
};

// The local server handle is gone by the time a test reads the body, so the request has to keep
// its input alive by itself.
Received receive(std::shared_ptr<base::Reader> in) {
  auto srv = http::NewServer(std::move(in), std::make_shared<base::StringWriter>());
  auto [req, err] = srv->ReceiveRequest();
  // req is a structured binding, which a return does not move from implicitly, and a unique_ptr
  // cannot be copied, hence the explicit move.
  return {std::move(req), err};
}

// A literal passed here becomes a std::string that ends at its first zero byte; input with a zero
// byte inside has to come as a std::string built with a length.
Received receive(const std::string& wire) { return receive(std::make_shared<base::StringReader>(wire)); }

// Drains the body. Pass err where the way the body ended matters, since the returned text alone
// does not tell a complete body from one cut short.
std::string body(Request& r, base::Error* err = nullptr) { return testutil::readAll(*r.Body, err); }

TEST(ReadRequest, CrLfRequest) {
  auto [req, err] = receive(
      "POST /filesystem/command HTTP/1.1\r\n"
      "Host: localhost\r\n"
      "x-request-id: 7\r\n"
      "quillmont-plugin-task-input: [\"C:\\\\\"]\r\n"
      "Content-Length: 5\r\n"
      "\r\n"
      "hello, and more that is not read");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->Path, "/filesystem/command");
  EXPECT_EQ(req->Headers.GetKeyValues("X-Request-Id"), std::vector<std::string>{"7"});
  EXPECT_EQ(req->Headers.GetKeyValue("Quillmont-Plugin-Task-Input"), "[\"C:\\\\\"]");
  EXPECT_FALSE(req->Headers.Has("Host"));
  // Three names remain of the four sent: Host is dropped, while Content-Length stays visible as an
  // ordinary header.
  EXPECT_EQ(req->Headers.map().size(), 3u);
  EXPECT_EQ(body(*req), "hello");
  EXPECT_TRUE(req->Params.empty());
  // Receiving parses the message but does not route it, so the route, the path parameters and the
  // transaction ID are still unset.
  EXPECT_EQ(req->Route, nullptr);
  EXPECT_FALSE(req->PathParams.has_value());
  EXPECT_EQ(req->TransactionID, "");
}

TEST(ReadRequest, LoneLineFeeds) {
  // The three inputs mix the line ends: LF throughout, then a CR LF header line closed by a bare
  // LF, then the reverse. Each line end is judged by itself, not by the style of the first line.
  for (const char* wire : {"GET /filesystem/command HTTP/1.1\nX-Request-Id: 7\n\n",
                           "GET /filesystem/command HTTP/1.1\nX-Request-Id: 7\r\n\n",
                           "GET /filesystem/command HTTP/1.1\r\nX-Request-Id: 7\n\r\n"}) {
    auto [req, err] = receive(wire);
    ASSERT_EQ(err, nullptr) << wire << ": " << base::ErrorText(err);
    EXPECT_EQ(req->Path, "/filesystem/command");
    EXPECT_EQ(req->Headers.GetKeyValue("X-Request-Id"), "7");
    EXPECT_EQ(body(*req), "");
  }
}

TEST(ReadRequest, HeaderFieldRules) {
  auto [req, err] = receive(
      "GET / HTTP/1.1\r\n"
      "x-request-id: 7\r\n"
      "X-REQUEST-ID:8\r\n"
      "x-spaced   :  \t value with  inner spaces \t \r\n"
      "X-Folded: one\r\n"
      "  two \r\n"
      "\tthree\r\n"
      "X-Folded-Empty:\r\n"
      " after\r\n"
      "X-Blank-Fold: a\r\n"
      " \t \r\n"
      "X-Empty:\r\n"
      "odd name: kept\r\n"
      "tab\t: kept too\r\n"
      "host: dropped\r\n"
      "HOST: dropped too\r\n"
      "X-Colons: a:b: c\r\n"
      "\r\n");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  const auto& h = req->Headers;
  // Both spellings map to one canonical name, and the values are collected in the order of
  // arrival.
  EXPECT_EQ(h.GetKeyValues("X-Request-Id"), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "7");
  EXPECT_EQ(h.GetKeyValue("X-Spaced"), "value with  inner spaces");
  // A continuation is trimmed and joined with one space. If the value so far is empty no space is
  // put in front, giving "after", and a blank continuation adds nothing, leaving "a".
  EXPECT_EQ(h.GetKeyValue("X-Folded"), "one two three");
  EXPECT_EQ(h.GetKeyValue("X-Folded-Empty"), "after");
  EXPECT_EQ(h.GetKeyValue("X-Blank-Fold"), "a");
  EXPECT_TRUE(h.Has("X-Empty"));
  EXPECT_EQ(h.GetKeyValues("X-Empty"), std::vector<std::string>{""});
  // A name with a space inside is not a valid token, so it is stored as sent, without capital
  // letters, instead of being refused.
  EXPECT_EQ(h.GetKeyValue("odd name"), "kept");
  // Spaces before the colon are cut from the name, as with "x-spaced", but a tab is kept and
  // becomes part of the key.
  EXPECT_EQ(h.GetKeyValue("tab\t"), "kept too");
  // The first colon ends the name; later ones belong to the value.
  EXPECT_EQ(h.GetKeyValue("X-Colons"), "a:b: c");
  EXPECT_FALSE(h.Has("Host"));
  // Twelve fields that are not continuations collapse to nine names: the two request IDs share one
  // key and both Host lines are dropped.
  EXPECT_EQ(h.map().size(), 9u);
}

TEST(ReadRequest, CanonicalHeaderKey) {
  // A letter is raised at the start and after "-", and lowered elsewhere, so "_" and "." do not
  // begin a new word. A key holding a byte that is not allowed in a token, such as a space, a
  // colon or a non-ASCII byte, comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"x-request-id", "X-Request-Id"},
      {"QUILLMONT-PLUGIN-TASK-INPUT", "Quillmont-Plugin-Task-Input"},
      {"content-LENGTH", "Content-Length"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x_y.z", "X_y.z"},
      {"1st-x", "1st-X"},
      {"with space", "with space"},
      {"\xc3\xa4-x", "\xc3\xa4-x"},
      {"a:b", "a:b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::CanonicalHeaderKey(in), want) << in;
}

TEST(ReadRequest, BodyOnlyWithFraming) {
  // Without Content-Length or chunked coding the body is empty, whatever follows.
  auto [req, err] = receive("POST /x HTTP/1.1\r\nX-A: 1\r\n\r\n[\"C:\\\\\"]");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(body(*req), "");

  auto zero = receive("POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\nabc");
  ASSERT_EQ(zero.err, nullptr);
  EXPECT_EQ(body(*zero.req), "");

  // Repeated lengths are accepted when they agree, even with the name spelled differently; 5
  // followed by 6 is refused in MalformedHead.
  auto same = receive("POST /x HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabcdef");
  ASSERT_EQ(same.err, nullptr) << base::ErrorText(same.err);
  EXPECT_EQ(body(*same.req), "abc");
}

TEST(ReadRequest, ChunkedBody) {
  // The same nine bytes framed three ways: with an extension and a trailer, with bare line feeds
  // and a zero-padded size, and as a single chunk. The coding name is matched in any case, and
  // "ZZZ" after the end must not leak into the body.
  const char* cases[] = {
      "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\nZZZ",
      "POST /x HTTP/1.1\nTransfer-Encoding: Chunked\n\n4\nWiki\n05\npedia\n0\n\n",
      "POST /x HTTP/1.1\r\ntransfer-encoding: CHUNKED\r\n\r\n9\r\nWikipedia\r\n0\r\n\r\n",
  };
  for (const char* wire : cases) {
    auto [req, err] = receive(wire);
    ASSERT_EQ(err, nullptr) << wire;
    base::Error berr;
    EXPECT_EQ(body(*req, &berr), "Wikipedia") << wire;
    EXPECT_EQ(berr, nullptr) << base::ErrorText(berr);
  }
}

TEST(ReadRequest, BodyErrorsShowWhenRead) {
  // Each head here is valid, so receiving succeeds and the fault has to surface through the body.
  // The last size is a 1 with 16 zeros in hex, which is 2^64 and one more than 64 bits can hold.
  const std::pair<const char*, const char*> cases[] = {
      {"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", "unexpected EOF"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nWiki", "unexpected EOF"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", "unexpected EOF"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n", "unexpected EOF"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nWiki\r\n0\r\n\r\n", "invalid byte in chunk length \"zz\""},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "malformed chunked encoding"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX\r\n0\r\n\r\n", "malformed chunked encoding"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", "chunk length too large"},
  };
  for (const auto& [wire, want] : cases) {
    auto [req, err] = receive(wire);
    ASSERT_EQ(err, nullptr) << wire;
    base::Error berr;
    body(*req, &berr);
    EXPECT_EQ(base::ErrorText(berr), want) << wire;
  }
  // Repeats the first case to check what the loop does not: the bytes that arrived before the
  // early end are still handed over, and the error is the shared value itself, not one with equal
  // text.
  auto [req, err] = receive("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort");
  ASSERT_EQ(err, nullptr);
  base::Error berr;
  EXPECT_EQ(body(*req, &berr), "short");
  EXPECT_EQ(berr, base::ErrUnexpectedEOF());
}

// Chunk framing read strictly: hex digits, then only extensions
// (*( BWS ";" BWS name [ BWS "=" BWS token / quoted-string ] )); trailer
// lines are header fields. Each case is one chunk of five bytes, or a
// trailer line after the last chunk; every fault would otherwise frame the
// body differently from a mainstream reader.
TEST(ReadRequest, ChunkFramingIsStrict) {
  const std::string head = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The line goes in raw. With "5\r" the wire holds "5\r\r\n", and as just one CR belongs to the
  // line end, the other stays in the size and is reported as "\x0d".
  auto chunkLine = [&](const std::string& line) { return head + line + "\r\nhello\r\n0\r\n\r\n"; };
  auto trailer = [&](const std::string& line) { return head + "5\r\nhello\r\n0\r\n" + line + "\r\n\r\n"; };
  // The second member is the expected error text; an empty one means that the body must read as
  // "hello" without an error.
  const std::pair<std::string, std::string> cases[] = {
      // Accepted: the body is "hello".
      {chunkLine("5"), ""},
      {chunkLine("005"), ""},
      {chunkLine("5;ext"), ""},
      {chunkLine("5;a=1;b;c=\"x; \\\"y\\\\\""), ""},
      {chunkLine("5 ;a"), ""},
      {chunkLine("5\t; a = b"), ""},
      {chunkLine("5;a=\"\xc3\xa4\""), ""},
      {trailer("X-T: 1"), ""},
      {trailer("X-T:"), ""},
      {trailer("x-t:\tv \xc3\xa4 : w"), ""},
      // Chunk size: hex digits only, no white space around them.
      {chunkLine(" 5"), "invalid byte in chunk length \" 5\""},
      {chunkLine("5 "), "invalid byte in chunk length \"5 \""},
      {chunkLine("5\t"), "invalid byte in chunk length \"5\\x09\""},
      {chunkLine("+5"), "invalid byte in chunk length \"+5\""},
      {chunkLine("0x5"), "invalid byte in chunk length \"0x5\""},
      {chunkLine("5\r"), "invalid byte in chunk length \"5\\x0d\""},
      {chunkLine(";a"), "invalid byte in chunk length \"\""},
      {chunkLine("5 5;a"), "invalid byte in chunk length \"5 5\""},
      // Extensions: a name after every ";", a token or quoted text after "=".
      {chunkLine("5;"), "invalid chunk extension \";\""},
      {chunkLine("5;a "), "invalid chunk extension \";a \""},
      {chunkLine("5;a="), "invalid chunk extension \";a=\""},
      {chunkLine("5;a=b c"), "invalid chunk extension \";a=b c\""},
      {chunkLine("5;a=\"open"), "invalid chunk extension \";a=\\\"open\""},
      {chunkLine("5;a=\"x\x01\""), "invalid chunk extension \";a=\\\"x\\x01\\\"\""},
      {chunkLine("5;a=\"x\rx\""), "invalid chunk extension \";a=\\\"x\\x0dx\\\"\""},
      {chunkLine(std::string("5;a\0", 4)), "invalid chunk extension \";a\\x00\""},
      // Trailer lines: a field name, a colon, a value without control bytes.
      {trailer("no colon"), "malformed trailer line \"no colon\""},
      {trailer(" X-T: folded"), "malformed trailer line \" X-T: folded\""},
      {trailer("X-T : 1"), "malformed trailer line \"X-T : 1\""},
      {trailer(": v"), "malformed trailer line \": v\""},
      {trailer("X(T): 1"), "malformed trailer line \"X(T): 1\""},
      {trailer("X-T: a\x01" "b"), "malformed trailer line \"X-T: a\\x01b\""},
      {trailer("X-T: a\rb"), "malformed trailer line \"X-T: a\\x0db\""},
      {trailer("X-T: a\x7f"), "malformed trailer line \"X-T: a\\x7f\""},
  };
  for (const auto& [wire, want] : cases) {
    auto [req, err] = receive(wire);
    // Bad framing must not fail the head. The wire is printed through PrintToString because some
    // cases contain control bytes.
    ASSERT_EQ(err, nullptr) << testing::PrintToString(wire);
    base::Error berr;
    const std::string got = body(*req, &berr);
    if (want.empty()) {
      EXPECT_EQ(berr, nullptr) << testing::PrintToString(wire) << ": " << base::ErrorText(berr);
      EXPECT_EQ(got, "hello") << testing::PrintToString(wire);
    } else {
      // The text read is not compared for faulty cases: a bad trailer, for one, comes after the
      // chunk's five bytes, which may already have been delivered.
      EXPECT_EQ(base::ErrorText(berr), want) << testing::PrintToString(wire);
    }
  }
}

// The body has a cap of its own: a declared length above it fails at the
// first read without taking a byte; chunks fail once their sizes pass it.
TEST(ReadRequest, BodyHasAnUpperBound) {
  struct result {
    std::string body;
    std::string err;  // empty: none
    std::size_t consumed;
  };
  auto read = [](const std::string& wire, std::size_t cap) {
    auto src = std::make_shared<testutil::TrickleReader>(wire, 1 << 20);
    auto br = std::make_shared<http::BufferedReader>(src);
    // Calls ReadRequest directly, because receive offers no way to choose a smaller body cap.
    auto [out, err] = http::ReadRequest(br, http::kMaxHeaderBytes, cap);
    EXPECT_EQ(err, nullptr) << base::ErrorText(err);
    // The ASSERT macros return without a value and so cannot be used in a lambda that returns a
    // result; this early return keeps a null request from being read.
    if (err) return result{};
    base::Error berr;
    std::string got = testutil::readAll(*out.body, &berr);
    return result{got, berr ? base::ErrorText(berr) : "", src->consumed()};
  };
  // 11 bytes, one more than the cap of 10 used in the table below.
  const std::string data(11, 'd');
  const std::string length = "POST /x HTTP/1.1\r\nContent-Length: ";
  const std::string chunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The cap is inclusive: 10 declared bytes pass and 11 fail, and chunks of 5 and 5 pass. With 5
  // and 6 the first chunk is still delivered, then the second size brings the sum to 11 and fails.
  // Size "b" is 11 at once, so nothing is delivered.
  const struct {
    std::string wire;
    std::string body, err;
  } cases[] = {
      {length + "10\r\n\r\n" + data, data.substr(0, 10), ""},
      {length + "11\r\n\r\n" + data, "", "request body too large"},
      {chunked + "5\r\nddddd\r\n5\r\nddddd\r\n0\r\n\r\n", data.substr(0, 10), ""},
      {chunked + "5\r\nddddd\r\n6\r\ndddddd\r\n0\r\n\r\n", "ddddd", "request body too large"},
      {chunked + "b\r\n" + data + "\r\n0\r\n\r\n", "", "request body too large"},
  };
  for (const auto& c : cases) {
    result r = read(c.wire, 10);
    EXPECT_EQ(r.body, c.body) << c.wire;
    EXPECT_EQ(r.err, c.err) << c.wire;
  }

  // The default cap, through the transport: 64 MiB and one byte is refused
  // before the body is read, and 64 MiB would be read.
  for (std::uint64_t declared : {std::uint64_t{64} << 20, (std::uint64_t{64} << 20) + 1}) {
    // Three bytes are enough to tell the cases apart without building a huge body: a length of
    // 67108864 is accepted and then found short, while 67108865 is refused with nothing read.
    auto r = receive(length + std::to_string(declared) + "\r\n\r\nxyz");
    ASSERT_EQ(r.err, nullptr);
    base::Error berr;
    const std::string got = body(*r.req, &berr);
    if (declared > (std::uint64_t{64} << 20)) {
      EXPECT_EQ(got, "");
      EXPECT_EQ(base::ErrorText(berr), "request body too large");
    } else {
      EXPECT_EQ(got, "xyz");
      EXPECT_EQ(berr, base::ErrUnexpectedEOF());
    }
  }
}

// The head is read without touching the body; the body comes on demand.
TEST(ReadRequest, BodyIsReadLazily) {
  std::string payload(200 * 1024, 'p');
  std::string wire = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  auto src = std::make_shared<testutil::TrickleReader>(wire, 1 << 20);
  auto [req, err] = receive(src);
  ASSERT_EQ(err, nullptr);
  // The source is willing to give up to 1 MiB per read, so the limit has to come from the reader.
  // 4096 bytes allow for one buffer fill, which may already hold the start of the body.
  EXPECT_LE(src->consumed(), 4096u);
  EXPECT_EQ(body(*req), payload);
  // The whole input is used up, no matter that the payload is far larger than one buffer fill.
  EXPECT_EQ(src->consumed(), wire.size());
}

// Byte-at-a-time input crosses every buffer boundary.
TEST(ReadRequest, TrickledInput) {
  // Long enough to span several 4096-byte buffers, so the line has to be pieced together from many
  // fills, and a continuation is then joined to it.
  std::string value(10000, 'v');
  std::string wire = "GET /a?b=c HTTP/1.1\r\nX-Long: " + value + "\r\n continued\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     "3\r\nabc\r\n0\r\n\r\n";
  auto [req, err] = receive(std::make_shared<testutil::TrickleReader>(wire, 1));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(req->Path, "/a?b=c");
  EXPECT_EQ(req->Headers.GetKeyValue("X-Long"), value + " continued");
  EXPECT_EQ(body(*req), "abc");
}

TEST(ReadRequest, TargetRenderedBack) {
  // Valid escapes in the path stay as sent, even "%7e" in lower case, while raw quotes, "#" and
  // non-ASCII bytes are escaped with upper-case hex. The query is not checked, so "%zz" passes
  // there but fails in a path. In an absolute target the scheme is lowered and the host keeps its
  // case.
  const std::pair<const char*, const char*> cases[] = {
      {"/filesystem/command", "/filesystem/command"},
      {"/filesystem/command?x=1", "/filesystem/command?x=1"},
      {"/filesystem/command?", "/filesystem/command?"},
      {"/q?a=%zz&b=\"", "/q?a=%zz&b=\""},  // the query is kept as sent
      {"/a%20b", "/a%20b"},
      {"/a%2Fb", "/a%2Fb"},
      {"/%7e/", "/%7e/"},
      {"/a\"b", "/a%22b"},
      {"/a#b", "/a%23b"},
      {"/\xc3\xa4", "/%C3%A4"},
      {"/!$&'()*+,;=:@[]", "/!$&'()*+,;=:@[]"},
      {"HTTP://Agent:80/filesystem/command?x", "http://Agent:80/filesystem/command?x"},
      {"http://agent", "http://agent"},
  };
  for (const auto& [target, want] : cases) {
    auto [req, err] = receive(std::string("GET ") + target + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(err, nullptr) << target << ": " << base::ErrorText(err);
    EXPECT_EQ(req->Path, want) << target;
  }
}

TEST(ReadRequest, EndOfInput) {
  // No bytes at all is a plain end of input between requests. One byte is enough to make the same
  // end unexpected, as the list below shows.
  EXPECT_EQ(receive("").err, base::ErrEOF());
  // A finished header line is not enough either: the head ends with an empty line, and until then
  // another field or a continuation could follow.
  const char* unexpected[] = {
      "G",
      "GET / HTTP/1.1",
      "GET / HTTP/1.1\r",
      "GET / HTTP/1.1\r\n",
      "GET / HTTP/1.1\r\nX-A: 1",
      "GET / HTTP/1.1\r\nX-A: 1\r\n",
      "GET / HTTP/1.1\r\nX-A: 1\r\n more",
      "GET / HTTP/1.1\r\nX-A: 1\r\n more\r\n",
  };
  for (const char* wire : unexpected) {
    auto r = receive(wire);
    EXPECT_EQ(r.err, base::ErrUnexpectedEOF()) << wire << ": " << base::ErrorText(r.err);
    EXPECT_EQ(r.req, nullptr);
  }
}

TEST(ReadRequest, MalformedHead) {
  // The expected text is compared as a prefix. The request line is cut at its first two spaces,
  // which explains the odd cases: a leading space gives an empty method, a double space an empty
  // target, a trailing space an empty version, and anything after the second space counts as
  // version, as in "HTTP/1.1 x".
  const std::pair<std::string, std::string> cases[] = {
      {"\r\n\r\n", "malformed HTTP request \"\""},
      {"GET\r\n\r\n", "malformed HTTP request \"GET\""},
      {"GET /\r\n\r\n", "malformed HTTP request \"GET /\""},
      {"GET/ HTTP/1.1\r\n\r\n", "malformed HTTP request"},
      {"GET / HTTP/1.1 x\r\n\r\n", "malformed HTTP version \"HTTP/1.1 x\""},
      {"GET / HTTP/x.1\r\n\r\n", "malformed HTTP version"},
      {"GET / HTTP/1\r\n\r\n", "malformed HTTP version"},
      {"GET / HTTP/1.1.1\r\n\r\n", "malformed HTTP version"},
      {"GET / http/1.1\r\n\r\n", "malformed HTTP version"},
      {"GET / HTTP/1234567.1\r\n\r\n", "malformed HTTP version"},
      {"GET / \r\n\r\n", "malformed HTTP version \"\""},
      {" / HTTP/1.1\r\n\r\n", "invalid method \"\""},
      {"G(T / HTTP/1.1\r\n\r\n", "invalid method \"G(T\""},
      {"GET  HTTP/1.1\r\n\r\n", "empty request target"},
      {"GET filesystem/command HTTP/1.1\r\n\r\n", "malformed request target"},
      {"GET * HTTP/1.1\r\n\r\n", "malformed request target"},
      {"GET mailto:x HTTP/1.1\r\n\r\n", "malformed request target"},
      {"GET /a%zz HTTP/1.1\r\n\r\n", "invalid URL escape \"%zz\""},
      {"GET /a%2 HTTP/1.1\r\n\r\n", "invalid URL escape \"%2\""},
      {std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), "invalid control character in request target \"/a\\x01\""},
      {"GET / HTTP/1.1\r\nX-A 1\r\n\r\n", "malformed header line \"X-A 1\""},
      {"GET / HTTP/1.1\r\n: v\r\n\r\n", "malformed header line \": v\""},
      {"GET / HTTP/1.1\r\n   : v\r\n\r\n", "malformed header initial line"},
      {"GET / HTTP/1.1\r\n X-A: 1\r\n\r\n", "malformed header initial line \" X-A: 1\""},
      {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "invalid Content-Length \"abc\""},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid Content-Length \"-1\""},
      {"GET / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "invalid Content-Length \"+5\""},
      {"GET / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "invalid Content-Length \"1 2\""},
      {"GET / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", "invalid Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", "invalid empty Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "contradictory Content-Length values \"5, 6\""},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "contradictory Content-Length and chunked Transfer-Encoding"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "unsupported transfer encoding \"gzip\""},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "too many Transfer-Encoding fields"},
  };
  for (const auto& [wire, want] : cases) {
    auto r = receive(wire);
    EXPECT_EQ(r.req, nullptr) << testing::PrintToString(wire);
    // Cutting the actual text to the length of the expected one lets a case leave out the quoted
    // input.
    EXPECT_EQ(base::ErrorText(r.err).substr(0, want.size()), want) << testing::PrintToString(wire);
  }
  // The largest valid length is accepted; its body is simply short.
  auto big = receive("GET / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n");
  // This length is 2^63 - 1, and the 9223372036854775808 refused above is one more. The body cap
  // plays no part yet, as it is applied when the body is read.
  EXPECT_EQ(big.err, nullptr);
}

TEST(ReadRequest, VersionsAndMethods) {
  // The version needs the right form but not a known number, and the method can be any token, in
  // either case; neither is held against a list of supported ones.
  for (const char* line : {"GET / HTTP/1.0", "GET / HTTP/2.0", "GET / HTTP/10.25", "FOO / HTTP/1.1",
                           "M-SEARCH / HTTP/1.1", "get / HTTP/1.1"}) {
    auto r = receive(std::string(line) + "\r\n\r\n");
    EXPECT_EQ(r.err, nullptr) << line << ": " << base::ErrorText(r.err);
  }
}

// Error texts quote outside bytes only in part.
TEST(ReadRequest, ErrorTextStaysShortForHugeInput) {
  // Just below the request line's cap, and far above it.
  std::string line = "GET /" + std::string(60 << 10, 'a') + " HTTP/9.x\r\n\r\n";
  // 61440 filler bytes keep the line below its 65536-byte cap, so parsing gets as far as the
  // version, and the message quotes that part instead of the long target.
  auto r = receive(line);
  ASSERT_NE(r.err, nullptr);
  EXPECT_LT(base::ErrorText(r.err).size(), 200u);
  EXPECT_EQ(base::ErrorText(r.err), "malformed HTTP version \"HTTP/9.x\"");
  line = "GET /" + std::string(1 << 20, 'a') + " HTTP/9.x\r\n\r\n";
  r = receive(line);
  EXPECT_EQ(base::ErrorText(r.err), "request line too long");

  std::string header = "GET / HTTP/1.1\r\n" + std::string(1 << 20, 'h') + "\r\n\r\n";
  r = receive(header);
  ASSERT_NE(r.err, nullptr);
  // The line cap does not cover header lines, so 1 MiB is read in full and then fails for want of
  // a colon. The quote is cut to 64 bytes and marked with dots.
  EXPECT_EQ(base::ErrorText(r.err), "malformed header line \"" + std::string(64, 'h') + "\"...");
}

TEST(ReadRequest, StreamErrorsComeBackUnchanged) {
  // Compared by identity below: the stream's own error must come through, even in the middle of a
  // line, and must not be turned into an unexpected end.
  auto broken = base::NewError("pipe broken");
  for (const char* head : {"", "GET / HT", "GET / HTTP/1.1\r\nX-A: 1\r\n"}) {
    auto r = receive(std::make_shared<testutil::FailingReader>(head, broken));
    EXPECT_EQ(r.err, broken) << head;
  }
  // A stream that neither gives bytes nor ends is not waited on forever.
  struct stuck : base::Reader {
    // Zero bytes without an error is neither data nor an end, so a reader that simply tried again
    // would loop forever.
    base::ReadResult Read(std::span<char>) override { return {0, nullptr}; }
  };
  auto r = receive(std::make_shared<stuck>());
  ASSERT_NE(r.err, nullptr);
  // Giving up must not look like a plain end of input, which would pass for a stream that had no
  // more requests.
  EXPECT_NE(r.err, base::ErrEOF());
}

TEST(ReadRequest, LargeHeaderAndManyContinuations) {
  // 10 MiB in one header line, far above the request line's cap but within that of the header
  // block.
  std::string value(10 << 20, 'x');
  auto r = receive("GET / HTTP/1.1\r\nQuillmont-Plugin-Task-Input: " + value + "\r\n\r\n");
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.req->Headers.GetKeyValue("Quillmont-Plugin-Task-Input"), value);

  std::string wire = "GET / HTTP/1.1\r\nX-Many: 0\r\n";
  std::string want = "0";
  // Adds 99999 continuations of one digit each. Copying the whole value for each of them would
  // cost quadratic time, so joining has to append in place or at the end.
  for (int i = 1; i < 100000; ++i) {
    wire += " " + std::to_string(i % 10) + "\r\n";
    want += " " + std::to_string(i % 10);
  }
  wire += "\r\n";
  r = receive(wire);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.req->Headers.GetKeyValue("X-Many"), want);
}

TEST(ReadRequest, HeaderBlockHasAnUpperBound) {
  EXPECT_GE(http::kMaxHeaderBytes, std::size_t{64} << 20);  // room for large task inputs
  // The bound is on the whole block: each line alone fits.
  const std::string wire = "GET / HTTP/1.1\r\nX-A: 0123456789\r\nX-B: 0123456789\r\n\r\n";
  auto parse = [&](std::size_t limit) {
    auto br = std::make_shared<http::BufferedReader>(std::make_shared<base::StringReader>(wire));
    // Drops the request and keeps the error, which is null when the head fits.
    return http::ReadRequest(br, limit).error();
  };
  // The four line ends are those of the request line, two fields and the closing empty line. That
  // leaves 14 + 15 + 15 = 44 bytes, so a limit of 44 passes and 43 fails. With 20, the request
  // line fits and the first field does not.
  const std::size_t exact = wire.size() - 2 * 4;  // bytes without the four CR LF line ends
  EXPECT_EQ(parse(exact), nullptr);
  EXPECT_EQ(base::ErrorText(parse(exact - 1)), "request header too large");
  EXPECT_EQ(base::ErrorText(parse(20)), "request header too large");
}

// The request line has a cap of its own, far below the head's: an input
// without a line end fails after 64 KiB, not after the head's 256 MiB.
TEST(ReadRequest, RequestLineHasAnUpperBound) {
  // Endless zero bytes, as from /dev/zero; counts what was taken.
  struct zeros : base::Reader {
    std::size_t taken = 0;
    base::ReadResult Read(std::span<char> buf) override {
      std::memset(buf.data(), 0, buf.size());
      // Counts the bytes handed out, including what the reader buffers beyond the cap.
      taken += buf.size();
      return {buf.size(), nullptr};
    }
  };
  auto z = std::make_shared<zeros>();
  auto r = receive(z);
  EXPECT_EQ(r.req, nullptr);
  EXPECT_EQ(base::ErrorText(r.err), "request line too long");
  // The reader fetches whole buffers, so it may run past the cap by up to one fill of 4096 bytes.
  EXPECT_LE(z->taken, (std::size_t{64} << 10) + 4096);

  // 64 KiB fit (line end not counted); one byte more does not.
  const std::string prefix = "GET /", suffix = " HTTP/1.1";
  // The prefix takes 5 bytes and the suffix 9, leaving 65536 - 14 = 65522 for filler.
  const std::size_t fill = (std::size_t{64} << 10) - prefix.size() - suffix.size();
  auto fits = receive(prefix + std::string(fill, 'a') + suffix + "\r\n\r\n");
  EXPECT_EQ(fits.err, nullptr) << base::ErrorText(fits.err);
  auto over = receive(prefix + std::string(fill + 1, 'a') + suffix + "\r\n\r\n");
  EXPECT_EQ(base::ErrorText(over.err), "request line too long");
  // A head smaller than the line cap still reports the head's bound.
  auto br = std::make_shared<http::BufferedReader>(std::make_shared<base::StringReader>(prefix + suffix + "\r\n\r\n"));
  // The request line has 14 bytes, above the head limit of 8 but far below its own cap, so the
  // smaller limit decides the message.
  EXPECT_EQ(base::ErrorText(http::ReadRequest(br, 8).error()), "request header too large");
}

// A stream that already is a large enough buffered reader is used as is.
TEST(ReadRequest, ReusesABufferedReader) {
  const std::string wire = "GET / HTTP/1.1\r\nX-A: 1\r\n\r\nNEXT";
  auto big = std::make_shared<http::BufferedReader>(std::make_shared<base::StringReader>(wire), 8192);
  auto r = receive(big);
  ASSERT_EQ(r.err, nullptr);
  // Whatever follows the request is still in the caller's own buffer; a second buffer on top would
  // have swallowed it.
  EXPECT_EQ(testutil::readAll(*big), "NEXT");

  // A smaller one is wrapped: the wrapper reads ahead past the request.
  auto small = std::make_shared<http::BufferedReader>(std::make_shared<base::StringReader>(wire), 64);
  r = receive(small);
  ASSERT_EQ(r.err, nullptr);
  // The wrapper took the whole short input in its first fill, so "NEXT" sits in the wrapper's
  // buffer and can no longer be reached through the smaller reader.
  EXPECT_EQ(testutil::readAll(*small), "");
}

}  // namespace

// Inputs found by fuzz/request_reader_fuzz.cpp (Base64, without the leading
// byte that picks the read size), with what they must give.
TEST(ReadRequest, FuzzRegressions) {
  const std::pair<const char*, const char*> cases[] = {
      // Escaped non-ASCII bytes made the quoted part of an error four times too long.
      {"R0VUIC///////////////////////////////4H///////////////////8J////////////////////////////////////////////"
       "//////////////92MVuQL1gtUmVxdWVzeCBIVFRQLzAuMQ0KQ29udS0sbmVMZW5ndGg6IDEwLQoNCnNob3J0",
       "invalid control character in request target \"/\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"
       "\\xff\\xff\\xff\\xff\"..."},
  };
  for (const auto& [b64, want] : cases) {
    auto [wire, err] = base::Base64Decode(b64);
    // Checked first, so that a damaged table entry shows up as such and not as a wrong parse
    // result.
    ASSERT_EQ(err, nullptr) << b64;
    auto r = receive(wire);
    EXPECT_EQ(r.req, nullptr);
    // The length of a quote counts the escaped form, four characters for such a byte. It stops
    // after the slash and 16 escapes, 65 characters, and the last escape stays whole.
    EXPECT_EQ(base::ErrorText(r.err), want);
  }
}
