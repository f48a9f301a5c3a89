#pragma once
// The inspection command's test fixture: Handle over a file system the test
// chooses, with the process logger captured line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/io.h"
#include "exception/exception.h"
#include "inspect/command.h"
#include "logging/log.h"
#include "os/file_system.h"
#include "support/debug_logger.h"
#include "unit/inspect/fake_file_system.h"

namespace commandtest {

// A body that must not be read, or that fails when read.
class trapReader final : public base::Reader {
 public:
  explicit trapReader(bool fail) : fail_(fail) {}
  base::ReadResult Read(std::span<char>) override {
    ++reads;
    return {0, fail_ ? base::NewError("read /dev/stdin: input/output error") : base::ErrEOF()};
  }
  int reads = 0;

 private:
  bool fail_;
};

class CommandFixture : public ::testing::Test {
 protected:
  explicit CommandFixture(std::shared_ptr<os::FileSystem> files) : files_(std::move(files)) {}

  void SetUp() override {
    log = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log);
    auto cfg = std::make_shared<config::FileSystemPluginConfig>();
    cfg->AgentPath.Data = "/filesystem";
    cmd = inspect::newCommand(cfg, logging::Get(), files_);
  }
  void TearDown() override { logging::Get()->SetWriter(std::make_shared<base::StringWriter>()); }

  static std::unique_ptr<http::Request> request(std::optional<std::string> header, std::string body,
                                                    std::string txid = "txn-1") {
    auto r = std::make_unique<http::Request>();
    r->Path = "/filesystem/command";
    if (!txid.empty()) r->Headers.SetKeyValue("X-Request-Id", txid);
    if (header) r->Headers.SetKeyValue("Quillmont-Plugin-Task-Input", *header);
    r->Body = std::make_shared<base::StringReader>(std::move(body));
    return r;
  }

  // Runs Handle and returns the body of the success reply.
  std::string handleOK(http::Request& req) {
    auto [resp, err] = cmd->Handle(req);
    EXPECT_EQ(err, nullptr) << base::ErrorText(err);
    if (!resp) return "<no response>";
    EXPECT_EQ(resp->Status, 200);
    std::string body;
    if (resp->Body) {
      EXPECT_EQ(base::ReadAll(*resp->Body, body), nullptr);
    }
    return body;
  }
  std::string handleOK(const std::string& pathsJSON) {
    auto req = request(std::nullopt, pathsJSON);
    return handleOK(*req);
  }

  // The captured lines without time, host and service: "<txid> <file>: <LEVEL> <message>"
  // with the line number replaced by "N".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Matched on the line's head only: the standard regex recurses once per
    // character, and a 4 KiB message would overflow a 1 MB Windows stack.
    static const std::regex head(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S+ FILESYSTEM-PLUGIN (.*?) (\S+):\d+: )");
    std::string all = log->str();
    std::size_t from = 0;
    while (from < all.size()) {
      std::size_t nl = all.find('\n', from);
      std::string line = all.substr(from, nl - from);
      from = nl == std::string::npos ? all.size() : nl + 1;
      const std::string start = line.substr(0, 512);
      std::smatch m;
      if (std::regex_search(start, m, head)) {
        out.push_back(m[1].str() + " " + m[2].str() + ":N: " + line.substr(static_cast<std::size_t>(m.length(0))));
      } else {
        out.push_back("unparsed: " + line);
      }
    }
    return out;
  }

  // The JSON of one existing entry with its three times replaced by "T".
  static std::string withoutTimes(std::string json) {
    static const std::regex t(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z")");
    return std::regex_replace(json, t, "T");
  }

  std::shared_ptr<os::FileSystem> files_;
  std::shared_ptr<base::StringWriter> log;
  std::shared_ptr<inspect::Command> cmd;
};

// The fixture over the in-memory file system, with the helpers the suites
// over it share.
class FakeCommandFixture : public CommandFixture {
 protected:
  FakeCommandFixture() : CommandFixture(std::make_shared<fake::FileSystem>()) {}
  fake::FileSystem& fakeFiles() { return static_cast<fake::FileSystem&>(*files_); }
  // A regular file holding content.
  fake::Node& file(const std::string& path, std::string content) {
    fake::Node& n = fakeFiles().File(path, static_cast<std::int64_t>(content.size()));
    n.content = std::move(content);
    return n;
  }
  // How often the fake saw a call ("open /fake/a", ...).
  long count(const std::string& call) {
    const auto& c = fakeFiles().calls;
    return std::count(c.begin(), c.end(), call);
  }
};

inline std::string jsonList(const std::vector<std::string>& paths) {
  std::string s = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) s += ',';
    s += '"';
    for (char c : paths[i]) {
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  return s + "]";
}

}  // namespace commandtest
