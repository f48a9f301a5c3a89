// The plugin configuration: defaults, FSO environment variables, the JSON
// file, the held record and the log records of the reader.
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "logging/log.h"
#include "base/io.h"
#include "os/signature.h"
#include "support/debug_logger.h"

namespace {

namespace fs = std::filesystem;

// The txid expected in the reader's own log records.
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

// Every variable the binding looks at.
const char* const kEnvNames[] = {
    "FSO_PLUGINPATH_FSO_COMMAND_PATH", "FSO_COMMAND_PATH", "FSO_AGENTPATH_FSO_DATA_PATH", "FSO_DATA_PATH",
    "FSO_REQUESTTIMEOUT",              "FSO_FSO_LOG_LEVEL", "FSO_LOG_LEVEL",
    "FSO_HASHES",                      "FSO_HASHMAXBYTES", "FSO_VERSIONFIELDS", "FSO_REASONS",
    "FSO_SIGNATURES",                  "FSO_SIGNATURETRUSTSTORE",
    "FSO_PATTERNS",                    "FSO_PATTERNMAXMATCHES", "FSO_PATTERNMAXDIRS", "FSO_PATTERNMAXDEPTH",
};

// No value removes the variable, while an empty text sets it to empty. The tests depend on the
// difference, because an empty variable counts as set.
void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  // The final 1 lets setenv replace a value that an earlier table row left behind.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}


// One log record cut down to the parts the tests compare; date, time, host and service are left
// out.
struct logLine {
  std::string txid;
  std::string site;  // "file:line:"
  std::string rest;  // level word, space, message
};

// Splits log lines into the fields the reader controls.
std::vector<logLine> parseLog(const std::string& text) {
  std::vector<logLine> out;
  std::size_t pos = 0;
  // A last line without a line end is still taken, and a line end at the very end adds no empty
  // record: "a\nb" and "a\nb\n" both give two lines.
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // date, time, host, service, txid, call site, then the rest.
    std::vector<std::string> f;
    std::size_t p = 0;
    // Only the first six blanks separate fields. After the loop p stands behind the sixth, so the
    // rest keeps its own blanks, such as the two after "DEBUG".
    for (int i = 0; i < 6; ++i) {
      std::size_t sp = line.find(' ', p);
      if (sp == std::string::npos) break;
      f.push_back(line.substr(p, sp - p));
      p = sp + 1;
    }
    // A line with too few fields is kept under "unparsed:" rather than dropped, so it still counts
    // in the size checks and shows up in a failure message.
    if (f.size() != 6) {
      out.push_back({"", "", "unparsed: " + line});
      continue;
    }
    out.push_back({f[4], f[5], line.substr(p)});
  }
  return out;
}

// Gives each test its own directory, an environment without the plugin's variables, no held
// configuration and an empty log. The environment, the held record and the logger belong to the
// whole process, so what one test leaves in them would change the next; TearDown therefore puts
// the environment back and resets the other two.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("fsa-config-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    for (const char* n : kEnvNames) {
      const char* v = std::getenv(n);
      // The value is copied before the variable is cleared, since the pointer from getenv need not
      // survive a change of the environment. An unset variable is stored as nullopt, so TearDown
      // removes it again instead of setting it to empty.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      setEnv(n, std::nullopt);
    }
    // A read starts from the values of a held record, so one left by an earlier test would show up
    // here as wrong defaults.
    config::ResetConfigForTest();
    log_ = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log_);
  }
  void TearDown() override {
    // Detaches the logger from this test's writer; later records go to a writer nobody reads.
    logging::Get()->SetWriter(std::make_shared<base::StringWriter>());
    config::ResetConfigForTest();
    for (const auto& [n, v] : saved_) setEnv(n, v);
    std::error_code ec;
    // With an error_code a failed removal does not throw, so clean-up trouble cannot fail a test.
    fs::remove_all(dir_, ec);
  }

  // Binary mode keeps line ends and byte-order marks exactly as given. The stream is a temporary
  // that closes at the end of its statement, so the content is complete on disk before the path is
  // returned. Writing the same name again replaces the old content.
  std::string file(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }

  // Reads content through the whole reader (file, environment, decoding).
  config::ConfigResult read(const std::string& content) {
    // The same file name is used each time, so a second read in one test replaces the first file.
    // Tests that need two files, or the path for a log record, call file() themselves.
    return config::ReadConfigFromJSON(file("cfg.json", content));
  }

  std::vector<logLine> lines() const { return parseLog(log_->str()); }

  fs::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::shared_ptr<base::StringWriter> log_;
};

// Only the two paths have defaults. The timeout and the log level have none and stay empty, so an
// empty text here means "not configured".
TEST_F(ConfigTest, OnlyACommandPathLeavesTheDefaultsAndEmptyTexts) {
  auto [cfg, err] = read(R"({"pluginPath":{"command":"/custom/command"}})");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->PluginPath.Command, "/custom/command");
  EXPECT_EQ(cfg->AgentPath.Data, "/filesystem");
  EXPECT_EQ(cfg->RequestTimeout, "");
  EXPECT_EQ(cfg->LogLevel, "");
}

