/*
 * Reads logger settings from JSON text into a Config and writes them back, covering key matching,
 * type errors, field order and a round trip. ConfigFromJSON changes the Config it is given and
 * returns null on success, so the tests call it first and then compare single fields.
 */
#include "log/config_json.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigJSON, ReadsKeysCaseBlind) {
  logger::Config c;
  // Set before the call and absent from the JSON, to show that a key left out leaves its field as
  // it was.
  c.Filler = "kept";
  auto err = logger::ConfigFromJSON(R"({"NAME":"svc log","filename":"/x/y.log","MaxSize":3,"maxage":null,
      "maxbackups":2,"servicename":"S","LogLevel" :  "warn"  ,"destination":"stdout","calldepth":6,
      "unknown":[1,2]})",
                                    c);
  ASSERT_EQ(err, nullptr) << exception::ErrorText(err);
  EXPECT_EQ(c.Name, "svc log");
  EXPECT_EQ(c.FileName, "/x/y.log");
  EXPECT_EQ(c.MaxSize, 3);
  // A null for maxage is no type error; the number stays at 0.
  EXPECT_EQ(c.MaxAge, 0);
  EXPECT_EQ(c.MaxBackups, 2);
  EXPECT_EQ(c.ServiceName, "S");
  EXPECT_EQ(c.Filler, "kept");
  EXPECT_EQ(c.LogLevel, logger::level::Warn());
  EXPECT_EQ(c.Destination, logger::destination::Stdout());
  EXPECT_EQ(c.CallDepth, 6);

  // Keys for the same field apply in document order.
  logger::Config d;
  ASSERT_EQ(logger::ConfigFromJSON(R"({"NAME":"first","name":"second"})", d), nullptr);
  EXPECT_EQ(d.Name, "second");
  // Levels and destinations read as INFO and FILE when the word is unknown.
  ASSERT_EQ(logger::ConfigFromJSON(R"({"logLevel":7,"destination":"nowhere"})", d), nullptr);
  EXPECT_EQ(d.LogLevel, logger::level::Info());
  EXPECT_EQ(d.Destination, logger::destination::File());
}

TEST(ConfigJSON, WrongTypesAndBadTextFail) {
  // 18446744073709551615 is 2^64 - 1, more than a signed 64-bit integer holds, so it must be
  // refused and not wrapped to -1.
  const char* bad[] = {R"({"maxsize":"20"})", R"({"maxsize":1.5})", R"({"name":5})",
                       R"({"maxage":18446744073709551615})", R"([1])", R"({"name":)", ""};
  for (const char* text : bad) {
    logger::Config c;
    EXPECT_NE(logger::ConfigFromJSON(text, c), nullptr) << text;
  }
}

TEST(ConfigJSON, WritesFieldsInOrder) {
  logger::Config c;
  c.Name = "n";
  c.MaxSize = 20;
  c.LogLevel = logger::level::Debug();
  c.Destination = logger::destination::Stderr();
  // Compared as exact text: empty and zero fields are written too.
  EXPECT_EQ(logger::ConfigToJSON(c),
            R"({"name":"n","filename":"","maxsize":20,"maxage":0,"maxbackups":0,"servicename":"","filler":"",)"
            R"("logLevel":"DEBUG","destination":"STDERR","CallDepth":0})");
  logger::Config back;
  ASSERT_EQ(logger::ConfigFromJSON(logger::ConfigToJSON(c), back), nullptr);
  EXPECT_EQ(back.LogLevel, c.LogLevel);
  EXPECT_EQ(back.Destination, c.Destination);
  EXPECT_EQ(back.MaxSize, 20);
  // An unset level has no word to write.
  EXPECT_NE(logger::ConfigToJSON(logger::Config{}).find(R"("logLevel":null)"), std::string::npos);
}

}  // namespace
