// Headers operations and the error form of a response.
#include <gtest/gtest.h>

#include "exception/exception.h"
#include "http/message.h"
#include "test_streams.h"

namespace {

using http::Headers;
using http::Response;

TEST(Headers, SetAndGet) {
  Headers h;
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "");
  EXPECT_TRUE(h.GetKeyValues("X-Request-Id").empty());

  // GetKeyValue returns the first entry of the list, so a repeated header reads as "a" there while
  // GetKeyValues keeps both in order.
  h.SetKeyValues("X-Request-Id", {"a", "b"});
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "a");
  EXPECT_EQ(h.GetKeyValues("X-Request-Id"), (std::vector<std::string>{"a", "b"}));
  // Names compare exactly.
  EXPECT_EQ(h.GetKeyValue("x-request-id"), "");

  h.SetKeyValue("X-Request-Id", "c");  // replaces the whole list
  EXPECT_EQ(h.GetKeyValues("X-Request-Id"), std::vector<std::string>{"c"});

  // A name stored with an empty list is still present: both getters answer as they do for a
  // missing name, and Has is what tells the two apart.
  h.SetKeyValues("Empty", {});
  EXPECT_TRUE(h.Has("Empty"));
  EXPECT_EQ(h.GetKeyValue("Empty"), "");
  EXPECT_TRUE(h.GetKeyValues("Empty").empty());

  h.Add("Multi", "1");
  h.Add("Multi", "2");
  EXPECT_EQ(h.GetKeyValues("Multi"), (std::vector<std::string>{"1", "2"}));
}

TEST(SetError, WithoutBodyCarriesOnlyTheDetailedForm) {
  Response r;
  // Two old content types show that SetError replaces the whole list and does not merely change or
  // add an entry.
  r.Headers.SetKeyValues("Content-Type", {"text/json", "x"});
  r.Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", "/errors");
  r.SetError(404, base::NewError("ErrInvalidPluginPath"));
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(r.Headers.GetKeyValues("Content-Type"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(r.Headers.GetKeyValues("Quillmont-Plugin-Error-Code"), std::vector<std::string>{"ErrInvalidPluginPath"});
  EXPECT_EQ(r.Headers.GetKeyValue("Quillmont-Plugin-Broker-Path"), "/errors");  // other entries stay
  ASSERT_NE(r.Body, nullptr);
  EXPECT_EQ(testutil::readAll(*r.Body), "ErrInvalidPluginPath");
}

TEST(SetError, WithBodyAppendsTheOldBodyInBase64) {
  Response r;
  // The length is spelled out as 19 bytes. The final 0xff is not valid UTF-8 text, and as the odd
  // byte after six groups of three it becomes the padded "/w==" at the end.
  r.Body = std::make_shared<base::StringReader>(std::string("[{\"Path\":\"C:\\\\x\"}]\xff", 19));
  r.SetError(500, base::NewError("ErrHandlingRequest"));
  EXPECT_EQ(testutil::readAll(*r.Body),
            "ErrHandlingRequest\nContent (Base64 Encoded):\nW3siUGF0aCI6IkM6XFx4In1d/w==");

  // An empty old body still gets the section, with nothing after it.
  Response e;
  e.Body = std::make_shared<base::StringReader>("");
  e.SetError(500, base::NewError("X"));
  EXPECT_EQ(testutil::readAll(*e.Body), "X\nContent (Base64 Encoded):\n");
}

TEST(SetError, ExceptionGivesItsCodeAndDetailedForm) {
  auto err = exception::New("ErrFileSystemLogMsgListener", base::ErrUnexpectedEOF());
  std::string detailed;
  err->Format(detailed, "+v");
  ASSERT_TRUE(detailed.rfind("ErrFileSystemLogMsgListener\n\t\t", 0) == 0) << detailed;
  // 16 is the length of "\nunexpected EOF\n": 14 characters and two line feeds. The cause must
  // come last, after the frames.
  ASSERT_TRUE(detailed.size() > 16 && detailed.compare(detailed.size() - 16, 16, "\nunexpected EOF\n") == 0)
      << detailed;

  Response r;
  r.SetError(500, err);
  EXPECT_EQ(r.Headers.GetKeyValue("Quillmont-Plugin-Error-Code"), "ErrFileSystemLogMsgListener");
  // The header holds the bare code, while the body repeats the "+v" text byte for byte.
  EXPECT_EQ(testutil::readAll(*r.Body), detailed);
}

TEST(SetError, UnreadableOldBodyKeepsWhatWasRead) {
  Response r;
  // The three bytes delivered before the failure encode to "YWJj"; the read error itself leaves no
  // trace in the new body.
  r.Body = std::make_shared<testutil::FailingReader>("abc", base::NewError("disk gone"));
  r.SetError(500, base::NewError("E"));
  EXPECT_EQ(testutil::readAll(*r.Body), "E\nContent (Base64 Encoded):\nYWJj");
}

}  // namespace