TEST_F(ConfigTest, FullFileSetsEveryField) {
  auto [cfg, err] = read(
      R"({"pluginPath":{"command":"/c"},"agentPath":{"data":"/d"},"requestTimeout":"1m30s","logLevel":"DEBUG"})");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(cfg->PluginPath.Command, "/c");
  EXPECT_EQ(cfg->AgentPath.Data, "/d");
  EXPECT_EQ(cfg->RequestTimeout, "1m30s");
  EXPECT_EQ(cfg->LogLevel, "DEBUG");
}

TEST_F(ConfigTest, KeysMatchWithoutRegardToCaseAndUnknownKeysAreSkipped) {
  // The rows with "x" and "y" show that a known key counts only at its own place: a pluginPath
  // inside "x" must not set the command. Rows that set no command expect the default
  // "/filesystem/command".
  const struct {
    const char* json;
    const char* command;
    const char* timeout;
  } cases[] = {
      {R"({"PLUGINPATH":{"Command":"/a"},"further":1})", "/a", ""},
      {R"({"pluginpath":{"COMMAND":"/b"},"x":{"pluginPath":{"command":"/no"}},"y":[{"command":"/no"},null]})", "/b",
       ""},
      // Unknown keys of every JSON type, nested deeply, before and after.
      {R"({"a":[[[{"b":{"c":[true,false,null,1.5e3,-2,"s"]}}]]],"pluginPath":{"z":{},"command":"/c","zz":[]},"q":{}})",
       "/c", ""},
      // Later duplicates win, as with any key.
      {R"({"pluginPath":{"command":"/first","COMMAND":"/second"}})", "/second", ""},
      // The long s (U+017F) folds to "s".
      {"{\"reque\xC5\xBFtTimeout\":\"3s\"}", "/filesystem/command", "3s"},
      // Near misses are different keys.
      {R"({"pluginPath ":{"command":"/no"},"requestTimeouts":"9s","plugin_path":{}})", "/filesystem/command", ""},
  };
  for (const auto& c : cases) {
    auto [cfg, err] = read(c.json);
    ASSERT_EQ(err, nullptr) << c.json << ": " << base::ErrorText(err);
    EXPECT_EQ(cfg->PluginPath.Command, c.command) << c.json;
    EXPECT_EQ(cfg->RequestTimeout, c.timeout) << c.json;
  }
}

TEST_F(ConfigTest, EnvironmentSetsFieldsAndTheFileOverridesIt) {
  setEnv("FSO_COMMAND_PATH", "/env/command");
  setEnv("FSO_DATA_PATH", "/env/data");
  setEnv("FSO_REQUESTTIMEOUT", "7s");
  setEnv("FSO_LOG_LEVEL", "WARN");

  // The data path is set on both sides and the file's value wins; the other three fields are
  // missing from the file and keep what the environment gave them.
  auto [fromEnv, err1] = read(R"({"agentPath":{"data":"/file/data"}})");
  ASSERT_EQ(err1, nullptr) << base::ErrorText(err1);
  EXPECT_EQ(fromEnv->PluginPath.Command, "/env/command");
  EXPECT_EQ(fromEnv->AgentPath.Data, "/file/data");
  EXPECT_EQ(fromEnv->RequestTimeout, "7s");
  EXPECT_EQ(fromEnv->LogLevel, "WARN");

  // The environment is unchanged, but now the command and the timeout are set on both sides: "1s"
  // from the file beats "7s".
  auto [fromFile, err2] = read(R"({"pluginPath":{"command":"/file/command"},"requestTimeout":"1s"})");
  ASSERT_EQ(err2, nullptr) << base::ErrorText(err2);
  EXPECT_EQ(fromFile->PluginPath.Command, "/file/command");
  EXPECT_EQ(fromFile->RequestTimeout, "1s");
}

TEST_F(ConfigTest, ComposedNamesComeBeforeTagNames) {
  // A field can be set by two variables: one composed of the prefix, the field's path and its tag,
  // and one that is the tag alone. Both are set here to different values, so the result shows
  // which was used; for the log level FSO_FSO_LOG_LEVEL gives "ERROR" and the "INFO" of
  // FSO_LOG_LEVEL is passed over.
  setEnv("FSO_PLUGINPATH_FSO_COMMAND_PATH", "/composed");
  setEnv("FSO_COMMAND_PATH", "/tag");
  setEnv("FSO_AGENTPATH_FSO_DATA_PATH", "/composed-data");
  setEnv("FSO_DATA_PATH", "/tag-data");
  setEnv("FSO_FSO_LOG_LEVEL", "ERROR");
  setEnv("FSO_LOG_LEVEL", "INFO");
  auto [cfg, err] = read("{}");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(cfg->PluginPath.Command, "/composed");
  EXPECT_EQ(cfg->AgentPath.Data, "/composed-data");
  EXPECT_EQ(cfg->LogLevel, "ERROR");
}

