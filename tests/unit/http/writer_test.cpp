// The wire form of responses.
#include <gtest/gtest.h>

#include "http/response.h"
#include "http/server.h"
#include "test_streams.h"

namespace {

using http::Response;

struct Sent {
  std::string wire;
  int writes = 0;
  base::Error err;
};

Sent send(Response& resp, base::Error writeErr = nullptr) {
  auto out = std::make_shared<testutil::RecordingWriter>();
  out->fail = writeErr;
  auto srv = http::NewServer(std::make_shared<base::StringReader>(""), out);
  base::Error err = srv->SendResponse(resp);
  return {out->out, out->writes, err};
}

// A default Response has status 200, and the X-Request-Id line is written even when the
// transaction id is empty.
TEST(SendResponse, EmptyResponse) {
  Response r;
  Sent s = send(r);
  EXPECT_EQ(s.err, nullptr);
  EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n");
  EXPECT_EQ(s.writes, 1);
}

TEST(SendResponse, SuccessReplyFieldsInOrder) {
  Response r;
  r.Headers.SetKeyValue("X-Request-Id", "tx-1");
  r.Headers.SetKeyValue("Quillmont-Plugin-Persist-Data", "true");
  r.Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", "/filesystem");
  r.Headers.SetKeyValue("Content-Type", "text/json");
  r.TransactionID = "tx-1";
  r.Body = std::make_shared<base::StringReader>("[{\"Path\":\"C:\\\\\"}]");
  Sent s = send(r);
  ASSERT_EQ(s.err, nullptr);
  EXPECT_EQ(s.wire,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmont-Plugin-Broker-Path: /filesystem\r\n"
            "Quillmont-Plugin-Persist-Data: true\r\n"
            "X-Request-Id: tx-1\r\n"
            "\r\n"
            "[{\"Path\":\"C:\\\\\"}]");
  EXPECT_EQ(s.writes, 1);
}

TEST(SendResponse, ErrorReplyAfterSetError) {
  Response r;
  r.Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", "/errors");
  r.TransactionID = "00000000-0000-0000-0000-000000000000";
  r.Body = std::make_shared<base::StringReader>("partial");
  r.SetError(500, base::NewError("ErrHandlingRequest"));
  Sent s = send(r);
  ASSERT_EQ(s.err, nullptr);
  EXPECT_EQ(s.wire,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmont-Plugin-Broker-Path: /errors\r\n"
            "Quillmont-Plugin-Error-Code: ErrHandlingRequest\r\n"
            "X-Request-Id: 00000000-0000-0000-0000-000000000000\r\n"
            "\r\n"
            "ErrHandlingRequest\nContent (Base64 Encoded):\ncGFydGlhbA==");

  Response n;
  n.SetError(404, base::NewError("ErrInvalidPluginPath"));
  s = send(n);
  EXPECT_EQ(s.wire,
            "HTTP/1.1 404 Not Found\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmont-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
            "X-Request-Id: \r\n"
            "\r\n"
            "ErrInvalidPluginPath");
}

// Names sort by byte value, so upper case precedes lower case: "Z-Upper" (0x5a) comes before
// "a-lower" (0x61). An empty value still gets its line, while a name with no values gets none. The
// X-Request-Id header set here is dropped, since that line takes its value from TransactionID,
// which is empty.
TEST(SendResponse, FieldsSortedByBytesOneLinePerValue) {
  Response r;
  r.Headers.SetKeyValue("X-Request-Id", "ignored");
  r.Headers.SetKeyValue("Quillmont-Plugin-Error-Code", "E");
  r.Headers.SetKeyValue("Content-Type", "text/plain");
  r.Headers.SetKeyValue("a-lower", "1");
  r.Headers.SetKeyValue("Z-Upper", "2");
  r.Headers.SetKeyValues("X-Multi", {"first", "second", ""});
  r.Headers.SetKeyValues("X-None", {});
  Sent s = send(r);
  EXPECT_EQ(s.wire,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmont-Plugin-Error-Code: E\r\n"
            "X-Multi: first\r\n"
            "X-Multi: second\r\n"
            "X-Multi: \r\n"
            "X-Request-Id: \r\n"
            "Z-Upper: 2\r\n"
            "a-lower: 1\r\n"
            "\r\n");
}

// Each control character becomes one space, so "\r\n" gives two, and the ends are trimmed
// afterwards. A tab inside the value stays, and bytes from 0x80 upwards pass unchanged. Values
// containing a NUL need an explicit length, or the string would end there.
TEST(SendResponse, LineBreaksAndControlsInValuesBecomeSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a b"},
      {"a\r\nb", "a  b"},
      {"a\rb", "a b"},
      {"\r\n \t value \t\r\n", "value"},
      {"\n", ""},
      {"in\tside", "in\tside"},
      // Every other control character goes the same way.
      {std::string("id\x1b[2J\0x\x7f\x01", 10), "id [2J x"},
      {std::string("\0\x1b", 2), ""},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
  };
  for (const auto& [value, want] : cases) {
    Response r;
    r.Headers.SetKeyValue("X-V", value);
    r.TransactionID = value;  // the transaction id goes the same way
    Sent s = send(r);
    EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: " + want + "\r\nX-V: " + want + "\r\n\r\n")
        << testing::PrintToString(value);
  }
}

