/*
 * Checks what createResponseBody makes of its arguments, first field by field and then as the
 * exact bytes a server sends for the reply. readBody drains the body's reader, so a test calls it
 * once, after comparing the other fields.
 */
#include "inspect/response_body.h"

#include <gtest/gtest.h>

#include "http/server.h"

namespace {

std::string readBody(http::Response& r) {
  std::string out;
  EXPECT_EQ(base::ReadAll(*r.Body, out), nullptr);
  return out;
}

TEST(CreateResponseBody, InspectionReply) {
  auto r = inspect::createResponseBody("[1]", "/filesystem", "true", 200, "tx-9");
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->TransactionID, "tx-9");
  const http::Headers::Map want{
      {"Content-Type", {"text/json"}},
      {"Quillmont-Plugin-Broker-Path", {"/filesystem"}},
      {"Quillmont-Plugin-Persist-Data", {"true"}},
      {"X-Request-Id", {"tx-9"}},
  };
  EXPECT_EQ(r->Headers.map(), want);
  EXPECT_EQ(readBody(*r), "[1]");
}

TEST(CreateResponseBody, EmptyArgumentsLeaveTheirFieldsOut) {
  auto r = inspect::createResponseBody("", "", "", 201, "");
  const http::Headers::Map want{
      {"Content-Type", {"text/json"}},
      {"X-Request-Id", {""}},  // an empty identifier still sets the field
  };
  EXPECT_EQ(r->Headers.map(), want);
  EXPECT_EQ(r->Status, 201);
  // Empty text must still give a body object, since readBody dereferences it; the assertion ends
  // the test before a null pointer is used.
  ASSERT_NE(r->Body, nullptr);
  EXPECT_EQ(readBody(*r), "");
}

TEST(CreateResponseBody, WireForm) {
  auto r = inspect::createResponseBody("[]", "/filesystem", "true", 200, "tx-1");
  auto out = std::make_shared<base::StringWriter>();
  auto srv = http::NewServer(std::make_shared<base::StringReader>(""), out);
  ASSERT_EQ(srv->SendResponse(*r), nullptr);
  // No Content-Length is sent: with Connection: close the end of the stream marks the end of the
  // body.
  EXPECT_EQ(out->str(),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmont-Plugin-Broker-Path: /filesystem\r\n"
            "Quillmont-Plugin-Persist-Data: true\r\n"
            "X-Request-Id: tx-1\r\n"
            "\r\n"
            "[]");
}

}  // namespace