TEST_F(ConfigTest, AnEmptyVariableCountsAsSet) {
  setEnv("FSO_DATA_PATH", "");
  auto [cfg, err] = read(R"({"pluginPath":{"command":"/c"}})");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  // The empty text replaces the default "/filesystem"; there is no falling back to it.
  EXPECT_EQ(cfg->AgentPath.Data, "");
}

TEST_F(ConfigTest, BindEnvAppliesDefaultsOverEarlierValues) {
  config::FileSystemPluginConfig cfg;
  cfg.PluginPath.Command = "/old";
  cfg.RequestTimeout = "kept";
  // BindEnv writes into the record it is given, and a default replaces even a value already there.
  // It therefore has to run before the file is decoded; run afterwards, it would turn a command
  // from the file back into the default.
  ASSERT_EQ(config::BindEnv(cfg), nullptr);
  EXPECT_EQ(cfg.PluginPath.Command, "/filesystem/command");
  EXPECT_EQ(cfg.AgentPath.Data, "/filesystem");
  EXPECT_EQ(cfg.RequestTimeout, "kept");  // no default: left as it was
}

TEST_F(ConfigTest, OnlyTheFirstJsonValueIsRead) {
  // Decoding ends with the first complete value, so whatever follows is not judged: "{}" followed
  // by two bytes that are not valid UTF-8 still loads. White space before the value is skipped.
  const struct {
    const char* json;
    const char* command;
  } cases[] = {
      {R"({"pluginPath":{"command":"/one"}}{"pluginPath":{"command":"/two"}})", "/one"},
      {"{\"pluginPath\":{\"command\":\"/one\"}}\n{\"pluginPath\":{\"command\":\"/two\"}}\n", "/one"},
      {R"({"pluginPath":{"command":"/one"}} garbage {{{)", "/one"},
      {"{}\xff\xfe", "/filesystem/command"},
      {"\n\t {} ]", "/filesystem/command"},
  };
  for (const auto& c : cases) {
    auto [cfg, err] = read(c.json);
    ASSERT_EQ(err, nullptr) << c.json << ": " << base::ErrorText(err);
    EXPECT_EQ(cfg->PluginPath.Command, c.command) << c.json;
  }
}

// Null is not the same as an empty text. An empty text in the file replaces the earlier value, as
// {"hashes":""} does in the hash tests, while null leaves that value in place.
TEST_F(ConfigTest, NullChangesNothing) {
  setEnv("FSO_REQUESTTIMEOUT", "2s");
  // A field set to null keeps what the environment gave it.
  auto [cfg, err] = read(R"({"pluginPath":null,"agentPath":{"data":null},"requestTimeout":null,"logLevel":null})");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(cfg->PluginPath.Command, "/filesystem/command");
  EXPECT_EQ(cfg->AgentPath.Data, "/filesystem");
  EXPECT_EQ(cfg->RequestTimeout, "2s");

  // A file holding only null yields the record as the environment made it:
  // the start-up wiring and the dispatch always get a record.
  auto [whole, err2] = read("  null  ");
  ASSERT_EQ(err2, nullptr) << base::ErrorText(err2);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->PluginPath.Command, "/filesystem/command");
  EXPECT_EQ(whole->AgentPath.Data, "/filesystem");
  EXPECT_EQ(whole->RequestTimeout, "2s");
}

TEST_F(ConfigTest, BadContentFailsWithTheReadersError) {
  // Content with no value at all gives "EOF", and content that stops inside a value gives
  // "unexpected EOF". Type errors name the field by its full path, such as pluginPath.command.
  // They do not stop the parser, which is why a cut-off file reports its end even when a wrong
  // type came first.
  const struct {
    std::string content;
    std::string error;  // exact text, or a prefix when it ends in "*"
  } cases[] = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"pluginPath":{"command":"/c")", "unexpected EOF"},
      {R"({"pluginPath":{"command":"/c)", "unexpected EOF"},
      {R"({"requestTimeout":tru)", "unexpected EOF"},
      // One leading byte-order mark is skipped, nothing more.
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "invalid JSON: a byte-order mark (0xEF 0xBB 0xBF) is not JSON"},
      {"\xEF\xBB\xBF", "EOF"},
      {"\xEF\xBB\xBF{", "unexpected EOF"},
      {" \xEF\xBB\xBF{}", "invalid JSON: *"},
      {"\xEF\xBB{}", "invalid JSON: *"},
      {"{x}", "invalid JSON: *"},
      {"{'a':1}", "invalid JSON: *"},
      {R"({"a":1,})", "invalid JSON: *"},
      {"nul!", "invalid JSON: *"},
      {"{\"pluginPath\":{\"command\":\"\xff\"}}", "invalid JSON: *"},
      {R"({"pluginPath":"/c"})", "json: cannot decode string into field pluginPath (object expected)"},
      {R"({"pluginPath":{"command":5}})", "json: cannot decode number into field pluginPath.command (text expected)"},
      {R"({"pluginPath":{"command":{}}})", "json: cannot decode object into field pluginPath.command (text expected)"},
      {R"({"agentPath":{"data":["/d"]}})", "json: cannot decode array into field agentPath.data (text expected)"},
      {R"({"requestTimeout":5})", "json: cannot decode number into field requestTimeout (text expected)"},
      {R"({"logLevel":false})", "json: cannot decode bool into field logLevel (text expected)"},
      {R"(["/c"])", "json: cannot decode array into the configuration (object expected)"},
      {R"("text")", "json: cannot decode string into the configuration (object expected)"},
      {"42", "json: cannot decode number into the configuration (object expected)"},
      // The first type error is kept; a later syntax error wins over it.
      {R"({"logLevel":1,"requestTimeout":2})", "json: cannot decode number into field logLevel (text expected)"},
      {R"({"logLevel":1,"requestTimeout":2)", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto [cfg, err] = read(c.content);
    EXPECT_EQ(cfg, nullptr) << c.content;
    ASSERT_NE(err, nullptr) << c.content;
    // The check for an empty text comes first because back() on an empty string is undefined.
    if (!c.error.empty() && c.error.back() == '*') {
      // Searching backwards from position 0 can match only at position 0, so this is a prefix
      // test: "invalid JSON: *" loses its star and the remaining 14 characters must open the
      // message.
      EXPECT_EQ(err->Error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
          << c.content << " -> " << err->Error();
    } else {
      EXPECT_EQ(err->Error(), c.error) << c.content;
    }
  }
}

