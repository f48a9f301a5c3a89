// The Windows side of the platform boundary, run under Windows or Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "os/digest.h"
#include "os/content.h"
#include "os/environment.h"
#include "os/file_status.h"
#include "os/process.h"
#include "os/stack.h"
#include "os/time.h"
#include "os/version.h"
#include "unit/os/windows/wide.h"
#include "os/windows/digest.h"
#include "os/windows/win.h"
#include "support/pe_builder.h"
#include "support/take.h"
// After windows.h, which it needs.
#include <winioctl.h>

namespace os::windows {
// Runs the os layer against the real system, on files that the tests create in a TempDir and that
// are removed with it. Tests of the command line and the streams start this same program again: an
// environment variable lets a disabled WinChild test run, and its answer is cut out of the output
// between << and >>. Handle leaks are seen from the value that a new handle gets. Some tests
// change state of the whole process, such as the environment, the error mode, the working folder
// or the digest table, and set it back, so tests must not run side by side in one process.
TimePoint FromFileTime(unsigned long long ticks);
}

namespace {

// The count split into its parts, for checks of each.
os::CountFailure countChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs, os::Error& err) {
  // The counts are handed over on failure as well, which lets a test that starts from -1 see that
  // a failed count reports 0.
  auto [counts, e] = os::CountChildren(path);
  files = counts.files;
  dirs = counts.dirs;
  err = e;
  return os::CountFailureOf(err);
}

using os::windows::ApiPath;
using os::windows::ToUtf8;
using os::windows::ToWide;


// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    // The returned length leaves out the closing zero, and the path ends in a backslash, so the
    // folder's name can be appended directly.
    DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
    std::wstring base(tmp, n);
    static int seq = 0;
    // The process id keeps programs running at the same time apart, the sequence number folders of
    // one run, and the clock a later process that gets the same id.
    base += L"fsa_win_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++seq) + L"_" +
            std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count());
    ::CreateDirectoryW(base.c_str(), nullptr);
    path_ = ToUtf8(base);
  }
  ~TempDir() {
    std::wstring w;
    // The verbatim form is asked for even on a short path, because entries below it may lie past
    // the classic length limit.
    ApiPath(path_, w, true);
    removeTree(w);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  // Empties the folder depth first and then removes it. Read-only entries lose that attribute
  // beforehand, since DeleteFileW refuses them. Each level keeps its find handle and find data
  // while the levels below run, so very deep trees must be removed by the test that made them.
  static void removeTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        // Following these two would recurse into the folder itself or climb out of it.
        if (name == L"." || name == L"..") continue;
        std::wstring p = dir + L"\\" + name;
        // A junction is removed as a link and not entered; otherwise the cleanup would delete the
        // files in the folder it leads to.
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          removeTree(p);
        } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          ::RemoveDirectoryW(p.c_str());
        } else {
          ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileW(p.c_str());
        }
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
  }
  std::string path_;
};

// Made through the verbatim form so that long names work too.
bool makeDir(const std::string& path) {
  std::wstring w;
  return ApiPath(path, w, true) && ::CreateDirectoryW(w.c_str(), nullptr);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::wstring w;
  if (!ApiPath(path, w, true)) return false;
  // CREATE_ALWAYS replaces an existing file, so a test can write the same name again.
  HANDLE h =
      ::CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  ::CloseHandle(h);
  // A short write counts as a failure, so a test does not go on with a file of the wrong size.
  return ok && n == bytes.size();
}

// A number as the second argument picks this form, a text the one above: writeFile(f, 5) writes
// five bytes of x.
bool writeFile(const std::string& path, std::size_t size) {
  return writeFile(path, std::string(size, 'x'));
}

// --- text conversion and path forms ----------------------------------------

TEST(WinText, ConvertsBetweenUtf8AndUtf16) {
  std::wstring w;
  // Four characters of one, two, three and four UTF-8 bytes. The last lies outside the basic plane
  // and takes a surrogate pair, so ten bytes become five UTF-16 units.
  ASSERT_TRUE(ToWide("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", w));  // a é 日 😀
  EXPECT_EQ(w, std::wstring(L"a\u00e9\u65e5\xd83d\xde00"));
  EXPECT_EQ(ToUtf8(w), "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  // The output still holds the text from before, so this also shows that it is replaced and not
  // appended to.
  ASSERT_TRUE(ToWide("", w));
  EXPECT_TRUE(w.empty());

  // Bytes that are not UTF-8 name no file on Windows.
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) EXPECT_FALSE(ToWide(bad, w)) << bad;
  // An unpaired surrogate in a system text becomes U+FFFD.
  EXPECT_EQ(ToUtf8(std::wstring(L"x\xd800y")), "x\xEF\xBF\xBDy");
}

TEST(WinText, ApiPathAddsTheVerbatimPrefixOnlyWhereNeeded) {
  std::wstring w;
  ASSERT_TRUE(ApiPath("C:\\short\\path.txt", w));
  EXPECT_EQ(w, L"C:\\short\\path.txt");

  std::string longDir = "C:\\" + std::string(300, 'a');
  // The system does not normalize verbatim paths, so ApiPath must do it before adding the prefix:
  // the slashes turn into backslashes, the single dot goes, and x followed by two dots cancels
  // out, which leaves sub\file.
  ASSERT_TRUE(ApiPath(longDir + "/sub/./x/../file", w));
  EXPECT_EQ(w, L"\\\\?\\" + W(longDir) + L"\\sub\\file");

  std::string unc = "\\\\server\\share\\" + std::string(300, 'b');
  ASSERT_TRUE(ApiPath(unc, w));
  // In a network path the prefix replaces the two leading backslashes, so \\server\share becomes
  // \\?\UNC\server\share.
  EXPECT_EQ(w, L"\\\\?\\UNC\\server\\share\\" + W(std::string(300, 'b')));

  // Paths already in a verbatim or device form are left alone.
  ASSERT_TRUE(ApiPath("\\\\?\\C:\\x/y", w));
  // The forward slash stays. In this form it is an ordinary character of the name, and changing it
  // would name another file.
  EXPECT_EQ(w, L"\\\\?\\C:\\x/y");
  ASSERT_TRUE(ApiPath("\\\\.\\C:", w));
  EXPECT_EQ(w, L"\\\\.\\C:");

  // Always: the walk gets the verbatim form of short paths as well.
  ASSERT_TRUE(ApiPath("C:\\short", w, true));
  EXPECT_EQ(w, L"\\\\?\\C:\\short");
  EXPECT_EQ(os::windows::DisplayPath(w), "C:\\short");
  EXPECT_EQ(os::windows::DisplayPath(L"\\\\?\\UNC\\srv\\share"), "\\\\srv\\share");

  // Longer than any path the system takes, even where the dots would
  // shorten it to an existing folder.
  std::string dots = "C:\\";
  while (dots.size() <= 32767) dots += ".\\";
  // From 3 characters in steps of 2 the text ends at 32769, just over the limit. Its length as
  // given counts, not what remains after the dots are resolved.
  EXPECT_FALSE(ApiPath(dots, w));
  EXPECT_FALSE(ApiPath("\\\\?\\C:\\" + std::string(32767, 'c'), w));

  // The explicit length of 6 keeps the zero byte in the string. Passed on to the system, the name
  // would end at the zero and mean C:\a.
  EXPECT_FALSE(ApiPath(std::string("C:\\a\0b", 6), w));
  EXPECT_FALSE(ApiPath("C:\\\xFF", w));
}

TEST(WinText, FileTimesBecomeSecondsAndNanosecondsSince1970) {
  using os::TimePoint;
  using os::windows::FromFileTime;
  // 1 January 1970 in units of 100 ns since 1601: 11644473600 seconds times ten million.
  const unsigned long long epoch = 116444736000000000ULL;
  // Seconds round down, so the nanoseconds are not negative even before 1970: one tick before the
  // epoch is second -1 plus 999999900 ns. In the third case 12345678901 ticks are 1234 seconds and
  // 5678901 ticks, which is 567890100 ns.
  struct {
    unsigned long long ticks;
    TimePoint want;
  } cases[] = {
      {epoch, {0, 0}},
      {epoch + 1, {0, 100}},
      {epoch + 12345678901ULL, {1234, 567890100}},
      {epoch - 1, {-1, 999999900}},
      {epoch - 10000000, {-1, 0}},
      {0, {-11644473600LL, 0}},               // 1601-01-01
      {~0ULL, {1833029933770LL, 955161500}},  // the largest count
  };
  for (const auto& c : cases) {
    TimePoint got = FromFileTime(c.ticks);
    EXPECT_EQ(got.sec, c.want.sec) << c.ticks;
    EXPECT_EQ(got.nsec, c.want.nsec) << c.ticks;
  }
}