// A field whose name is empty or holds a space, colon or line break is dropped whole, not
// repaired. Fields that govern framing or the connection are dropped too, whatever their case: the
// reply always says "Connection: close" and gives no length, so a header claiming otherwise would
// mislead the receiver about where the body ends.
TEST(SendResponse, FieldsThatCannotBeWrittenAreLeftOut) {
  Response r;
  r.Headers.SetKeyValue("", "empty name");
  r.Headers.SetKeyValue("Bad Name", "space");
  r.Headers.SetKeyValue("Bad:Name", "colon");
  r.Headers.SetKeyValue("Bad\r\nInjected", "x");
  r.Headers.SetKeyValue("Content-Length", "5");
  r.Headers.SetKeyValue("connection", "keep-alive");
  r.Headers.SetKeyValue("Transfer-Encoding", "chunked");
  r.Headers.SetKeyValue("Trailer", "X");
  r.Headers.SetKeyValue("Ok", "kept");
  Sent s = send(r);
  EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nOk: kept\r\nX-Request-Id: \r\n\r\n");
}

TEST(SendResponse, StatusLines) {
  const std::pair<http::ResponseStatus, std::string> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {201, "201 Created"},
      {413, "413 Content Too Large"},
      {299, "299 status code 299"},
      {7, "007 status code 7"},
      {0, "000 status code 0"},
      {1000, "1000 status code 1000"},
      {-1, "-01 status code -1"},
  };
  for (const auto& [status, line] : cases) {
    Response r;
    r.Status = status;
    Sent s = send(r);
    EXPECT_EQ(s.wire, "HTTP/1.1 " + line + "\r\nConnection: close\r\nX-Request-Id: \r\n\r\n") << status;
  }
}

// The first nine bytes include a NUL, a blank line and 0xff, none of which may end or alter the
// body. At 777 bytes per Read, the 100009 bytes take at least 129 reads, yet they must leave in
// one write.
TEST(SendResponse, BodyBytesUnchanged) {
  std::string bytes("a\0b\r\n\r\nc\xff", 9);
  bytes += std::string(100000, 'z');
  Response r;
  r.Body = std::make_shared<testutil::TrickleReader>(bytes, 777);
  Sent s = send(r);
  ASSERT_EQ(s.err, nullptr);
  EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n" + bytes);
  EXPECT_EQ(s.writes, 1);
}

// Where the one write's bytes lie.
class addressWriter final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    at = data.data();
    copy.assign(data);
    return nullptr;
  }
  const char* at = nullptr;
  std::string copy;
};

TEST(SendResponse, BodyInMemoryIsSentFromItsOwnBuffer) {
  // A large reply with room behind it is written from its own buffer, the
  // head moved in front of it: the body is never copied to a second one.
  std::string body(1 << 20, 'j');
  body.reserve(body.size() + 1024);
  const char* buffer = body.data();
  Response r;
  r.TransactionID = "tx";
  r.Body = std::make_shared<base::StringReader>(std::move(body));
  auto out = std::make_shared<addressWriter>();
  auto srv = http::NewServer(std::make_shared<base::StringReader>(""), out);
  ASSERT_EQ(srv->SendResponse(r), nullptr);
  EXPECT_EQ(out->at, buffer);
  EXPECT_EQ(out->copy, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: tx\r\n\r\n" + std::string(1 << 20, 'j'));
}

TEST(SendResponse, BodyPartlyReadSendsTheRest) {
  auto body = std::make_shared<base::StringReader>("abcdef");
  char two[2];
  ASSERT_EQ(body->Read(two).n, 2u);
  Response r;
  r.Body = body;
  Sent s = send(r);
  EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\ncdef");
  EXPECT_EQ(s.writes, 1);
  s = send(r);  // consumed: nothing is left
  EXPECT_EQ(s.wire, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n");
}

TEST(SendResponse, BodyReadErrorWritesNothing) {
  auto broken = base::NewError("read failed");
  Response r;
  r.Body = std::make_shared<testutil::FailingReader>("partial", broken);
  Sent s = send(r);
  EXPECT_EQ(s.err, broken);
  EXPECT_EQ(s.writes, 0);
  EXPECT_EQ(s.wire, "");
}

TEST(SendResponse, WriteErrorIsReturned) {
  auto closed = base::NewError("broken pipe");
  Response r;
  Sent s = send(r, closed);
  EXPECT_EQ(s.err, closed);
  EXPECT_EQ(s.writes, 1);
}

TEST(SendResponse, StreamsCanBeReplaced) {
  auto first = std::make_shared<base::StringWriter>();
  auto second = std::make_shared<base::StringWriter>();
  auto srv = http::NewServer(std::make_shared<base::StringReader>("GET /a HTTP/1.1\r\n\r\n"), first);
  srv->SetReqRespStream(std::make_shared<base::StringReader>("GET /b HTTP/1.1\r\n\r\n"), second);
  auto [req, err] = srv->ReceiveRequest();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(req->Path, "/b");
  Response r;
  ASSERT_EQ(srv->SendResponse(r), nullptr);
  EXPECT_EQ(first->str(), "");
  EXPECT_NE(second->str(), "");
}

}  // namespace