TEST_F(ConfigTest, SyntaxErrorTextsHoldOnlyPrintableAscii) {
  // A control byte and a two-byte character stand where a value should begin. The error text ends
  // up in a log line, so it must not carry such bytes over as they are.
  auto [cfg, err] = read("{\"a\":\x01\xc3\xa9}");
  ASSERT_NE(err, nullptr);
  for (char ch : err->Error()) {
    // As unsigned char, bytes from 0x80 up compare as 128 to 255 whether or not char is signed, so
    // both bounds below hold for them.
    auto u = static_cast<unsigned char>(ch);
    EXPECT_TRUE(u >= 0x20 && u < 0x7f) << err->Error();
  }
}

TEST_F(ConfigTest, LogRecordsOfASuccessfulRead) {
  std::string path = file("ok.json", "{}");
  auto [cfg, err] = config::ReadConfigFromJSON(path);
  ASSERT_EQ(err, nullptr);
  auto ls = lines();
  // A read leaves two records, one announcing the path and one with the outcome. The failure tests
  // count on the same number.
  ASSERT_EQ(ls.size(), 2u) << log_->str();
  EXPECT_EQ(ls[0].txid, kNil);
  EXPECT_EQ(ls[0].rest, "DEBUG  Looking for JSON config file (" + path + ")");
  EXPECT_EQ(ls[1].txid, kNil);
  EXPECT_EQ(ls[1].rest, "DEBUG  Configuration has been read from JSON (" + path + ") successfully");
  // Only the file name is compared, because the line number after it moves with edits to the
  // reader.
  EXPECT_EQ(ls[0].site.rfind("config.cpp:", 0), 0u) << ls[0].site;
}

TEST_F(ConfigTest, MissingFileOrDirectoryFailsWithTheRecordsAndThePathAsGiven) {
  // Paths as passed in: the records show them uncleaned.
  const std::string missing = (dir_ / "sub" / ".." / "absent.json").string();
  // A directory is there but cannot be read as a configuration file. The extra slashes would
  // vanish from the records if the cleaned path were logged.
  const std::string directory = dir_.string() + "//";
  for (const std::string& path : {missing, directory}) {
    // A new writer for each path; otherwise the second round would count the records of the first
    // as well.
    log_ = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log_);
    auto [cfg, err] = config::ReadConfigFromJSON(path);
    EXPECT_EQ(cfg, nullptr) << path;
    ASSERT_NE(err, nullptr) << path;
    auto ls = lines();
    ASSERT_EQ(ls.size(), 2u) << log_->str();
    EXPECT_EQ(ls[0].rest, "DEBUG  Looking for JSON config file (" + path + ")");
    EXPECT_EQ(ls[1].txid, kNil);
    EXPECT_EQ(ls[1].rest,
              "ERROR  ReadConfigFromJSON Reading configuration from JSON (" + path + ") failed: " + err->Error());
  }
}

TEST_F(ConfigTest, DecodingFailureLogsTheSameRecord) {
  // An empty file can be opened and fails only in decoding, yet the record has the same form as
  // for a missing file, with "EOF" as its reason.
  std::string path = file("bad.json", "");
  auto [cfg, err] = config::ReadConfigFromJSON(path);
  ASSERT_NE(err, nullptr);
  auto ls = lines();
  ASSERT_EQ(ls.size(), 2u) << log_->str();
  EXPECT_EQ(ls[1].rest, "ERROR  ReadConfigFromJSON Reading configuration from JSON (" + path + ") failed: EOF");
}