TEST(WinText, CommandLinesSplitByTheRuntimeRules) {
  using os::windows::SplitCommandLine;
  using V = std::vector<std::wstring>;
  // Backslashes count as escapes only in front of a quote: each pair gives one backslash, and an
  // odd one left over makes the quote literal. So a, three backslashes, a quote and b give a, one
  // backslash, a quote and b, while a\\b without a quote keeps both backslashes.
  struct {
    std::wstring line;
    V want;
  } cases[] = {
      {L"prog.exe", {L"prog.exe"}},
      {L"", {L""}},
      {L"\"C:\\Program Files\\p.exe\" a", {L"C:\\Program Files\\p.exe", L"a"}},
      // Argument 0 keeps its backslashes, even before a quote.
      {L"C:\\dir\\\"p q\".exe x", {L"C:\\dir\\p q.exe", L"x"}},
      {L"p  a\tb   ", {L"p", L"a", L"b"}},
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"p \"a b\"c d", {L"p", L"a bc", L"d"}},
      {L"p a\\\\b C:\\dir\\", {L"p", L"a\\\\b", L"C:\\dir\\"}},
      {L"p \"C:\\dir\\\\\" x", {L"p", L"C:\\dir\\", L"x"}},  // 2N backslashes, then a closing quote
      {L"p a\\\"b", {L"p", L"a\"b"}},                        // 2N+1: a literal quote
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},  // "" inside quotes
      {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
      {L"p \u00e9\u65e5", {L"p", L"\u00e9\u65e5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << ToUtf8(c.line);
}

// --- environment and host ---------------------------------------------------

TEST(WinProcess, EnvironmentNamesAreCaseBlind) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FsaWinTestVar", L"v\u00e9rt"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FsaWinTestEmpty", L""));
  EXPECT_EQ(os::GetEnv("FSAWINTESTVAR"), "v\xC3\xA9rt");
  EXPECT_EQ(os::GetEnv("fsawintestvar"), "v\xC3\xA9rt");
  // Set but empty is a different answer from not set, which is nullopt on the next line.
  EXPECT_EQ(os::GetEnv("FsaWinTestEmpty"), "");
  EXPECT_EQ(os::GetEnv("FsaWinTestMissing"), std::nullopt);
  EXPECT_EQ(os::GetEnv(""), std::nullopt);
  EXPECT_EQ(os::GetEnv("A=B"), std::nullopt);
  // The 15 bytes are the 13 of an existing name, a zero and an x. A lookup that stopped at the
  // zero would find that variable and return its value.
  EXPECT_EQ(os::GetEnv(std::string("FsaWinTestVar\0x", 15)), std::nullopt);

  // Longer than the first buffer.
  std::wstring big(5000, L'z');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FsaWinTestBig", big.c_str()));
  EXPECT_EQ(os::GetEnv("FsaWinTestBig"), std::string(5000, 'z'));
  ::SetEnvironmentVariableW(L"FsaWinTestVar", nullptr);
  ::SetEnvironmentVariableW(L"FsaWinTestEmpty", nullptr);
  ::SetEnvironmentVariableW(L"FsaWinTestBig", nullptr);
}

TEST(WinProcess, HostnameIsThePhysicalDnsHostName) {
  wchar_t buf[256];
  // On input the buffer size with the closing zero, on output the length without it, which is why
  // n can bound the text in the comparison below.
  DWORD n = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n));
  auto got = os::Hostname();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(*got, ToUtf8(std::wstring_view(buf, n)));
}

// --- child processes: the command line and the standard streams ------------

