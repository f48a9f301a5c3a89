/*
 * Drives the logger through its calls and compares the exact text that reaches the writer, then
 * checks the parts that build it: escaping, time, short file names, derived paths and the JSON
 * forms. Tests of line text get a logger from makeLogger, read the captured writes, cut the time
 * off with afterTime and compare the rest with a string joined from host(), the service name, the
 * transaction id and site(). Create reports an error for a name already taken, so every logger
 * made here needs a name of its own. The program path is shared by the whole process, so tests
 * that rely on names derived from it set it before they create anything.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/logger_impl.h"
#include "logging/record.h"
#include "logging/rotating_file.h"
#include "os/process_facts.h"
#include "os/environment.h"
#include "os/process.h"
#include "test_support.h"

namespace {

using logging::Config;
using logtest::captureWriter;
using logtest::tempDir;

// Date 10, space 1, time with microseconds 15, closing space 1: together 27. The field has a fixed
// width, so cutting by count is enough.
constexpr std::size_t kTimeField = 27;  // "2019/03/05 14:07:09.000123 "
// The closing space is part of the pattern because it is matched against all 27 characters, not
// searched for.
const std::regex kTimeRe("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ");

// Both pointers are kept so that a test can log through one and read the result through the other.
// After a later SetWriter on the logger, out no longer receives anything.
struct captured {
  std::shared_ptr<logging::Log> log;
  std::shared_ptr<captureWriter> out;
};

// A logger under a name of its own whose lines land in a capture writer.
captured makeLogger(const std::string& name, logging::LogLevel level = {}, std::int64_t callDepth = 0) {
  Config c;
  c.Name = name;
  c.ServiceName = "SVC";
  c.LogLevel = std::move(level);
  // Discard keeps Create from opening a log file for a logger whose writer is replaced a few lines
  // later.
  c.Destination = logging::destination::Discard();
  c.CallDepth = callDepth;
  auto [log, err] = logging::Create(c);
  // Fails when the name was used before: Create would then hand back the earlier logger along with
  // an error, and the test would share its level and settings.
  EXPECT_EQ(err, nullptr) << base::ErrorText(err);
  auto out = std::make_shared<captureWriter>();
  log->SetWriter(out);
  return {log, out};
}

// The line without its time field, after checking the time field's form.
std::string afterTime(const std::string& line) {
  EXPECT_GE(line.size(), kTimeField) << line;
  // EXPECT_GE records a failure but does not stop, and substr with a start past the end throws, so
  // a short line has to leave here.
  if (line.size() < kTimeField) return {};
  EXPECT_TRUE(std::regex_match(line.substr(0, kTimeField), kTimeRe)) << line;
  return line.substr(kTimeField);
}

// The logger writes the host name right after the time, so expected lines have to start with the
// same text on whatever machine runs the tests.
std::string host() { return os::Hostname("-"); }

// The file name is spelled out here and again in the regular expressions below; renaming the
// source file means changing all of them.
std::string site(int line) { return "logger_test.cpp:" + std::to_string(line) + ":"; }

// Shows which verb the logger passed on: "s" gives the bare text, any other verb is added in
// brackets. Both forms end in a line feed, as LinesAreExact needs in order to prove that the
// record gets no second one.
class verbEcho final : public base::ErrorValue {
 public:
  std::string Error() const override { return "ErrInner"; }
  void Format(std::string& out, std::string_view verb) const override {
    out += "ErrInner";
    if (verb != "s") out += " (" + std::string(verb) + ")";
    out += "\n";
  }
};

// Logs once at each of the six levels and reads back which level words came out. An unset level
// must act as Info, and Off must silence even Fatal. Fatal only writes a record: the program goes
// on after it.
TEST(Logger, LevelDecidesWhichRecordsAreWritten) {
  struct Case {
    logging::LogLevel level;
    std::vector<std::string> written;  // level words in call order
    logging::LogLevel reported;
  };
  const std::vector<Case> cases = {
      {logging::level::Info(), {"INFO  ", "WARN  ", "ERROR ", "FATAL "}, logging::level::Info()},
      {{}, {"INFO  ", "WARN  ", "ERROR ", "FATAL "}, logging::level::Info()},
      {logging::level::Off(), {}, logging::level::Off()},
      {logging::level::Trace(),
       {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL "},
       logging::level::Trace()},
  };
  // Level words are padded to six characters, so "INFO" is captured with two trailing spaces; the
  // space after the group is the separator before the message.
  static const std::regex levelRe(R"(logger_test\.cpp:[0-9]+: (.{6}) )");
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case a fresh logger, and with it an empty capture writer.
    const captured cLog = makeLogger("matrix-" + std::to_string(n++), c.level);
    const auto& log = cLog.log;
    const auto& out = cLog.out;
    log->Trace("t", "m");
    log->Debug("t", "m");
    log->Info("t", "m");
    log->Warn("t", "m");
    log->Error("t", "ErrX", "m");
    log->Fatal("t", "ErrX", "m");
    std::vector<std::string> words;
    for (const std::string& w : out->writes()) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(w, m, levelRe)) << w;
      words.push_back(m[1]);
    }
    EXPECT_EQ(words, c.written) << c.level.name;
    EXPECT_EQ(log->LogLevel(), c.reported);
  }
  // Only the log is kept from the returned pair, as this check reads the level and needs no
  // output.
  const std::shared_ptr<logging::Log> unset = makeLogger("matrix-unset-level").log;
  EXPECT_EQ(unset->LogLevel().order, 40);
  EXPECT_EQ(unset->LogLevel().name, "INFO  ");
}

// Each case logs one record and returns the line it was logged from, so the expected call site
// follows the code when lines move.
TEST(Logger, LinesAreExact) {
  const captured cLog = makeLogger("layout");
  const auto& log = cLog.log;
  const auto& out = cLog.out;
  auto inner = std::make_shared<verbEcho>();
  struct Case {
    std::function<int()> call;
    std::string txid, tail;
  };
  // The log call and its return __LINE__ must stay on one source line, or the number returned is
  // not that of the call. An empty transaction id still keeps its place, leaving two spaces
  // between "SVC" and the call site.
  const std::vector<Case> cases = {
      {[&] { log->Info("tx-1", "hello %s %d", "w", 7); return __LINE__; }, "tx-1", "INFO   hello w 7\n"},
      {[&] { log->Warn("", "no transaction"); return __LINE__; }, "", "WARN   no transaction\n"},
      {[&] { log->Info("t", "ends in LF\n"); return __LINE__; }, "t", "INFO   ends in LF\n"},
      {[&] { log->Info("t", ""); return __LINE__; }, "t", "INFO   \n"},
      {[&] { log->Error("t", "ErrHandlingRequest", "Error details: %s", "EOF"); return __LINE__; }, "t",
       "ERROR  ErrHandlingRequest Error details: EOF\n"},
      // The code is part of the format: a verb in it takes an argument.
      {[&] { log->Error("t", "Err%s", "[%d]", "Code", 3); return __LINE__; }, "t", "ERROR  ErrCode [3]\n"},
      // An error printed with %s ends in its own line feed; no second one.
      {[&] { log->Error("t", "ErrFetchingData", "Unable %s", inner); return __LINE__; }, "t",
       "ERROR  ErrFetchingData Unable ErrInner\n"},
      {[&] { log->Error("t", "ErrFetchingData", "Unable %+v", inner); return __LINE__; }, "t",
       "ERROR  ErrFetchingData Unable ErrInner (+v)\n"},
      {[&] { log->Fatal("t", "ErrFatal", "still %s", "here"); return __LINE__; }, "t", "FATAL  ErrFatal still here\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int line = cases[i].call();
    std::vector<std::string> writes = out->writes();
    // The writer collects over all cases, so after case i there must be i + 1 writes. A record
    // split into two writes would show here at once.
    ASSERT_EQ(writes.size(), i + 1) << "each record is one write";
    EXPECT_EQ(afterTime(writes.back()),
              host() + " SVC " + cases[i].txid + " " + site(line) + " " + cases[i].tail);
  }
}

// An error whose detailed form spans lines, as an exception's does.
class multiLine final : public base::ErrorValue {
 public:
  std::string Error() const override { return "ErrOuter"; }
  void Format(std::string& out, std::string_view verb) const override {
    // Both forms end in a line feed. Whether it ends the record or is escaped depends on whether
    // the format has text after the error.
    out += verb == "+v" ? "ErrOuter\n\t\tmain.run\n\tmain.cpp:12\nEOF\n" : "ErrOuter\n";
  }
};

// A record may hold one raw line feed, its last character. Any other, from an argument, the
// transaction id or an error's text, must come out as a backslash and an n.
TEST(Logger, EveryRecordIsOneLine) {
  const captured cLog = makeLogger("one-line");
  const auto& log = cLog.log;
  const auto& out = cLog.out;
  auto detailed = std::make_shared<multiLine>();
  // The text after the line feed copies the layout of a real record, so a reader of the log would
  // take it for one if the line feed got through.
  const std::string forged = "[\"/a\"]\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN x command.cpp:1: ERROR  fake";
  struct Case {
    std::function<int()> call;
    std::string txid, tail;
  };
  // The explicit length 9 keeps the zero byte in the transaction id, where a plain literal would
  // end. For "two\n\n" the first line feed is escaped and the second ends the record.
  const std::vector<Case> cases = {
      // A line feed in an argument cannot start a record of its own.
      {[&] { log->Info("tx", "received request body: %s", forged); return __LINE__; }, "tx",
       "INFO   received request body: [\"/a\"]\\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN x command.cpp:1: "
       "ERROR  fake\n"},
      // The transaction id is escaped in the header field as well.
      {[&] { log->Warn(std::string_view("id\r\x1b[2K\0!", 9), "w"); return __LINE__; }, "id\\r\\x1b[2K\\x00!",
       "WARN   w\n"},
      // A detailed error form keeps its parts, on one line; the message's
      // own last line feed still ends the record.
      {[&] { log->Error("t", "ErrFetchingData", "Unable %+v", detailed); return __LINE__; }, "t",
       "ERROR  ErrFetchingData Unable ErrOuter\\n\\t\\tmain.run\\n\\tmain.cpp:12\\nEOF\n"},
      {[&] { log->Error("t", "ErrHandlingRequest", "Error while handle request %s:", detailed); return __LINE__; },
       "t", "ERROR  ErrHandlingRequest Error while handle request ErrOuter\\n:\n"},
      {[&] { log->Info("t", "two\n\n"); return __LINE__; }, "t", "INFO   two\\n\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int line = cases[i].call();
    std::vector<std::string> writes = out->writes();
    ASSERT_EQ(writes.size(), i + 1);
    EXPECT_EQ(afterTime(writes.back()),
              host() + " SVC " + cases[i].txid + " " + site(line) + " " + cases[i].tail);
  }
}

// Message and transaction id have separate limits: 8192 bytes, with the full length noted after
// the cut, and 256 bytes, followed by dots alone.
TEST(Logger, RecordsAreCappedWhateverTheyName) {
  const captured cLog = makeLogger("capped");
  const auto& log = cLog.log;
  const auto& out = cLog.out;
  const std::string eight(8192, 'p');
  // Its 36 characters are far below the limit of 256, so these cases exercise the message's limit
  // alone.
  const std::string uuid = "8c4e0f6e-9a1b-4c2d-8e3f-1a2b3c4d5e6f";
  struct Case {
    std::string txid, message;
    std::string wantTxid, wantTail;
  };
  // Limits count bytes before escaping. With 8191 'u' a three-byte character would end at 8194, so
  // it is dropped whole and 8191 bytes stay; the length shown is 8191 + 3 + 4 = 8198. With 8191
  // 'e' the line feed is byte 8192 and is kept, then written as two characters.
  const std::vector<Case> cases = {
      // At the cap nothing changes.
      {uuid, eight, uuid, eight},
      {std::string(256, 'i'), "m", std::string(256, 'i'), "m"},
      // One byte over: the first 8 KiB, then the message's length.
      {uuid, eight + "q", uuid, eight + "... (8193 bytes)"},
      // A 750 KB path: its first 8 KiB.
      {uuid, std::string(750000, 'd'), uuid, std::string(8192, 'd') + "... (750000 bytes)"},
      // Cut before a character that does not fit whole (3 bytes from 8191).
      {uuid, std::string(8191, 'u') + "\xe2\x82\xac" + "tail", uuid, std::string(8191, 'u') + "... (8198 bytes)"},
      // Escapes apply to what is kept.
      {uuid, std::string(8191, 'e') + "\n" + std::string(10, 'x'), uuid, std::string(8191, 'e') + "\\n... (8202 bytes)"},
      // A request id of 10 KiB: its first 256 bytes.
      {std::string(10240, 'r'), "m", std::string(256, 'r') + "...", "m"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    log->Warn(cases[i].txid, "%s", cases[i].message);
    // Subtracting 1 works only while this line stands directly below the Warn call.
    const int line = __LINE__ - 1;
    std::vector<std::string> writes = out->writes();
    ASSERT_EQ(writes.size(), i + 1);
    EXPECT_EQ(afterTime(writes.back()), host() + " SVC " + cases[i].wantTxid + " " + site(line) + " WARN   " +
                                            cases[i].wantTail + "\n")
        << "case " << i;
  }
}

TEST(LogRecord, EscapedTextKeepsPrintableUtf8) {
  struct Case {
    std::string in, want;
  };
  // Control bytes become two hex digits, while valid characters that are controls or separators
  // are named by code point with four. The literal with zero bytes needs its length, 9, to reach
  // past the first of them.
  const std::vector<Case> cases = {
      {"plain C:\\dir\\x.txt \"q\" %s", "plain C:\\dir\\x.txt \"q\" %s"},  // the backslash stays
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), "\\x00\\x01\\x1b[31m\\x1f\\x7f"},
      {"\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0", "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0"},
      // C1 controls and the Unicode line and paragraph separators.
      {"\xc2\x85|\xc2\x9b|\xe2\x80\xa8|\xe2\x80\xa9", "\\u0085|\\u009b|\\u2028|\\u2029"},
      // Bytes that start no valid sequence, each on its own: a lone
      // continuation byte, a cut sequence, an overlong form, a surrogate,
      // a code point above U+10FFFF.
      {"\x80|\xe2\x82|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xff",
       "\\x80|\\xe2\\x82|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80|\\xff"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Text already in the string shows that AppendEscaped adds to it and neither clears nor
    // escapes what was there.
    std::string out = "> ";
    logging::record::AppendEscaped(out, c.in);
    EXPECT_EQ(out, "> " + c.want) << c.in;
  }
}

// Create on a taken name returns an error and a usable logger together: the first one, unchanged.
// The new configuration has no effect, so the record below still lands in the capture writer and
// not on standard output.
TEST(Logger, SecondCreateReturnsTheFirstLogger) {
  tempDir dir;
  // Has to come before the create, since the file name in the expected error is built from this
  // path: "P", a dash, the logger's name and ".log".
  os::SetProgramPath(dir.str("P"));
  const captured cFirst = makeLogger("twice");
  const auto& first = cFirst.log;
  const auto& out = cFirst.out;
  Config again;
  again.Name = "twice";
  again.Destination = logging::destination::Stdout();
  auto [second, err] = logging::Create(again);
  EXPECT_EQ(second, first);
  EXPECT_EQ(base::ErrorText(err),
            "LoggerAlreadyInitialized for name :: twice and File :: " + dir.str("P-twice.log"));
  second->Info("t", "still captured");
  ASSERT_EQ(out->writes().size(), 1u);
  EXPECT_NE(out->writes()[0].find("still captured"), std::string::npos);

  // The facility's own discard logger holds its name from the start.
  os::SetProgramPath(dir.str("Discard-Logger"));
  // An empty name falls back to the last part of the program path, here made equal to the name
  // that is already taken.
  auto [discard, derr] = logging::Create(Config{});
  EXPECT_EQ(base::ErrorText(derr),
            "LoggerAlreadyInitialized for name :: Discard-Logger and File :: " + dir.str("Discard-Logger.log"));
  ASSERT_NE(discard, nullptr);
  // GetWriter returns the wrapper that turns Close into nothing, so the real writer has to be
  // compared one level down.
  auto w = std::dynamic_pointer_cast<logging::nopCloser>(discard->GetWriter());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Writer, logging::DiscardWriter());
}

TEST(Logger, GetCreatesTheDefaultFileLoggerOnce) {
  tempDir dir;
  // Get takes the logger's name, service name and file from this path, so it must be set before
  // the first call.
  os::SetProgramPath(dir.str("Pfallback"));
  std::shared_ptr<logging::Log> a = logging::Get();
  EXPECT_EQ(logging::Get(), a);
  EXPECT_EQ(logging::GetViaName(""), a);
  EXPECT_EQ(logging::GetViaName("Pfallback"), a);

  // The default level is Info. If this record got through, the exact comparison of the file's text
  // below would fail.
  a->Debug("t", "dropped");
  a->Info("t", "into the file"); const int infoLine = __LINE__;
  auto file = std::dynamic_pointer_cast<logging::RotatingFile>(a->GetWriter());
  ASSERT_NE(file, nullptr);
  // Waits for the file's tidying work to end before the directory is read.
  file->WaitForTidy();
  std::string text = logtest::readFile(dir.path() / "Pfallback.log");
  // After the time the line starts with the host name; cutting that off by length leaves the
  // service name, which defaults to the program's name.
  EXPECT_EQ(afterTime(text).substr(host().size()), " Pfallback t " + site(infoLine) + " INFO   into the file\n");

  auto impl = std::dynamic_pointer_cast<logging::loggerImpl>(a);
  ASSERT_NE(impl, nullptr);
  const Config& c = impl->GetConfig();
  EXPECT_EQ(c.Name, "Pfallback");
  EXPECT_EQ(c.FileName, dir.str("Pfallback.log"));
  EXPECT_EQ(c.MaxSize, 20);
  EXPECT_EQ(c.MaxBackups, 5);
  EXPECT_EQ(c.MaxAge, 30);
  EXPECT_EQ(c.ServiceName, "Pfallback");
  EXPECT_EQ(c.Filler, "-");
  EXPECT_EQ(c.Destination, logging::destination::File());
  EXPECT_EQ(c.CallDepth, 0);
  EXPECT_EQ(a->LogLevel(), logging::level::Info());
  EXPECT_EQ(file->Options().maxSize, 20);
  // The limit is maxSize times sizeUnit: 20 * 1048576 = 20971520 bytes.
  EXPECT_EQ(file->Options().sizeUnit, 1048576);
}

// Spaces are removed from the logger's name, and a name equal to the program's adds no suffix. The
// program's extension stays and a leading "./" goes, so "./bin/P.exe" with "x" gives
// "bin/P.exe-x.log". A file name that was given wins over all of this.
TEST(Logger, FileNamesDerivedFromProcessAndLoggerNames) {
  struct Case {
    std::string argv0, name, fileName, want;
  };
  const std::vector<Case> cases = {
      {"/opt/x/P", "a b c", "", "/opt/x/P-abc.log"},
      {"/opt/x/P", "P", "", "/opt/x/P.log"},
      {"/opt/x/P", "n", "/var/log/own.log", "/var/log/own.log"},
      {"P", "P", "", "P.log"},
      {"P", " lead and trail ", "", "P-leadandtrail.log"},
      {"./bin/P.exe", "x", "", "bin/P.exe-x.log"},
  };
  for (const Case& c : cases) {
    os::SetProgramPath(c.argv0);
    Config cfg;
    cfg.Name = c.name;
    cfg.FileName = c.fileName;
    // A copy, because the Windows build rewrites its slashes and the cases are const.
    std::string want = c.want;
#ifdef _WIN32
    // A derived name is joined in the platform's form; a given one is kept.
    if (c.fileName.empty()) std::replace(want.begin(), want.end(), '/', '\\');
#endif
    EXPECT_EQ(logging::ResolveFileName(cfg), want) << c.argv0 << " " << c.name;
  }
}

TEST(Logger, DestinationChosenByOrderAndWordTogether) {
  tempDir dir;
  os::SetProgramPath(dir.str("P"));
  enum class out { File, Stdout, Stderr, Discard };
  struct Case {
    logging::Destination dest;
    out want;
  };
  // Orders 0 and 9 lead to the file whatever the word says, while orders 1 and 2 with another
  // destination's word are discarded and do not fall back to the file.
  const std::vector<Case> cases = {
      {{0, ""}, out::File},
      {{0, "\"STDOUT\""}, out::File},
      {{9, "\"STDERR\""}, out::File},
      {logging::destination::File(), out::File},
      {logging::destination::Stdout(), out::Stdout},
      {logging::destination::Stderr(), out::Stderr},
      {logging::destination::Discard(), out::Discard},
      {{2, "\"STDERR\""}, out::Discard},
      {{1, "\"STDOUT\""}, out::Discard},
  };
  int n = 0;
  for (const Case& c : cases) {
    Config cfg;
    cfg.Name = "dest-" + std::to_string(n++);
    cfg.Destination = c.dest;
    auto [log, err] = logging::Create(cfg);
    ASSERT_EQ(err, nullptr);
    auto impl = std::dynamic_pointer_cast<logging::loggerImpl>(log);
    auto nop = std::dynamic_pointer_cast<logging::nopCloser>(log->GetWriter());
    switch (c.want) {
      // The braces limit the scope of the variable declared inside; without them the later labels
      // would jump over its initialisation, which does not compile.
      case out::File: {
        // The stored configuration is brought to the standard File value, even when the case gave
        // another order or word.
        EXPECT_EQ(impl->GetConfig().Destination, logging::destination::File()) << cfg.Name;
        auto file = std::dynamic_pointer_cast<logging::RotatingFile>(log->GetWriter());
        ASSERT_NE(file, nullptr) << cfg.Name;
        EXPECT_EQ(file->Options().fileName, dir.str("P-" + cfg.Name + ".log"));
        break;
      }
      case out::Stdout:
        ASSERT_NE(nop, nullptr);
        EXPECT_EQ(nop->Writer, os::Stdout());
        break;
      case out::Stderr:
        ASSERT_NE(nop, nullptr);
        EXPECT_EQ(nop->Writer, os::Stderr());
        break;
      case out::Discard:
        ASSERT_NE(nop, nullptr) << cfg.Name;
        EXPECT_EQ(nop->Writer, logging::DiscardWriter()) << cfg.Name;
        break;
    }
  }
}

// The logger holds its writer in a wrapper whose Close does nothing, so a writer passed to
// SetWriter stays its owner's to close.
TEST(Logger, SetWriterNeverClosesWhatItReplaces) {
  const captured cLog = makeLogger("set-writer");
  const auto& log = cLog.log;
  const auto& first = cLog.out;
  auto second = std::make_shared<captureWriter>();
  log->SetWriter(second);
  auto held = std::dynamic_pointer_cast<logging::nopCloser>(log->GetWriter());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Writer, second);
  // Closing the wrapper succeeds without reaching the writer; the record logged next must still
  // arrive.
  EXPECT_EQ(held->Close(), nullptr);
  log->Info("t", "after close");
  EXPECT_TRUE(first->writes().empty());
  ASSERT_EQ(second->writes().size(), 1u);
  // A missing writer discards rather than crashing.
  log->SetWriter(nullptr);
  log->Info("t", "dropped");
  EXPECT_EQ(second->writes().size(), 1u);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so this one has a suite
// name of its own.
TEST(LoggerDeathTest, UnknownNameEndsTheProgram) {
  // In this style the child process runs the test binary again from the start, instead of going on
  // from a fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  os::SetProgramPath("P");
  EXPECT_EXIT(logging::GetViaName("no-such-logger"), testing::ExitedWithCode(1),
              "logger with Name: no-such-logger does not exist");
}

// Eight threads log through one logger into a file that rotates often. Reading every file back
// must give each of the 8 * 300 = 2400 records exactly once, whole, and no file above the limit.
TEST(Logger, RecordsOfManyThreadsStayWhole) {
  tempDir dir;
  const std::shared_ptr<logging::Log> log = makeLogger("threads").log;
  logging::RotatingFileOptions o;
  o.fileName = dir.str("t.log");
  o.maxSize = 4096;
  // With a unit of 1 the limit is 4096 bytes, small enough for the records to fill many files.
  o.sizeUnit = 1;
  // Here 0 must mean that no old file is removed for count, and the next line the same for age: a
  // deleted file would leave records missing from the final total.
  o.maxBackups = 0;
  o.maxAgeDays = 0;
  // Rotated files are read back as plain text below, so they must not be compressed.
  o.compress = false;
  auto file = std::make_shared<logging::RotatingFile>(o);
  log->SetWriter(file);
  constexpr int kThreads = 8, kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // The run of 'x' has a different length for each thread (0, 7, 14, 21, 28, 35, 2, 9), so a
      // line mixed from two threads fails the length check below.
      for (int i = 0; i < kRecords; ++i) log->Info("tx", "thread %d record %d %s", t, i, std::string(t * 7 % 40, 'x'));
    });
  }
  // All writes must be over before waiting for the tidying, and that must be over before the
  // directory is listed, or files could change while they are read.
  for (std::thread& th : threads) th.join();
  file->WaitForTidy();

  // The thread number is matched as a single digit, which holds for up to ten threads.
  static const std::regex lineRe(
      "[0-9/]{10} [0-9:.]{15} [^ ]+ SVC tx logger_test\\.cpp:[0-9]+: INFO   thread ([0-9]) record ([0-9]+) (x*)");
  std::set<std::pair<int, int>> seen;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string text = logtest::readFile(e.path());
    EXPECT_LE(text.size(), 4096u);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      // Rotation may only happen between records, so a file that ends without a line feed holds a
      // cut one.
      ASSERT_NE(nl, std::string::npos) << "torn record in " << e.path();
      std::string line = text.substr(pos, nl - pos);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, lineRe)) << line;
      int t = std::stoi(m[1]), i = std::stoi(m[2]);
      EXPECT_EQ(m[3].length(), t * 7 % 40);
      // insert reports false for a pair already seen. Together with the total after the loop, this
      // proves that nothing was lost or written twice.
      EXPECT_TRUE(seen.insert({t, i}).second) << "duplicate " << line;
      pos = nl + 1;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

// Case is ignored and space outside the quotes is skipped, but space inside them is not, so "
// debug " is unknown. Whatever cannot be read, including an empty text or a bare word, gives Info.
TEST(LogLevelJSON, ReadingNeverFails) {
  struct Case {
    std::string raw;
    logging::LogLevel want;
  };
  const std::vector<Case> cases = {
      {"  \"debug\" \n", logging::level::Debug()},
      {"\"Warn\"", logging::level::Warn()},
      {"\"OFF\"", logging::level::Off()},
      {"\"trace\"", logging::level::Trace()},
      {"\"fatal\"", logging::level::Fatal()},
      {"\"error\"", logging::level::Error()},
      {"\" debug \"", logging::level::Info()},
      {"\"verbose\"", logging::level::Info()},
      {"debug", logging::level::Info()},
      {"5", logging::level::Info()},
      {"null", logging::level::Info()},
      {"", logging::level::Info()},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::LogLevelFromJSON(c.raw), c.want) << c.raw;
  // The word is written without the padding it has in a log line. An unset level becomes null,
  // which reads back as Info.
  EXPECT_EQ(logging::LogLevelToJSON(logging::level::Warn()), "\"WARN\"");
  EXPECT_EQ(logging::LogLevelToJSON({}), "null");
}

// Follows the same rules as the level, with File as the fallback. A bare number is not taken as a
// destination's order.
TEST(DestinationJSON, ReadingNeverFails) {
  struct Case {
    std::string raw;
    logging::Destination want;
  };
  const std::vector<Case> cases = {
      {"\"stdout\"", logging::destination::Stdout()},
      {" \"StdErr\" ", logging::destination::Stderr()},
      {"\"discard\"", logging::destination::Discard()},
      {"\"file\"", logging::destination::File()},
      {"\"syslog\"", logging::destination::File()},
      {"2", logging::destination::File()},
      {"null", logging::destination::File()},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::DestinationFromJSON(c.raw), c.want) << c.raw;
  EXPECT_EQ(logging::DestinationToJSON(logging::destination::Stderr()), "\"STDERR\"");
}

TEST(LogRecord, TimeIsPaddedUtc) {
  struct Case {
    std::int64_t sec;
    std::uint32_t nsec;
    std::string want;
  };
  // Nanoseconds are cut to microseconds, not rounded: 999999999 gives .999999 and does not carry
  // into the next second. The negative case lies before 1970 and has a three-digit year, which
  // must be padded to four; the last case is the final second that four digits can hold.
  const std::vector<Case> cases = {
      {1551794829, 123000, "2019/03/05 14:07:09.000123"},
      {1551794829, 5000, "2019/03/05 14:07:09.000005"},
      {1551794829, 999999999, "2019/03/05 14:07:09.999999"},
      {1551794829, 999, "2019/03/05 14:07:09.000000"},
      {0, 0, "1970/01/01 00:00:00.000000"},
      {-30610656000, 0, "0999/12/27 00:00:00.000000"},
      {253402300799, 0, "9999/12/31 23:59:59.000000"},
  };
  for (const Case& c : cases) {
    std::string out;
    logging::record::AppendTime(out, c.sec, c.nsec);
    EXPECT_EQ(out, c.want);
  }
}

TEST(LogRecord, ShortFileKeepsTheLastElement) {
  struct Case {
    std::string path, want;
  };
  // A slash in first position does not count as a separator, so "/x.cpp" stays whole, while a path
  // ending in a slash leaves nothing.
  std::vector<Case> cases = {
      {"/x.cpp", "/x.cpp"},
      {"/src/common/x.cpp", "x.cpp"},
      {"dir/x.cpp", "x.cpp"},
      {"x.cpp", "x.cpp"},
      {"", ""},
      {"dir/", ""},
  };
#ifdef _WIN32
  cases.push_back({"C:\\src\\x.cpp", "x.cpp"});
#else
  // Outside Windows a backslash is an ordinary character in a file name, so nothing is cut.
  cases.push_back({"src\\x.cpp", "src\\x.cpp"});
#endif
  for (const Case& c : cases) EXPECT_EQ(logging::record::ShortFile(c.path), c.want) << c.path;
}

}  // namespace