TEST_F(ConfigTest, ThePathIsCleanedBeforeReading) {
  fs::create_directories(dir_ / "a");
  file("cfg.json", R"({"pluginPath":{"command":"/cleaned"}})");
  // "a/../cfg.json" would resolve the same way here; "missing/.." would not
  // exist for the operating system, but is removed lexically.
  const std::string path = dir_.string() + "//missing/..//./cfg.json";
  // Cleaning works on the text alone: the doubled slashes and the "." fall away and "missing"
  // cancels out with "..", which leaves cfg.json directly in the test's directory.
  auto [cfg, err] = config::ReadConfigFromJSON(path);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(cfg->PluginPath.Command, "/cleaned");
}

TEST_F(ConfigTest, LoadConfigHoldsTheFirstRecordAndNothingAfterAFailure) {
  const std::string bad = file("bad.json", "{");
  auto [none, err] = config::LoadConfig(bad);
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(err, nullptr);

  // Nothing was held, so the next call reads again.
  const std::string good = file("good.json", R"({"pluginPath":{"command":"/held"}})");
  auto [cfg, err2] = config::LoadConfig(good);
  ASSERT_EQ(err2, nullptr) << base::ErrorText(err2);
  EXPECT_EQ(cfg->PluginPath.Command, "/held");

  // Held now: any path, even a missing one, gives the same record, unread.
  log_ = std::make_shared<base::StringWriter>();
  logging::Get()->SetWriter(log_);
  auto [again, err3] = config::LoadConfig((dir_ / "absent.json").string());
  EXPECT_EQ(err3, nullptr);
  // This compares the records themselves, not their fields: both calls must give the same one.
  EXPECT_EQ(again, cfg);
  // Not even the "Looking for" record was written, so the held record is returned before the
  // reader begins.
  EXPECT_EQ(log_->str(), "");
}

TEST_F(ConfigTest, ReadingAgainNeverChangesTheHeldRecord) {
  auto [held, err] = config::LoadConfig(file("one.json", R"({"requestTimeout":"1s"})"));
  ASSERT_EQ(err, nullptr);
  // This read takes the held values as its start but fills a record of its own. The command comes
  // from two.json, and "1s" is carried over because neither that file nor the environment sets a
  // timeout. The held record must still show the default command afterwards.
  auto [other, err2] = config::ReadConfigFromJSON(file("two.json", R"({"pluginPath":{"command":"/two"}})"));
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(held->PluginPath.Command, "/filesystem/command");
  EXPECT_EQ(other->PluginPath.Command, "/two");
  EXPECT_EQ(other->RequestTimeout, "1s");  // started from the held values
}

}  // namespace

namespace {

// --- content hash settings ---------------------------------------------------

using os::DigestAlgorithm;
using os::DigestBit;

TEST_F(ConfigTest, HashesAreOffByDefault) {
  auto [cfg, err] = read(R"({"pluginPath":{"command":"/c"}})");
  ASSERT_EQ(err, nullptr) << err.Text();
  // The algorithms are a set of bits, one for each, so 0 means that no hash is computed.
  EXPECT_EQ(cfg->HashAlgorithms, 0u);
  // 1 << 30 is 1073741824 bytes. The limit has this value even while hashing is off.
  EXPECT_EQ(cfg->HashMaxBytesValue, std::int64_t{1} << 30);
}

TEST_F(ConfigTest, HashSettingsFromTheEnvironmentAndTheFile) {
  // These two stay set for all three reads below, so each later result has to come from the file
  // overriding them.
  setEnv("FSO_HASHES", "md5");
  setEnv("FSO_HASHMAXBYTES", "4096");
  auto [fromEnv, err1] = read("{}");
  ASSERT_EQ(err1, nullptr) << err1.Text();
  EXPECT_EQ(fromEnv->HashAlgorithms, DigestBit(DigestAlgorithm::kMd5));
  EXPECT_EQ(fromEnv->HashMaxBytesValue, 4096);

  // The file wins; a count may be a JSON number as well as text.
  auto [fromFile, err2] = read(R"({"hashes":"sha256,sha1","HASHMAXBYTES":1073741825})");
  ASSERT_EQ(err2, nullptr) << err2.Text();
  // Hashes keeps the text as written, while HashAlgorithms holds the bits worked out from it; the
  // order of the names matters only in the text.
  EXPECT_EQ(fromFile->Hashes, "sha256,sha1");
  EXPECT_EQ(fromFile->HashAlgorithms, DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1));
  // One more than the default of 1073741824, so neither the default nor the 4096 from the
  // environment can pass for it. The key is matched although it is written in capitals.
  EXPECT_EQ(fromFile->HashMaxBytesValue, 1073741825);

  // An empty list in the file turns hashing off again.
  auto [off, err3] = read(R"({"hashes":""})");
  ASSERT_EQ(err3, nullptr) << err3.Text();
  // FSO_HASHES still says "md5", so 0 shows that an empty text in the file counts as a value.
  EXPECT_EQ(off->HashAlgorithms, 0u);
}