std::wstring selfPath() {
  // Large enough for the longest path the system allows, so the result needs no check for
  // truncation.
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

// Runs this test program with a gtest filter and extra arguments, feeding
// `input` to its standard input; returns its standard output.
std::string runChild(const std::wstring& filter, const std::wstring& extra, const std::string& input,
                     const wchar_t* envName, bool keepInputOpen = false) {
  // Makes all four pipe ends inheritable; the two ends of the parent are taken out again below. A
  // child that inherited the write end of its own input would keep it open and would not see the
  // end of that input.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inR, inW, outR, outW;
  if (!::CreatePipe(&inR, &inW, &sa, 0) || !::CreatePipe(&outR, &outW, &sa, 0)) return "pipe failed";
  ::SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  // The child's error output goes where the parent's goes, so that its messages are not mixed into
  // the text under test.
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // A string of its own and not a literal, because CreateProcessW may write into the command line
  // it is given.
  std::wstring cmd =
      L"\"" + selfPath() + L"\" --gtest_filter=" + filter + L" --gtest_also_run_disabled_tests " + extra;
  ::SetEnvironmentVariableW(envName, L"1");
  // The child gets a copy of the environment at this moment, so the variable needs to exist only
  // around this call and does not reach children started later.
  BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableW(envName, nullptr);
  ::CloseHandle(inR);
  ::CloseHandle(outW);
  if (!ok) {
    ::CloseHandle(inW);
    ::CloseHandle(outR);
    return "CreateProcess failed";
  }
  // The whole input is written before any output is read. That works because the child tests
  // either read their input to the end before they write or get no input; one that wrote much
  // first could block on a full pipe, with the parent blocked here.
  DWORD n = 0;
  ::WriteFile(inW, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
  if (!keepInputOpen) ::CloseHandle(inW);
  // Reads until the child's end of the pipe is closed. This ends only because the parent's own
  // copy of outW was closed above.
  std::string out;
  char buf[4096];
  while (::ReadFile(outR, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(outR);
  // Closed only after the child's output has ended, so a read in the child finds neither data nor
  // an end of input while it runs.
  if (keepInputOpen) ::CloseHandle(inW);
  ::WaitForSingleObject(pi.hProcess, 30000);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return out;
}

// The child's output also holds the lines of the test framework, hence the markers. If one is
// missing, the returned text holds the whole output, so the failing comparison shows what the
// child printed.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  std::size_t a = s.find(open);
  if (a == std::string::npos) return "<no start marker in: " + s + ">";
  a += open.size();
  std::size_t b = s.find(close, a);
  if (b == std::string::npos) return "<no end marker in: " + s + ">";
  return s.substr(a, b - a);
}

// The child halves of the tests below, run only by them (disabled otherwise).
TEST(WinChild, DISABLED_EchoArgs) {
  // A run with disabled tests switched on would otherwise start this half without its parent.
  if (!os::GetEnv("FSA_WIN_CHILD_ARGS"))
    GTEST_SKIP() << "runs only as the child of WinProcess.ArgsAreTheWideCommandLine";
  os::InitProcess();
  std::string out = "<<";
  // With argc 0 and a null argv the arguments can come only from the system's own command line.
  // The bar after each one makes an empty argument visible as two bars in a row.
  for (const auto& a : os::Args(0, nullptr)) out += a + "|";
  out += ">>";
  EXPECT_EQ(os::Stdout()->Write(out), nullptr);
}

TEST(WinChild, DISABLED_EchoStdin) {
  if (!os::GetEnv("FSA_WIN_CHILD_STDIN"))
    GTEST_SKIP() << "runs only as the child of WinProcess.StreamsAreBinary";
  os::InitProcess();
  std::string in;
  EXPECT_EQ(base::ReadAll(*os::Stdin(), in), nullptr);
  EXPECT_EQ(os::Stdout()->Write("<<" + in + ">>"), nullptr);
}

TEST(WinProcess, ArgsAreTheWideCommandLine) {
  std::string out =
      runChild(L"WinChild.DISABLED_EchoArgs",
               L"plain \"two words\" \u00e9\u65e5 \"q\\\"uote\" C:\\dir\\ \"\"", "", L"FSA_WIN_CHILD_ARGS");
  std::string args = between(out, "<<", ">>");
  // Starts with the bar that closes argument 0. The path of the program differs between machines,
  // so only the tail of the output is compared with this.
  std::string want =
      "|--gtest_filter=WinChild.DISABLED_EchoArgs|--gtest_also_run_disabled_tests|plain|two "
      "words|\xC3\xA9\xE6\x97\xA5|q\"uote|C:\\dir\\||";
  // Also guards the subtraction below, which is unsigned and would wrap around if the output were
  // shorter.
  ASSERT_GE(args.size(), want.size()) << args;
  EXPECT_EQ(args.substr(args.size() - want.size()), want);
  EXPECT_NE(args.find("test_os_windows"), std::string::npos) << args;  // argument 0: the program
}

TEST(WinProcess, StreamsAreBinary) {
  // Text mode would turn LF into CR LF and stop reading at Ctrl-Z.
  std::string input = "GET / HTTP/1.1\r\nA: b\n\x1a\xff after ctrl-z\r\r\n";
  // Far more than one read of 4096 bytes, so the data has to cross both pipes in many pieces.
  input += std::string(100000, 'y');
  std::string out = runChild(L"WinChild.DISABLED_EchoStdin", L"", input, L"FSA_WIN_CHILD_STDIN");
  EXPECT_EQ(between(out, "<<", ">>"), input);
}

TEST(WinProcess, ErrorModeKeepsTheInheritedFlags) {
  const UINT saved = ::GetErrorMode();
  ::SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
  os::InitProcess();
  // Read before the saved mode is put back and checked only afterwards, so a failed check does not
  // leave the changed mode to later tests.
  const UINT mode = ::GetErrorMode();
  ::SetErrorMode(saved);
  // SetErrorMode replaces the whole set of flags. InitProcess therefore has to combine its own
  // with those already there, and this flag, set just before, shows whether it did.
  EXPECT_EQ(mode & SEM_NOALIGNMENTFAULTEXCEPT, UINT{SEM_NOALIGNMENTFAULTEXCEPT});
  EXPECT_EQ(mode & SEM_FAILCRITICALERRORS, UINT{SEM_FAILCRITICALERRORS});
  EXPECT_EQ(mode & SEM_NOOPENFILEERRORBOX, UINT{SEM_NOOPENFILEERRORBOX});
  EXPECT_EQ(mode & SEM_NOGPFAULTERRORBOX, UINT{SEM_NOGPFAULTERRORBOX});
}

TEST(WinChild, DISABLED_CancelPendingRead) {
  if (!os::GetEnv("FSA_WIN_CHILD_CANCEL"))
    GTEST_SKIP() << "runs only as the child of WinProcess.PendingStdinReadIsCancelled";
  os::InitProcess();
  // Shared with the task by value: the task is detached and may outlive this test if the read does
  // not end.
  auto ended = std::make_shared<std::atomic<int>>(0);  // 1: error, 2: data
  ASSERT_EQ(os::StartDetached([ended] {
              char c;
              base::ReadResult r = os::Stdin()->Read(std::span<char>(&c, 1));
              ended->store(r.err ? 1 : 2);
            }),
            nullptr);
  ::Sleep(300);  // the read is pending: nothing comes on standard input
  os::CancelStdinRead();
  // Waits about five seconds at the least before giving up. A read that is still pending leaves 0
  // in the output, which the parent's comparison then shows.
  for (int i = 0; i < 5000 && ended->load() == 0; ++i) ::Sleep(1);
  // A read started after the cancel fails at once.
  char c;
  const bool later = os::Stdin()->Read(std::span<char>(&c, 1)).err != nullptr;
  std::string out = "<<" + std::to_string(ended->load()) + (later ? " refused" : " read") + ">>";
  EXPECT_EQ(os::Stdout()->Write(out), nullptr);
}

TEST(WinProcess, PendingStdinReadIsCancelled) {
  // The input stays open and empty. If it were closed, the pending read would end by itself, and
  // the test would show nothing about the cancel.
  std::string out = runChild(L"WinChild.DISABLED_CancelPendingRead", L"", "", L"FSA_WIN_CHILD_CANCEL",
                             /*keepInputOpen=*/true);
  EXPECT_EQ(between(out, "<<", ">>"), "1 refused");
}

// --- files -------------------------------------------------------------------

TEST(WinFiles, StatOfFileAndDirectory) {
  TempDir tmp;
  std::string f = tmp / "file.txt";
  ASSERT_TRUE(writeFile(f, 1234));
  // A known write time with a fraction of 100-ns units.
  HANDLE h =
      ::CreateFileW(W(f).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The second number is 1700000000 seconds and 1234567 ticks of 100 ns, so the expected time has
  // 123456700 ns. A conversion that dropped the fraction would be noticed.
  const unsigned long long ticks = 116444736000000000ULL + 17000000001234567ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave the creation and access times as they are; only the write time is set.
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
  ::CloseHandle(h);

  os::FileStatus st;
  ASSERT_EQ(testutil::Take(os::Stat(f), st), nullptr);
  EXPECT_FALSE(st.isDir);
  EXPECT_EQ(st.size, 1234);
  EXPECT_EQ(st.modified, (os::TimePoint{1700000000, 123456700}));
  // These two times come from the clock of the machine, so they are only checked to be later than
  // September 2020.
  EXPECT_GT(st.created.sec, 1600000000);
  EXPECT_GT(st.accessed.sec, 1600000000);

  ASSERT_EQ(testutil::Take(os::Stat(tmp.path()), st), nullptr);
  EXPECT_TRUE(st.isDir);
  // Forward slashes work as separators.
  std::string slashed = tmp.path() + "/file.txt";
  ASSERT_EQ(testutil::Take(os::Stat(slashed), st), nullptr);
  EXPECT_EQ(st.size, 1234);
}

TEST(WinFiles, StatFailuresNameThePath) {
  TempDir tmp;
  os::FileStatus st;
  std::string missing = tmp / "missing";
  os::Error err = testutil::Take(os::Stat(missing), st);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(),
            "GetFileAttributesEx " + missing + ": " + os::windows::Message(ERROR_FILE_NOT_FOUND));
  // The byte 0xFF makes the name impossible to convert. The failure must still carry the name of
  // the call, as one from the system does.
  err = testutil::Take(os::Stat(tmp / "a\xFF"), st);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Error().find("GetFileAttributesEx "), std::string::npos);
  // The 12 bytes are C:\windows, a zero and an x. Cut at the zero, the name would be an existing
  // folder and the status would succeed.
  EXPECT_NE(testutil::Take(os::Stat(std::string("C:\\windows\0x", 12)), st), nullptr);
}

TEST(WinFiles, NonAsciiAndLongPaths) {
  TempDir tmp;
  std::string dir = tmp / "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  ASSERT_TRUE(makeDir(dir));
  std::string f = dir + "\\caf\xC3\xA9.txt";
  ASSERT_TRUE(writeFile(f, "content"));
  os::FileStatus st;
  ASSERT_EQ(testutil::Take(os::Stat(f), st), nullptr);
  EXPECT_EQ(st.size, 7);
  std::string text;
  ASSERT_EQ(testutil::Take(os::ReadFile(f), text), nullptr);
  EXPECT_EQ(text, "content");

  // Past the classic 260-character limit, reached in steps of 100.
  std::string deep = tmp.path();
  for (int i = 0; i < 4; ++i) {
    // Each turn adds a separator and 100 letters, 404 characters in the end. Every level is
    // created on its own, since CreateDirectoryW makes only the last part of a path.
    deep += "\\" + std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(makeDir(deep)) << deep.size();
  }
  ASSERT_GT(deep.size(), 400u);
  ASSERT_TRUE(writeFile(deep + "\\leaf", 42));
  ASSERT_EQ(testutil::Take(os::Stat(deep + "\\leaf"), st), nullptr);
  EXPECT_EQ(st.size, 42);
  ASSERT_EQ(testutil::Take(os::ReadFile(deep + "\\leaf"), text), nullptr);
  EXPECT_EQ(text.size(), 42u);
  std::int64_t total = -1;
  ASSERT_EQ(testutil::Take(os::DirSize(tmp.path()), total), nullptr);
  // The file content has 7 bytes and leaf has 42, so the sum is right only if the walk gets
  // through both the non-ASCII folder and the long path.
  EXPECT_EQ(total, 7 + 42);
  std::int64_t files = -1, dirs = -1;
  os::Error err;
  EXPECT_EQ(countChildren(deep, files, dirs, err), os::CountFailure::None);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(dirs, 0);
}

TEST(WinFiles, ReadFileRefusesDirectoriesAndReportsMissingFiles) {
  TempDir tmp;
  // Starts with old text, so that the check for an empty result after the refusal means something.
  std::string out = "old";
  os::Error err = testutil::Take(os::ReadFile(tmp.path()), out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "read " + tmp.path() + ": is a directory");
  EXPECT_TRUE(out.empty());
  err = testutil::Take(os::ReadFile(tmp / "missing"), out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error().rfind("open " + (tmp / "missing") + ": ", 0), 0u) << err->Error();
  // The console device is not a regular file, and reading it would block.
  err = testutil::Take(os::ReadFile("CONIN$"), out);
  ASSERT_NE(err, nullptr);

  // The literal is split after \x1a because the escape would otherwise take the c as another hex
  // digit. The explicit length carries the text past the point where a conversion from a plain
  // literal would stop, through the zero byte.
  std::string bytes(
      "a\r\nb\x1a"
      "c\0d",
      7);
  ASSERT_TRUE(writeFile(tmp / "bin", bytes));
  ASSERT_EQ(testutil::Take(os::ReadFile(tmp / "bin"), out), nullptr);
  EXPECT_EQ(out, bytes);
}

TEST(WinFiles, DirSizeAndCountsOfATree) {
  TempDir tmp;
  std::string root = tmp / "root";
  ASSERT_TRUE(makeDir(root));
  // Each size fills its own decimal place, so a wrong total tells which file was missed: 540210
  // instead of 543210 would mean the hidden one.
  ASSERT_TRUE(writeFile(root + "\\a", 10));
  ASSERT_TRUE(writeFile(root + "\\b", 200));
  ASSERT_TRUE(writeFile(root + "\\.hidden", 3000));
  ::SetFileAttributesW(W(root + "\\.hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(makeDir(root + "\\sub"));
  ASSERT_TRUE(writeFile(root + "\\sub\\c", 40000));
  ASSERT_TRUE(writeFile(root + "\\sub\\d", 500000));
  ASSERT_TRUE(makeDir(root + "\\sub\\empty"));

  std::int64_t total = -1;
  ASSERT_EQ(testutil::Take(os::DirSize(root), total), nullptr);
  EXPECT_EQ(total, 10 + 200 + 3000 + 40000 + 500000);
  // A trailing separator names the same directory.
  ASSERT_EQ(testutil::Take(os::DirSize(root + "\\"), total), nullptr);
  EXPECT_EQ(total, 543210);
  ASSERT_EQ(testutil::Take(os::DirSize(root + "\\sub\\empty"), total), nullptr);
  EXPECT_EQ(total, 0);
  ASSERT_EQ(testutil::Take(os::DirSize(root + "\\b"), total), nullptr);  // a file: its own size
  EXPECT_EQ(total, 200);

  std::int64_t files = -1, dirs = -1;
  os::Error err;
  ASSERT_EQ(countChildren(root, files, dirs, err), os::CountFailure::None);
  EXPECT_EQ(err, nullptr);
  // Direct children only: a, b and the hidden file; the one directory is sub, and its own content
  // is not counted.
  EXPECT_EQ(files, 3);
  EXPECT_EQ(dirs, 1);
  ASSERT_EQ(countChildren(root + "\\sub\\empty", files, dirs, err), os::CountFailure::None);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(dirs, 0);
}

TEST(WinFiles, WalkAndCountFailures) {
  TempDir tmp;
  std::int64_t total = -1;
  std::string missing = tmp / "missing";
  os::Error err = testutil::Take(os::DirSize(missing), total);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error().rfind("GetFileAttributesEx " + missing + ": ", 0), 0u) << err->Error();
  // Started at -1, so the 0 was set by the failed call.
  EXPECT_EQ(total, 0);

  std::int64_t files = -1, dirs = -1;
  EXPECT_EQ(countChildren(missing, files, dirs, err), os::CountFailure::Open);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error().rfind("FindFirstFileEx " + missing + ": ", 0), 0u) << err->Error();
  EXPECT_EQ(files, 0);
  EXPECT_EQ(dirs, 0);
}

// Creates a directory junction (a mount-point reparse point) at link that
// leads to target; false where the file system or Wine cannot.
bool makeJunction(const std::string& link, const std::string& target) {
  // A junction is an ordinary empty directory on which the reparse data is then set, so the
  // directory has to exist first.
  if (!makeDir(link)) return false;
  std::wstring sub = L"\\??\\" + W(target);
  std::wstring print = W(target);
  // Eight bytes of header, eight of offsets and lengths, then both names with a closing zero each,
  // two bytes per unit. The vector starts zeroed, which supplies the two closing zeros. For the
  // target C:\t the names have 8 and 4 units, so the buffer has 16 + 14 * 2 = 44 bytes.
  std::vector<unsigned char> buf(8 + 8 + (sub.size() + print.size() + 2) * 2);
  auto put16 = [&](std::size_t off, std::size_t v) {
    buf[off] = static_cast<unsigned char>(v);
    buf[off + 1] = static_cast<unsigned char>(v >> 8);
  };
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buf[off + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, IO_REPARSE_TAG_MOUNT_POINT);
  // The length field does not count the first eight bytes: 36 in the example of 44.
  put16(4, buf.size() - 8);
  put16(8, 0);
  put16(10, sub.size() * 2);
  // The display name begins behind the first name and its zero: (8 + 1) * 2 = 18 bytes into the
  // name area. The lengths themselves leave the zeros out.
  put16(12, (sub.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(&buf[16], sub.data(), sub.size() * 2);
  std::memcpy(&buf[16 + (sub.size() + 1) * 2], print.data(), print.size() * 2);
  // Backup semantics are needed to open a directory at all, and the reparse flag opens the link
  // itself instead of what it leads to.
  HANDLE h = ::CreateFileW(W(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr,
                              0, &n, nullptr);
  ::CloseHandle(h);
  // The call's own success is not enough: the junction counts as made only if the attribute can be
  // read back from the directory.
  DWORD attrs = ::GetFileAttributesW(W(link).c_str());
  return ok && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(WinFiles, ReparsePointsAreFollowedByStatAndCountedAsFilesByTheWalk) {
  TempDir tmp;
  std::string target = tmp / "target";
  ASSERT_TRUE(makeDir(target));
  ASSERT_TRUE(writeFile(target + "\\big", 100000));
  ASSERT_TRUE(makeDir(target + "\\inner"));
  std::string root = tmp / "root";
  ASSERT_TRUE(makeDir(root));
  ASSERT_TRUE(writeFile(root + "\\f", 5));
  // Only creating the junction may skip the test; the folders and files before it must succeed
  // everywhere.
  if (!makeJunction(root + "\\junction", target)) {
    GTEST_SKIP() << "this system cannot create a directory junction (Wine 8 cannot)";
  }
  os::FileStatus st;
  ASSERT_EQ(testutil::Take(os::Stat(root + "\\junction"), st), nullptr);
  EXPECT_TRUE(st.isDir);

  // Never descended: the link counts by its own listed size.
  std::int64_t total = -1;
  ASSERT_EQ(testutil::Take(os::DirSize(root), total), nullptr);
  // Only the 5 bytes of f. A walk that entered the junction would add the 100000 of the file
  // behind it.
  EXPECT_EQ(total, 5);
  std::int64_t files = -1, dirs = -1;
  os::Error err;
  ASSERT_EQ(countChildren(root, files, dirs, err), os::CountFailure::None);
  // The file f and the junction, which is listed as a file although it leads to a directory.
  EXPECT_EQ(files, 2);
  EXPECT_EQ(dirs, 0);
  // As the requested path: followed for the count, not for the walk.
  ASSERT_EQ(countChildren(root + "\\junction", files, dirs, err), os::CountFailure::None);
  // Here the path itself is the junction, so the content of the target is counted: the file big
  // and the directory inner.
  EXPECT_EQ(files, 1);
  EXPECT_EQ(dirs, 1);
  ASSERT_EQ(testutil::Take(os::DirSize(root + "\\junction"), total), nullptr);
  EXPECT_EQ(total, 0);
}

// The value of a new handle: the system gives the lowest free slot of the
// handle table (Windows and Wine alike), so while many handles are held a
// new one lies above them all.
std::uintptr_t probeHandle() {
  // The event is closed again at once; what is returned is only the number its handle had, and it
  // must not be used as a handle.
  HANDLE e = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::CloseHandle(e);
  return reinterpret_cast<std::uintptr_t>(e);
}

TEST(WinFiles, DeepTreesHoldOneFindHandleAtATime) {
  // Each level of the walk used to keep its find handle open: a tree as
  // deep as long paths allow cost a handle per level. Watched while the
  // walk runs, from another thread.
  TempDir tmp;
  std::string root = tmp / "deep";
  ASSERT_TRUE(makeDir(root));
  std::vector<std::string> dirs{root};
  std::int64_t want = 0;
  const int depth = 400;  // Wine makes each level slower than the one before
  for (int i = 0; i < depth; ++i) {
    dirs.push_back(dirs.back() + "\\d");
    ASSERT_TRUE(makeDir(dirs.back())) << i;
    // Writes a file at levels 0, 50 and so on to 350, with 1, 51 and up to 351 bytes, so the
    // expected sum is 1408. Reaching it needs a walk through nearly the full depth.
    if (i % 50 == 0) {
      ASSERT_TRUE(writeFile(dirs.back() + "\\f", static_cast<std::size_t>(i + 1)));
      want += i + 1;
    }
  }
  std::uintptr_t base = probeHandle();
  // Takes the highest of eleven probes, so that a low slot that happens to be free does not set
  // the mark too low.
  for (int i = 0; i < 10; ++i) base = std::max(base, probeHandle());
  std::atomic<bool> done{false};
  // Only the counter thread writes this, so loading, comparing and storing in separate steps loses
  // nothing.
  std::atomic<std::uintptr_t> most{0};
  std::thread counter([&] {
    while (!done.load()) most.store(std::max(most.load(), probeHandle()));
  });
  std::int64_t total = -1, files = -1, subdirs = -1;
  os::Error err = testutil::Take(os::DirSize(root), total);
  done.store(true);
  // The thread is stopped and joined before the first check. Leaving the test with it still
  // joinable would end the whole process.
  counter.join();
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(total, want);
  EXPECT_EQ(countChildren(dirs[depth / 2], files, subdirs, err), os::CountFailure::None);
  EXPECT_EQ(subdirs, 1);
  // Handle values step by 4.
  EXPECT_LT(most.load(), base + 4 * 32) << "a new handle at the start: " << base;

  // Too deep for TempDir's recursive removal: files first, then the
  // directories from the deepest up.
  for (int i = 0; i < depth; i += 50) ::DeleteFileW(W("\\\\?\\" + dirs[i + 1] + "\\f").c_str());
  // Back to front, because RemoveDirectoryW takes only empty directories.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::RemoveDirectoryW(W("\\\\?\\" + *it).c_str());
}

// A named pipe server waiting for its client.
class PipeServer {
 public:
  PipeServer() {
    // The process id keeps runs side by side apart. The pipe allows one instance, so one process
    // can have only one such server at a time.
    name_ = "\\\\.\\pipe\\fsa_win_test_" + std::to_string(::GetCurrentProcessId());
    // Overlapped, so that ConnectNamedPipe returns at once and the test can go on while the server
    // waits for a client.
    h_ = ::CreateNamedPipeW(W(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    // A manual-reset event stays signalled, so clientCame can be asked repeatedly and gives the
    // same answer.
    ov_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Only ERROR_IO_PENDING means that the server now waits. With any other outcome waiting()
    // stays false, and the tests stop at their first check.
    if (h_ != INVALID_HANDLE_VALUE && !::ConnectNamedPipe(h_, &ov_)) waiting_ = ::GetLastError() == ERROR_IO_PENDING;
  }
  // The pending connect still refers to ov_ and its event, so it is cancelled before they go.
  // CancelIo works only for requests of the calling thread, so the object must be destroyed on the
  // thread that made it.
  ~PipeServer() {
    if (h_ != INVALID_HANDLE_VALUE) {
      ::CancelIo(h_);
      ::CloseHandle(h_);
    }
    ::CloseHandle(ov_.hEvent);
  }
  bool waiting() const { return waiting_; }
  bool clientCame() const { return ::WaitForSingleObject(ov_.hEvent, 0) == WAIT_OBJECT_0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  OVERLAPPED ov_{};
  bool waiting_ = false;
};

TEST(WinFiles, PipesAndDevicesAreNeverOpenedForVersions) {
  PipeServer pipe;
  ASSERT_TRUE(pipe.waiting());
  // Opening the pipe would connect to its server and end its session.
  os::FileStatus st;
  (void)testutil::Take(os::Stat(pipe.name()), st);
  // The result of the status call is dropped on purpose: whatever it answers, it must not have
  // connected.
  EXPECT_FALSE(pipe.clientCame()) << "by the status";
  EXPECT_EQ(os::GetFileVersionInfoSize(pipe.name()), 0u);
  std::vector<std::uint8_t> buf(256);
  EXPECT_FALSE(os::GetFileVersionInfo(pipe.name(), buf));
  EXPECT_FALSE(pipe.clientCame());
  // Reserved device names are recognized in several spellings: bare, with the device prefix, and
  // as the last part of an ordinary path.
  for (const char* device : {"NUL", "\\\\.\\NUL", "CONIN$", "\\\\.\\CONIN$", "COM1", "C:\\x\\nul"}) {
    EXPECT_EQ(os::GetFileVersionInfoSize(device), 0u) << device;
  }
}

// --- file content ----------------------------------------------------------

using os::ContentFailure;
using os::ContentFailureOf;

std::unique_ptr<os::FileContent> openContent(const std::string& path) {
  auto [c, err] = os::OpenContent(path);
  EXPECT_FALSE(err) << err.Text();
  // The pair must be consistent: either content or an error, not both and not neither.
  EXPECT_EQ(err == nullptr, c != nullptr) << path;
  // A name from a structured binding is not moved implicitly on return, and a unique_ptr cannot be
  // copied.
  return std::move(c);
}

// The content to its end, in reads of `chunk` bytes.
std::string readAll(os::FileContent& c, std::size_t chunk) {
  std::string out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    auto [n, err] = c.Read(buf);
    EXPECT_FALSE(err) << err.Text();
    // Zero bytes without an error is the end of the file. Stopping on an error as well keeps a
    // failing read from looping forever.
    if (err || n == 0) break;
    EXPECT_LE(n, chunk);
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  return out;
}

os::ContentState stateOf(os::FileContent& c) {
  auto [s, err] = c.State();
  EXPECT_FALSE(err) << err.Text();
  return s;
}

bool sameFile(const os::ContentState& a, const os::ContentState& b) {
  // A file id is unique only within its volume, so the volume has to match along with both halves
  // of the id.
  return a.volume == b.volume && a.idHigh == b.idHigh && a.idLow == b.idLow;
}

FILETIME fileTimeOf(int year) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = 3;
  st.wDay = 4;
  st.wHour = 5;
  FILETIME ft{};
  EXPECT_TRUE(::SystemTimeToFileTime(&st, &ft));
  return ft;
}

bool setTimes(const std::string& path, const FILETIME* accessed, const FILETIME* written) {
  // Asks only for the right to change attributes and shares reading and writing, so it can work
  // beside other open handles that share in turn.
  HANDLE h = ::CreateFileW(W(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = ::SetFileTime(h, nullptr, accessed, written);
  ::CloseHandle(h);
  return ok != 0;
}

bool getTimes(const std::string& path, FILETIME& accessed, FILETIME& written) {
  // Opened for attributes only, so that looking at the times is not itself a read of the content.
  HANDLE h = ::CreateFileW(W(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = ::GetFileTime(h, nullptr, &accessed, &written);
  ::CloseHandle(h);
  return ok != 0;
}

TEST(WinContent, ReadsTheWholeFileInAnyChunkSize) {
  TempDir tmp;
  std::string data;
  // The pattern repeats every 251 bytes, a prime that divides none of the chunk sizes, so a chunk
  // that is lost, doubled or out of order changes the result.
  for (int i = 0; i < 300'000; ++i) data += static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(writeFile(tmp / "f", data));
  ASSERT_TRUE(writeFile(tmp / "empty", ""));
  // An odd size, a usual one, and one larger than the whole file of 300000 bytes, where the first
  // read may already return everything.
  for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
    auto c = openContent(tmp / "f");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readAll(*c, chunk), data) << chunk;
  }
  auto e = openContent(tmp / "empty");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(readAll(*e, 4096), "");
  // A name longer than the classic limit.
  std::string deep = tmp.path();
  while (deep.size() < 300) {
    deep += "\\" + std::string(40, 'd');
    ASSERT_TRUE(makeDir(deep));
  }
  ASSERT_TRUE(writeFile(deep + "\\f", "deep"));
  auto d = openContent(deep + "\\f");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(readAll(*d, 16), "deep");
}

TEST(WinContent, StateGivesSizeWriteTimeAndTheFilesIdentity) {
  TempDir tmp;
  ASSERT_TRUE(writeFile(tmp / "a", "12345"));
  ASSERT_TRUE(writeFile(tmp / "b", "12345"));
  // The two times are years apart, so returning the access time as the write time would be
  // noticed.
  const FILETIME written = fileTimeOf(2011), accessed = fileTimeOf(2003);
  ASSERT_TRUE(setTimes(tmp / "a", &accessed, &written));

  auto a1 = openContent(tmp / "a");
  auto a2 = openContent(tmp / "a");
  auto b = openContent(tmp / "b");
  ASSERT_TRUE(a1 && a2 && b);
  const os::ContentState s1 = stateOf(*a1), s2 = stateOf(*a2), sb = stateOf(*b);
  EXPECT_TRUE(s1.known);
  EXPECT_TRUE(s1.regular);
  EXPECT_EQ(s1.size, 5);
  EXPECT_EQ(s1.modified, os::windows::FromFileTime(os::windows::Ticks(written)));
  EXPECT_EQ(s1.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(sameFile(s1, s2));
  EXPECT_EQ(s1.size, s2.size);
  EXPECT_EQ(s1.modified, s2.modified);
  EXPECT_TRUE(sb.known);
  EXPECT_FALSE(sameFile(s1, sb)) << "two files of the same size and content";

  // The state is of now, not of the open.
  ASSERT_TRUE(writeFile(tmp / "grows", "x"));
  auto g = openContent(tmp / "grows");
  ASSERT_NE(g, nullptr);
  {
    // Opening for append succeeds only if the handle behind the content lets others write, so this
    // also checks how OpenContent shares the file.
    HANDLE h = ::CreateFileW(W(tmp / "grows").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(::WriteFile(h, "yz", 2, &n, nullptr));
    ::CloseHandle(h);
  }
  // One byte at the open and two appended since: a size remembered from the open would still be 1.
  EXPECT_EQ(stateOf(*g).size, 3);

  // The same file under a second name.
  if (!::CreateHardLinkW(W(tmp / "a-link").c_str(), W(tmp / "a").c_str(), nullptr)) {
    std::printf("note: no hard link (error %lu): the second name is not checked\n", ::GetLastError());
    // A plain return and not a skip, because the main part of the test has already been checked.
    return;
  }
  auto l = openContent(tmp / "a-link");
  ASSERT_NE(l, nullptr);
  const os::ContentState sl = stateOf(*l);
  EXPECT_TRUE(sameFile(s1, sl));
  EXPECT_EQ(sl.size, 5);
  EXPECT_EQ(sl.modified, s1.modified);
}

TEST(WinContent, DirectoriesMissingFilesPipesAndDevicesAreNotRead) {
  TempDir tmp;
  ASSERT_TRUE(makeDir(tmp / "sub"));
  ASSERT_TRUE(writeFile(tmp / "file", "x"));
  PipeServer pipe;
  ASSERT_TRUE(pipe.waiting());
  // A pipe name without a server. The answer is still expected to be NotRegular and not Gone.
  const std::string idle = "\\\\.\\pipe\\fsa_win_test_nobody_" + std::to_string(::GetCurrentProcessId());
  struct Case {
    std::string path;
    ContentFailure failure;
  } cases[] = {
      {tmp.path(), ContentFailure::NotRegular},
      {tmp / "sub", ContentFailure::NotRegular},
      {tmp / "sub\\", ContentFailure::NotRegular},
      {tmp / "missing", ContentFailure::Gone},
      {tmp / "missing\\f", ContentFailure::Gone},
      {pipe.name(), ContentFailure::NotRegular},
      {idle, ContentFailure::NotRegular},
      {"NUL", ContentFailure::NotRegular},
      {"\\\\.\\NUL", ContentFailure::NotRegular},
      {"COM1", ContentFailure::NotRegular},
      {"\\\\.\\C:", ContentFailure::NotRegular},
      {"\\\\?\\C:", ContentFailure::NotRegular},
      {"\\\\.\\mailslot\\fsa", ContentFailure::NotRegular},
  };
  for (const Case& c : cases) {
    auto [content, err] = os::OpenContent(c.path);
    EXPECT_EQ(content, nullptr) << c.path;
    EXPECT_EQ(ContentFailureOf(err), c.failure) << c.path << ": " << err.Text();
    // The text must begin with the path exactly as it was asked for, not with a converted or
    // prefixed form.
    EXPECT_EQ(err.Text().rfind("open " + c.path + ": ", 0), 0u) << err.Text();
  }
  // Opening the pipe would have connected to its server.
  EXPECT_FALSE(pipe.clientCame());
}

TEST(WinContent, FileHeldWithoutSharingIsLocked) {
  TempDir tmp;
  const std::string f = tmp / "held";
  ASSERT_TRUE(writeFile(f, "held"));
  // Share mode 0 refuses every other open for reading or writing until this handle is closed.
  HANDLE holder = ::CreateFileW(W(f).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    auto [content, err] = os::OpenContent(f);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(ContentFailureOf(err), ContentFailure::Locked) << err.Text();
  }
  ::CloseHandle(holder);
  // The same file opens once the holder is gone, so it was the missing sharing that failed before.
  auto c = openContent(f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(readAll(*c, 64), "held");
}

TEST(WinContent, ByteRangeLockMetByAReadIsLocked) {
  TempDir tmp;
  const std::string f = tmp / "ranges";
  ASSERT_TRUE(writeFile(f, std::string(64 * 1024, 'r')));
  HANDLE holder = ::CreateFileW(W(f).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 32 * 1024;
  ASSERT_TRUE(
      ::LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16 * 1024, 0, &at));
  {
    // Wine keeps such locks but its reads do not meet them.
    HANDLE other = ::CreateFileW(W(f).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED in{};
    // Lies inside the locked range, which runs from 32 KiB to 48 KiB. Locks bind each handle
    // separately, so a second handle of the same process meets them too.
    in.Offset = 40 * 1024;
    char probe[16];
    DWORD n = 0;
    const bool enforced = !::ReadFile(other, probe, sizeof probe, &n, &in);
    ::CloseHandle(other);
    if (!enforced) {
      ::CloseHandle(holder);
      GTEST_SKIP() << "this system lets any read through a byte-range lock of another handle (Wine does)";
    }
  }
  auto c = openContent(f);
  ASSERT_NE(c, nullptr);
  std::vector<std::uint8_t> buf(16 * 1024);
  auto [first, err1] = c->Read(buf);
  EXPECT_FALSE(err1) << err1.Text();
  EXPECT_EQ(first, buf.size()) << "before the locked range";
  auto [second, err2] = c->Read(buf);
  EXPECT_EQ(ContentFailureOf(err2), ContentFailure::Locked) << err2.Text();
  ::UnlockFileEx(holder, 0, 16 * 1024, 0, &at);
  ::CloseHandle(holder);
}

// Whether the last-access time stays as it was through a handle that asked
// the system to stop updating it. Wine accepts the request, but the host's
// own rule applies to what it does on the file (its GetFileType already
// counts as an access).
bool systemKeepsAccessTime(const std::string& path, const FILETIME& old) {
  EXPECT_TRUE(setTimes(path, &old, nullptr));
  // Setting a time needs the right to write attributes, which the right to read data does not
  // include.
  HANDLE h = ::CreateFileW(W(path).c_str(), FILE_READ_DATA | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // All ones in the access time ask the system to leave that time alone for what is done through
  // this handle.
  FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
  bool kept = ::SetFileTime(h, nullptr, &keep, nullptr);
  (void)::GetFileType(h);
  char buf[4096];
  DWORD n = 0;
  // At least one byte has to be read, or an unchanged time would prove nothing.
  kept &= ::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0;
  ::CloseHandle(h);
  FILETIME a{}, w{};
  return kept && getTimes(path, a, w) && os::windows::Ticks(a) == os::windows::Ticks(old);
}

TEST(WinContent, ReadingLeavesAccessAndWriteTimesAlone) {
  TempDir tmp;
  const std::string f = tmp / "f";
  ASSERT_TRUE(writeFile(f, std::string(100'000, 't')));
  // Long ago: a system that updates access times at all would update it.
  const FILETIME accessed = fileTimeOf(2001), written = fileTimeOf(2002);
  ASSERT_TRUE(setTimes(f, &accessed, &written));
  FILETIME a0{}, w0{};
  ASSERT_TRUE(getTimes(f, a0, w0));
  // Makes sure that the old time was really stored; otherwise the comparisons below would start
  // from a wrong value.
  ASSERT_EQ(os::windows::Ticks(a0), os::windows::Ticks(accessed));
  FILETIME opened{}, ignored{}, a1{}, w1{};
  {
    auto c = openContent(f);
    ASSERT_NE(c, nullptr);
    // Taken between the open and the read, so that a failure can tell which of the two moved the
    // time.
    ASSERT_TRUE(getTimes(f, opened, ignored));
    EXPECT_EQ(readAll(*c, 4096).size(), 100'000u);
    (void)stateOf(*c);
  }
  // Only after the block above has closed the handle, so that a change made at the close is seen
  // as well.
  ASSERT_TRUE(getTimes(f, a1, w1));
  EXPECT_EQ(os::windows::Ticks(w1), os::windows::Ticks(w0));
  // The all-ones time is a request, never a time to set.
  EXPECT_NE(opened.dwHighDateTime, 0xFFFFFFFFu);
  EXPECT_NE(a1.dwHighDateTime, 0xFFFFFFFFu);
  // A moved time is a failure only where the system can keep it. The helper makes the same request
  // with direct calls: if the time moves there too, the test is skipped, otherwise it fails.
  if (os::windows::Ticks(opened) != os::windows::Ticks(a0) ||
      os::windows::Ticks(a1) != os::windows::Ticks(a0)) {
    if (!systemKeepsAccessTime(tmp / "f", accessed)) {
      GTEST_SKIP() << "this system updates the last-access time through a handle that asked it not to "
                      "(Wine: the host's access-time rule applies to its reads and its GetFileType)";
    }
    ADD_FAILURE() << "the last-access time moved from " << os::windows::Ticks(a0) << " to "
                  << os::windows::Ticks(opened) << " at the open and " << os::windows::Ticks(a1)
                  << " after the read";
  }
}

TEST(WinContent, HandlesAreClosedOnEveryWayOut) {
  TempDir tmp;
  ASSERT_TRUE(writeFile(tmp / "f", "x"));
  ASSERT_TRUE(writeFile(tmp / "held", "x"));
  HANDLE holder = ::CreateFileW(W(tmp / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Measured with the holder already open, so its slot is taken both now and at the end.
  const std::uintptr_t before = probeHandle();
  for (int i = 0; i < 20; ++i) {
    // One path for each way out: a successful read, a file that is locked, a directory, a missing
    // name and a device.
    for (const std::string& p : {tmp / "f", tmp / "held", tmp.path(), tmp / "missing", std::string("NUL")}) {
      auto [c, err] = os::OpenContent(p);
      if (c) (void)readAll(*c, 16);
    }
  }
  // A new handle gets the lowest free slot, so a single handle left open by the hundred calls
  // would occupy it and push this value up.
  EXPECT_EQ(probeHandle(), before);
  ::CloseHandle(holder);
}

TEST(WinContent, ReadOnlyFilesOpenAndRead) {
  TempDir tmp;
  const std::string f = tmp / "ro";
  ASSERT_TRUE(writeFile(f, "read only"));
  ASSERT_TRUE(::SetFileAttributesW(W(f).c_str(), FILE_ATTRIBUTE_READONLY));
  auto c = openContent(f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(readAll(*c, 64), "read only");
  // The attribute must also come through in the state, not just fail to hinder the open.
  EXPECT_NE(stateOf(*c).attributes & FILE_ATTRIBUTE_READONLY, 0u);
}

// --- version service -------------------------------------------------------

std::string systemFile(const char* name) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  // The system folder comes without a backslash at its end, so one is added before the name.
  return ToUtf8(std::wstring_view(dir, n)) + "\\" + name;
}

TEST(WinVersion, ReadsTheVersionResourceOfASystemLibrary) {
  std::string dll = systemFile("kernel32.dll");
  std::uint32_t size = os::GetFileVersionInfoSize(dll);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(os::GetFileVersionInfo(dll, block));
  const std::uint8_t* v = nullptr;
  std::uint32_t len = 0;
  ASSERT_TRUE(os::VerQueryValue(block, u"\\VarFileInfo\\Translation", v, len));
  ASSERT_GE(len, 4u);
  // The value is a list of pairs, each a 16-bit language and a 16-bit code page, so its length is
  // a multiple of 4.
  EXPECT_EQ(len % 4, 0u);
  // The result points into the block and is no copy, so the block must live as long as v is used.
  EXPECT_TRUE(v >= block.data() && v + len <= block.data() + block.size());
  char key[9];
  // Both numbers are little-endian, while the key has the high digits first: the bytes 09 04 b0 04
  // become 040904b0. Eight digits and the closing zero fill the array of nine.
  std::snprintf(key, sizeof key, "%02x%02x%02x%02x", v[1], v[0], v[3], v[2]);
  std::u16string sub = u"\\StringFileInfo\\";
  for (char c : std::string(key)) sub += static_cast<char16_t>(c);
  sub += u"\\FileVersion";
  ASSERT_TRUE(os::VerQueryValue(block, sub, v, len)) << key;
  EXPECT_GT(len, 0u);  // counted in UTF-16 units
  // For a text the length counts UTF-16 units, so the end lies 2 * len bytes further on.
  EXPECT_TRUE(v >= block.data() && v + 2 * len <= block.data() + block.size());
  EXPECT_FALSE(os::VerQueryValue(block, u"\\StringFileInfo\\ffffffff\\FileVersion", v, len));
}

TEST(WinVersion, FilesWithoutAResourceHaveNone) {
  TempDir tmp;
  ASSERT_TRUE(writeFile(tmp / "x.exe", "MZ not really"));
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "x.exe"), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "missing.dll"), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp.path()), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize("\xFF.dll"), 0u);
  std::vector<std::uint8_t> buf(64);
  EXPECT_FALSE(os::GetFileVersionInfo(tmp / "missing.dll", buf));
}

TEST(WinVersion, NamesWithoutExtensionAreNotAnsweredFromADll) {
  TempDir tmp;
  // Any library with a version resource would do; this one is copied under names that a loader
  // could confuse.
  std::wstring dll = W(systemFile("comctl32.dll"));
  // The library loader would add ".dll" to these names.
  ASSERT_TRUE(::CopyFileW(dll.c_str(), W(tmp / "data.dll").c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(dll.c_str(), W(tmp / "dir.dll").c_str(), FALSE));
  ASSERT_TRUE(writeFile(tmp / "data", "plain text"));
  ASSERT_TRUE(makeDir(tmp / "dir"));
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "data"), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "dir"), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "dir\\"), 0u);
  // A library without an extension is still read.
  ASSERT_TRUE(::CopyFileW(dll.c_str(), W(tmp / "noext").c_str(), FALSE));
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "noext"),
            os::GetFileVersionInfoSize(tmp / "data.dll"));
  // Equal sizes alone would also hold if both were 0.
  EXPECT_GT(os::GetFileVersionInfoSize(tmp / "noext"), 0u);
}

TEST(WinVersion, RelativePathsNameTheFileInTheWorkingFolder) {
  // The library loader looks bare names up in its search order, where a
  // loaded module of that name answers.
  TempDir tmp;
  wchar_t saved[MAX_PATH + 1];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_GT(n, 0u);
  // The real kernel32.dll is loaded in every process, so a lookup by bare name would find it and
  // its version. This file has none, so 0 shows that the working folder was used.
  ASSERT_TRUE(writeFile(tmp / "kernel32.dll", "not a library"));
  ASSERT_TRUE(makeDir(tmp / "sub"));
  ASSERT_TRUE(::CopyFileW(W(systemFile("comctl32.dll")).c_str(), W(tmp / "sub\\copy.dll").c_str(), FALSE));
  ASSERT_TRUE(::SetCurrentDirectoryW(W(tmp.path()).c_str()));
  // All three answers are collected before the folder is set back, and checked only then. A failed
  // check in between would leave the process in a folder that TempDir cannot remove.
  const std::uint32_t plain = os::GetFileVersionInfoSize("kernel32.dll");
  const std::uint32_t copy = os::GetFileVersionInfoSize("sub\\copy.dll");
  const std::uint32_t parent = os::GetFileVersionInfoSize("sub\\..\\kernel32.dll");
  ::SetCurrentDirectoryW(saved);
  EXPECT_EQ(plain, 0u);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(copy, os::GetFileVersionInfoSize(systemFile("comctl32.dll")));
  EXPECT_GT(copy, 0u);
}

TEST(WinVersion, VerbatimNamesWithoutExtensionAreNotAnsweredFromADll) {
  TempDir tmp;
  ASSERT_TRUE(::CopyFileW(W(systemFile("kernel32.dll")).c_str(), W(tmp / "noext").c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(W(systemFile("comctl32.dll")).c_str(), W(tmp / "noext.dll").c_str(), FALSE));
  const std::uint32_t own = os::GetFileVersionInfoSize(systemFile("kernel32.dll"));
  // The two libraries must differ in size, because the size is the only sign of which file
  // answered.
  ASSERT_NE(own, os::GetFileVersionInfoSize(tmp / "noext.dll"));
  EXPECT_EQ(os::GetFileVersionInfoSize("\\\\?\\" + (tmp / "noext")), own);
  EXPECT_EQ(os::GetFileVersionInfoSize(tmp / "noext"), own);
  // Too long for the plain form: a name.dll beside it could answer instead.
  std::string deep = tmp.path();
  for (int i = 0; i < 3; ++i) {
    deep += "\\" + std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(makeDir(deep));
  }
  std::wstring wdeep;
  ASSERT_TRUE(ApiPath(deep, wdeep, true));
  ASSERT_TRUE(::CopyFileW(W(systemFile("kernel32.dll")).c_str(), (wdeep + L"\\noext").c_str(), FALSE));
  // No noext.dll lies beside the file yet, so the long name can be answered from the file itself.
  EXPECT_EQ(os::GetFileVersionInfoSize(deep + "\\noext"), own);
  ASSERT_TRUE(::CopyFileW(W(systemFile("comctl32.dll")).c_str(), (wdeep + L"\\noext.dll").c_str(), FALSE));
  // With both files present it is no longer certain which one a loader would take, so the expected
  // answer is none at all instead of one from the wrong file.
  EXPECT_EQ(os::GetFileVersionInfoSize(deep + "\\noext"), 0u);
}

TEST(WinVersion, DamagedResourcesNeverReachTheService) {
  // Under Wine the service copied data from where a damaged data entry
  // pointed, outside the mapped image: a page fault that ended the process.
  TempDir tmp;
  // Receives the offsets of single fields in the built image, so that each case can damage exactly
  // one of them.
  pebuild::Layout lay;
  const pebuild::Bytes good = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.2.3", u"4.5.6"), true, &lay);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"outside.dll", lay.dataEntry, 0x7FFF0000},        // data RVA far outside the image
      {"longdata.dll", lay.dataEntry + 4, 0x7FFFFFF0},   // data running far past it
      {"longblock.dll", lay.firstData, 0xFFF0},          // a block longer than its data
      {"bigcount.dll", lay.rsrcOffset + 14, 0xFFFF},     // directory entries beyond the section
  };
  auto write = [&](const std::string& name, const pebuild::Bytes& bytes) {
    return writeFile(tmp / name, std::string(bytes.begin(), bytes.end()));
  };
  // The undamaged image must have a version; otherwise the zeros below could come from a badly
  // built file and not from the damage.
  ASSERT_TRUE(write("good.dll", good));
  EXPECT_GT(os::GetFileVersionInfoSize(tmp / "good.dll"), 0u);
  for (const Case& c : cases) {
    pebuild::Bytes bad = good;
    // The value picks the width of the write: 0xFFF0 and 0xFFFF replace 16 bits, the larger ones
    // 32. A new case that needs a small 32-bit value would not fit this rule.
    if (c.value > 0xFFFF) {
      pebuild::put32(bad, c.at, c.value);
    } else {
      pebuild::put16(bad, c.at, c.value);
    }
    ASSERT_TRUE(write(c.name, bad));
    EXPECT_EQ(os::GetFileVersionInfoSize(tmp / c.name), 0u) << c.name;
    std::vector<std::uint8_t> buf(4096);
    EXPECT_FALSE(os::GetFileVersionInfo(tmp / c.name, buf)) << c.name;
  }
}

// --- detached tasks ----------------------------------------------------------

TEST(WinThreads, DetachedTasksStartedOneAfterAnotherAllRun) {
  // Each task starts when the one before has just ended: the pattern in
  // which threads that the threads library starts and detaches stop running
  // under Wine. Every task runs, and its captured state is released.
  for (int i = 0; i < 300; ++i) {
    auto token = std::make_shared<int>(i);
    // Watches the captured state without keeping it alive. Once the test drops its own pointer
    // below, only the task still holds the token, so it expires when the task's captures are
    // destroyed.
    std::weak_ptr<int> seen = token;
    auto runs = std::make_shared<std::atomic<int>>(0);
    ASSERT_EQ(os::StartDetached([token, runs] { ++*runs; }), nullptr);
    token.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // liveness only
    while (!seen.expired() && std::chrono::steady_clock::now() < until) ::Sleep(1);
    ASSERT_TRUE(seen.expired()) << "task " << i << " has not ended";
    // Read only after the token has expired, when the task is over, so a count of 0 would mean
    // that the captures were released without a run.
    EXPECT_EQ(runs->load(), 1) << "task " << i;
  }
}

// --- call stacks -------------------------------------------------------------

// Not a tail call, so that this frame stays on the stack.
int captureLine = 0;
__attribute__((noinline)) std::size_t captureHere(void** pcs, std::size_t max) {
  // Holds the line of the CaptureStack call, so the two statements must stay on neighbouring
  // lines.
  captureLine = __LINE__ + 1;
  std::size_t n = os::CaptureStack(pcs, max, 0);
  asm volatile("" ::: "memory");
  return n;
}

TEST(WinStack, ResolvesFunctionFileAndLineOfTheProgram) {
  void* pcs[16];
  std::size_t n = captureHere(pcs, 16);
  // At least this function's helper and the test itself, since the first two entries are read
  // below.
  ASSERT_GE(n, 2u);
  // Names from the executable's symbol table, qualified as the POSIX build
  // shows them (GCC may add a note such as " [clone .constprop.0]").
  os::Frame f = os::ResolveFrame(pcs[0]);
  // On 64-bit Windows std::size_t is unsigned long long, hence that type in the name.
  EXPECT_TRUE(f.function.starts_with("(anonymous namespace)::captureHere(void**, unsigned long long)"))
      << f.function;
  // Only the end of the path is compared, as the folder in front of it depends on where the
  // program was built.
  EXPECT_TRUE(f.file.ends_with("tests/unit/os/windows/windows_test.cpp")) << f.file;
  EXPECT_EQ(f.line, captureLine);
  os::Frame caller = os::ResolveFrame(pcs[1]);
  EXPECT_EQ(caller.function,
            "(anonymous namespace)::WinStack_ResolvesFunctionFileAndLineOfTheProgram_Test::TestBody()");
  EXPECT_EQ(caller.file, f.file);
  // The call lies further down in the same file than the helper.
  EXPECT_GT(caller.line, captureLine);
}

TEST(WinStack, OtherModulesByExportedNameAndUnknownElsewhere) {
  // An address inside a system library: its exported name, no file.
  auto* fn = reinterpret_cast<unsigned char*>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetCurrentProcessId")));
  ASSERT_NE(fn, nullptr);
  // One byte past the entry point, so the name has to be found for an address inside the function
  // and not only for its exact start.
  os::Frame f = os::ResolveFrame(fn + 1);
  EXPECT_EQ(f.function, "GetCurrentProcessId");
  EXPECT_EQ(f.file, "unknown");
  EXPECT_EQ(f.line, 0);
  // An address in no module at all.
  os::Frame none = os::ResolveFrame(reinterpret_cast<void*>(16));
  EXPECT_EQ(none.function, "unknown");
  EXPECT_EQ(none.file, "unknown");
  EXPECT_EQ(none.line, 0);
}

TEST(WinStack, LibraryFunctionKnownOnlyByItsSectionIsNamed) {
  // std::thread enters its function through libstdc++'s file-local
  // execute_native_thread_routine, which the static library leaves with no
  // symbol of its own, only that of its section.
  std::vector<std::string> names;
  // The thread is joined in the same statement, so the names may be captured by reference and read
  // afterwards without a lock.
  std::thread([&names] {
    void* pcs[16];
    std::size_t n = os::CaptureStack(pcs, 16, 0);
    for (std::size_t i = 0; i < n; ++i) names.push_back(os::ResolveFrame(pcs[i]).function);
  }).join();
  // Collected only for the failure message, so that a missing name is shown with the stack that
  // was found.
  std::string all;
  for (const std::string& n : names) all += n + "\n";
  EXPECT_NE(std::find(names.begin(), names.end(), "execute_native_thread_routine"), names.end()) << all;
  // The threads library's own entry keeps its function symbol.
  EXPECT_NE(std::find(names.begin(), names.end(), "pthread_create_wrapper"), names.end()) << all;
}

// --- digests through a replaceable table of CNG calls ------------------------

std::atomic<int> providerOpens{0};

NTSTATUS WINAPI countedOpen(BCRYPT_ALG_HANDLE* alg, LPCWSTR name, LPCWSTR impl, ULONG flags) {
  ++providerOpens;
  if (std::wstring(name) == BCRYPT_MD5_ALGORITHM) return static_cast<NTSTATUS>(0xC0000225L);  // not found
  // Goes to the system's table directly. The table in use has this very function as its open
  // entry, and calling through that would not end.
  return os::windows::SystemDigestCalls().open(alg, name, impl, flags);
}

// Each provider is opened once for the process, however many digesters
// use it; a refused one fails by its name, and the others still work.
TEST(WinDigest, ProvidersOpenOnceAndARefusalNamesTheAlgorithm) {
  using os::DigestAlgorithm;
  using os::DigestBit;
  // A copy of the system's table with one entry changed, so hashing itself stays real.
  os::windows::DigestCalls calls = os::windows::SystemDigestCalls();
  calls.open = countedOpen;
  os::windows::SetDigestCalls(calls);
  providerOpens = 0;
  const os::DigestSet shas = DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1);
  EXPECT_EQ(os::OpenDigests(shas), nullptr);
  // The two SHA providers are open from the line before, so this call adds only the attempt for
  // MD5: two opens so far become three.
  base::Error refused = os::OpenDigests(shas | DigestBit(DigestAlgorithm::kMd5));
  EXPECT_EQ(refused.Text(),
            "hash algorithm \"md5\" is refused by the system: BCryptOpenAlgorithmProvider status 0xC0000225");
  for (int i = 0; i < 3; ++i) {
    auto [d, err] = os::NewDigester(shas);
    ASSERT_EQ(err, nullptr);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(d->Begin(), nullptr);
    ASSERT_EQ(d->Update(abc), nullptr);
    auto [texts, ferr] = d->Finish();
    ASSERT_EQ(ferr, nullptr);
    // The SHA-256 digest of the text abc, so the first result belongs to SHA-256. It has to be the
    // same in each of the three rounds, which share the provider.
    EXPECT_EQ(texts[0], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  auto [none, nerr] = os::NewDigester(DigestBit(DigestAlgorithm::kMd5));
  EXPECT_EQ(none, nullptr);
  // The refusal is the same through either call. MD5 is tried anew here, which makes the fourth
  // open: a failed provider is not remembered.
  EXPECT_EQ(nerr.Text(), refused.Text());
  // sha256 and sha1 once each; md5 at each of its two tries.
  EXPECT_EQ(providerOpens.load(), 4);
  os::windows::SetDigestCalls(os::windows::SystemDigestCalls());
}

}  // namespace