// Windows editors write one; the file must still load.
TEST_F(ConfigTest, ALeadingByteOrderMarkIsSkipped) {
  // The three bytes of the mark come directly before the brace; the line end comes after the first
  // value and so plays no part.
  auto [cfg, err] = read("\xEF\xBB\xBF{\"pluginPath\":{\"command\":\"/bom\"},\"reasons\":true}\r\n");
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->PluginPath.Command, "/bom");
  EXPECT_TRUE(cfg->ReasonsOn);
}

TEST_F(ConfigTest, ReasonsFlagFromTheFileOrTheEnvironment) {
  struct Case {
    const char* env;  // FSO_REASONS, or null
    const char* content;
    bool on;
    const char* error;  // null: read
  };
  // As text, "1" and any letter case of "true" switch the flag on, and an empty text leaves it
  // off. In the file a JSON boolean works too, but the number 1 is a type error even though the
  // text "1" is accepted from the environment.
  const Case cases[] = {
      {nullptr, "{}", false, nullptr},
      {nullptr, R"({"reasons":true})", true, nullptr},
      {nullptr, R"({"reasons":false})", false, nullptr},
      {nullptr, R"({"Reasons":"TRUE"})", true, nullptr},
      {"1", "{}", true, nullptr},
      {"true", R"({"reasons":false})", false, nullptr},  // the file wins
      {"", "{}", false, nullptr},
      {"yes", "{}", false, "reasons: \"yes\" is not a boolean (true or false)"},
      {nullptr, R"({"reasons":1})", false, "json: cannot decode number into field reasons (text or boolean expected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Set or removed anew for each row, so a row without a value does not inherit the one before
    // it.
    setEnv("FSO_REASONS", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    auto [cfg, err] = read(c.content);
    if (c.error == nullptr) {
      ASSERT_EQ(err, nullptr) << base::ErrorText(err);
      EXPECT_EQ(cfg->ReasonsOn, c.on);
    } else {
      EXPECT_EQ(cfg, nullptr);
      EXPECT_EQ(err.Text(), c.error);
    }
  }
}

// The trust store is read once, with the configuration, and only when
// signatures are on: a broken store fails the read like other bad content.
TEST_F(ConfigTest, SignaturesAndTheirTrustStore) {
  const std::string root = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  // The same certificate appears twice and the rows below expect 2 roots, so repeats are counted
  // and not merged. The "#" line lies outside the blocks and is skipped.
  const std::string good = file("roots.pem", "# one root\n" + root + root);
  const std::string empty = file("empty.pem", "");
  const std::string missing = (dir_ / "missing.pem").string();
  // Doubles backslashes so that a Windows path stays valid inside a JSON string. Nothing else is
  // escaped, so the path must hold no quotes or control characters.
  auto json = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  // on and roots are compared only when error is empty; rows that expect an error carry false and
  // 0 there just to fill the fields.
  struct Case {
    std::optional<std::string> envOn, envStore;
    std::string content;
    bool on;
    std::size_t roots;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "{}", false, 0, ""},
      {"true", std::nullopt, "{}", true, 0, ""},
      {"1", good, "{}", true, 2, ""},
      {std::nullopt, std::nullopt, R"({"signatures":true,"signatureTrustStore":")" + json(good) + "\"}", true, 2, ""},
      {"true", good, R"({"signatures":false})", false, 0, ""},  // the file wins; the store is not read
      {std::nullopt, missing, "{}", false, 0, ""},             // off: never read
      {"TRUE", "", "{}", true, 0, ""},
      {"on", std::nullopt, "{}", false, 0, "signatures: \"on\" is not a boolean (true or false)"},
      {"true", empty, "{}", false, 0, "signatureTrustStore: " + empty + ": no certificate"},
      // The system's words for a missing file differ: only the start is checked.
      {"true", missing, "{}", false, 0, "signatureTrustStore: open " + missing + ": "},
  };
  for (const Case& c : cases) {
    // Writing an unset variable as "-" keeps it apart from an empty one in a failure message.
    SCOPED_TRACE(c.content + " " + c.envOn.value_or("-") + " " + c.envStore.value_or("-"));
    setEnv("FSO_SIGNATURES", c.envOn);
    setEnv("FSO_SIGNATURETRUSTSTORE", c.envStore);
    auto [cfg, err] = read(c.content);
    // A build whose trust is the system's refuses a store, read or not.
    std::string want = c.error;
    // An empty store variable counts as not named, so the row with "TRUE" and "" reads normally on
    // either kind of build.
    const bool storeNamed = (c.envStore && !c.envStore->empty()) || c.content.find("signatureTrustStore") != std::string::npos;
    // Rows that expect a store error have on set to false, so c.on alone would miss them; the
    // second test brings them in. With signatures off, a named store is ignored here too: the row
    // that gives only a missing store still expects a normal read.
    if (!os::TrustStoreUsed() && storeNamed && (c.on || want.starts_with("signatureTrustStore"))) {
      // Not even read: a missing file is refused the same way.
      want = "signatureTrustStore: not used on this system: trust is the system's own verification";
    }
    if (want.empty()) {
      ASSERT_EQ(err, nullptr) << base::ErrorText(err);
      EXPECT_EQ(cfg->SignaturesOn, c.on);
      EXPECT_EQ(cfg->TrustRoots.size(), c.roots);
    } else {
      EXPECT_EQ(cfg, nullptr);
      const std::string text = err.Text();
      // A wanted text ending in ": " is only the beginning of the message. Requiring more
      // characters than that makes sure the system's reason really follows it.
      if (want.ends_with(": ")) {
        EXPECT_TRUE(text.starts_with(want) && text.size() > want.size()) << text;
      } else {
        EXPECT_EQ(text, want);
      }
    }
  }
}

TEST_F(ConfigTest, PatternSettingsFromTheFileOrTheEnvironment) {
  // The three counts are compared only on success, so rows with an error hold zeros.
  struct Case {
    const char* envFlag;     // FSO_PATTERNS, or null
    const char* envMatches;  // FSO_PATTERNMAXMATCHES, or null
    const char* content;
    bool on;
    std::int64_t matches, dirs, depth;
    const char* error;  // null: read
  };
  // Without settings the limits are 1000 matches, 100000 directories and a depth of 32. In the
  // third row 5 comes from the environment, 7 from a JSON number and 3 from a text. In the fourth
  // " 9 " loses its blanks and beats the 5, and the limits are worked out although patterns are
  // off. An empty limit means the default and not zero. A bad limit fails the read with patterns
  // off as well: "0" is refused as a limit, while the bare number -1 is already refused as a type.
  const Case cases[] = {
      {nullptr, nullptr, "{}", false, 1000, 100000, 32, nullptr},
      {"true", nullptr, "{}", true, 1000, 100000, 32, nullptr},
      {"TRUE", "5", R"({"patternMaxDirs":7,"PATTERNMAXDEPTH":"3"})", true, 5, 7, 3, nullptr},
      {"1", "5", R"({"patterns":false,"patternMaxMatches":" 9 "})", false, 9, 100000, 32, nullptr},
      {nullptr, "", R"({"patterns":"true","patternMaxDepth":""})", true, 1000, 100000, 32, nullptr},
      {"on", nullptr, "{}", false, 0, 0, 0, "patterns: \"on\" is not a boolean (true or false)"},
      {nullptr, "0", "{}", false, 0, 0, 0,
       "patternMaxMatches: \"0\" is not a limit (a decimal count from 1, at most 18 digits)"},
      {nullptr, nullptr, R"({"patternMaxDirs":"1e5"})", false, 0, 0, 0,
       "patternMaxDirs: \"1e5\" is not a limit (a decimal count from 1, at most 18 digits)"},
      {nullptr, nullptr, R"({"patternMaxDepth":-1})", false, 0, 0, 0,
       "json: cannot decode number into field patternMaxDepth (text or count expected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    setEnv("FSO_PATTERNS", c.envFlag ? std::optional<std::string>(c.envFlag) : std::nullopt);
    setEnv("FSO_PATTERNMAXMATCHES", c.envMatches ? std::optional<std::string>(c.envMatches) : std::nullopt);
    auto [cfg, err] = read(c.content);
    if (c.error == nullptr) {
      ASSERT_EQ(err, nullptr) << base::ErrorText(err);
      EXPECT_EQ(cfg->PatternsOn, c.on);
      EXPECT_EQ(cfg->PatternMaxMatchesValue, c.matches);
      EXPECT_EQ(cfg->PatternMaxDirsValue, c.dirs);
      EXPECT_EQ(cfg->PatternMaxDepthValue, c.depth);
    } else {
      EXPECT_EQ(cfg, nullptr);
      EXPECT_EQ(err.Text(), c.error);
    }
  }
}

TEST_F(ConfigTest, BadHashSettingsFailTheReadLikeOtherBadContent) {
  struct Case {
    const char* env;  // FSO_HASHES, or null
    const char* content;
    const char* error;
  };
  // The byte limit is checked even when no hash is asked for, as the rows without "hashes" show.
  // Eighteen digits always fit a signed 64-bit number, whose maximum 9223372036854775807 has
  // nineteen, so counting digits rules out overflow: the row of nineteen nines is refused.
  const Case cases[] = {
      {nullptr, R"({"hashes":"sha256,sha512"})", "hashes: unknown hash algorithm \"sha512\" (known: sha256, sha1, md5)"},
      {"crc32", "{}", "hashes: unknown hash algorithm \"crc32\" (known: sha256, sha1, md5)"},
      {nullptr, R"({"hashes":"sha256","hashMaxBytes":"1 GiB"})",
       "hashMaxBytes: \"1 GiB\" is not a number of bytes (decimal digits, at most 18)"},
      {nullptr, R"({"hashes":"sha256","hashMaxBytes":"-1"})",
       "hashMaxBytes: \"-1\" is not a number of bytes (decimal digits, at most 18)"},
      {nullptr, R"({"hashMaxBytes":"9999999999999999999"})",
       "hashMaxBytes: \"9999999999999999999\" is not a number of bytes (decimal digits, at most 18)"},
      {nullptr, R"({"hashMaxBytes":-1})",
       "json: cannot decode number into field hashMaxBytes (text or count expected)"},
      {nullptr, R"({"hashMaxBytes":1.5})",
       "json: cannot decode number into field hashMaxBytes (text or count expected)"},
      {nullptr, R"({"hashes":["sha256"]})", "json: cannot decode array into field hashes (text expected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    setEnv("FSO_HASHES", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    log_ = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log_);
    // Written here instead of through read(), because the expected log record contains the path.
    const std::string path = file("cfg.json", c.content);
    auto [cfg, err] = config::ReadConfigFromJSON(path);
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(err.Text(), c.error);
    auto ls = lines();
    ASSERT_EQ(ls.size(), 2u) << log_->str();
    // The record carries the same text as the returned error, so a bad setting is logged just like
    // a syntax error.
    EXPECT_EQ(ls[1].rest, "ERROR  ReadConfigFromJSON Reading configuration from JSON (" + path + ") failed: " + c.error);
  }
}

}  // namespace

namespace {

// --- version fields ------------------------------------------------------------

using image::VersionField;
using image::VersionFieldBit;

TEST_F(ConfigTest, VersionFieldsAreOffByDefaultAndReadFromTheEnvironmentOrTheFile) {
  auto [none, err0] = read("{}");
  ASSERT_EQ(err0, nullptr) << err0.Text();
  // As with the hashes, the fields are a set of bits and 0 asks for none.
  EXPECT_EQ(none->VersionFieldSet, 0u);

  // Names are case-blind; blanks and empty items are skipped; a repeat is harmless.
  setEnv("FSO_VERSIONFIELDS", " CompanyName,,fileversionnumber ,\tcompanyName,");
  auto [fromEnv, err1] = read("{}");
  ASSERT_EQ(err1, nullptr) << err1.Text();
  // The list splits at its commas into five items; two are empty and two name the same field in
  // different letter case, which leaves two bits.
  EXPECT_EQ(fromEnv->VersionFieldSet,
            VersionFieldBit(VersionField::kCompanyName) | VersionFieldBit(VersionField::kFileVersionNumber));

  // The file wins, and an empty list there turns them off again.
  auto [fromFile, err2] = read(R"({"versionFields":"productVersionNumber,legalCopyright,internalName,)"
                               R"(originalFilename,productName,fileDescription"})");
  ASSERT_EQ(err2, nullptr) << err2.Text();
  // The file names the six fields that the environment does not. Neither of the environment's two
  // bits may remain, so the file's list replaces the earlier one instead of adding to it.
  EXPECT_EQ(fromFile->VersionFieldSet,
            VersionFieldBit(VersionField::kProductVersionNumber) | VersionFieldBit(VersionField::kLegalCopyright) |
                VersionFieldBit(VersionField::kInternalName) | VersionFieldBit(VersionField::kOriginalFilename) |
                VersionFieldBit(VersionField::kProductName) | VersionFieldBit(VersionField::kFileDescription));
  // An item made of blanks is skipped like an empty one, so " , " is an empty list and not an
  // error.
  auto [off, err3] = read(R"({"versionFields":" , "})");
  ASSERT_EQ(err3, nullptr) << err3.Text();
  EXPECT_EQ(off->VersionFieldSet, 0u);
}

TEST_F(ConfigTest, AnUnknownVersionFieldFailsTheReadNamingTheKnownOnes) {
  // The message lists all eight accepted names in a fixed order, so adding or moving a field
  // changes this text as well.
  const std::string known =
      " (known: fileVersionNumber, productVersionNumber, companyName, fileDescription, originalFilename, "
      "internalName, productName, legalCopyright)";
  struct Case {
    const char* env;  // FSO_VERSIONFIELDS, or null
    const char* content;
    std::string error;
  };
  // A name has to match in full: "fileVersion" is not accepted for fileVersionNumber. Blanks are
  // dropped around an item but not inside it, so "company name" stays unknown, and the message
  // quotes it as written.
  const Case cases[] = {
      {nullptr, R"({"versionFields":"companyName,fileVersion"})",
       "versionFields: unknown version field \"fileVersion\"" + known},
      {"company name", "{}", "versionFields: unknown version field \"company name\"" + known},
      {nullptr, R"({"versionFields":["companyName"]})",
       "json: cannot decode array into field versionFields (text expected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    setEnv("FSO_VERSIONFIELDS", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    // Each row gets an empty log, since the check below expects exactly the two records of its own
    // read.
    log_ = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log_);
    const std::string path = file("cfg.json", c.content);
    auto [cfg, err] = config::ReadConfigFromJSON(path);
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(err.Text(), c.error);
    auto ls = lines();
    ASSERT_EQ(ls.size(), 2u) << log_->str();
    EXPECT_EQ(ls[1].rest, "ERROR  ReadConfigFromJSON Reading configuration from JSON (" + path + ") failed: " + c.error);
  }
}

}  // namespace
