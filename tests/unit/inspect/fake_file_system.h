#pragma once
// An in-memory file system for the inspection's tests: each path answers
// what the test set, including outcomes that only one system produces (a
// sharing violation, an access-denied walk, a listing that fails half-way).
// A path it does not know does not exist. It records every call, so a test
// can tell what was examined and how often.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/file_system.h"

namespace fake {

struct Node {
  exception::Error statError;  // set: the status fails with it
  platform::FileStatus status;
  exception::Error walkError;  // set: the size walk fails with it
  std::int64_t total = 0;      // what the size walk finds
  platform::CountFailure countFailure = platform::CountFailure::None;
  exception::Error countError;
  std::int64_t files = 0, dirs = 0;
  std::vector<std::uint8_t> versionBlock;  // empty: no version resource
};

class FileSystem final : public platform::FileSystem {
 public:
  std::map<std::string, Node> nodes;
  std::vector<std::string> calls;  // "stat p", "walk p", "count p", "versions p"

  Node& File(const std::string& path, std::int64_t size) {
    Node& n = nodes[path];
    n.status.size = size;
    return n;
  }
  Node& Dir(const std::string& path, std::int64_t total, std::int64_t files, std::int64_t dirs) {
    Node& n = nodes[path];
    n.status.isDir = true;
    n.status.size = 4096;
    n.total = total;
    n.files = files;
    n.dirs = dirs;
    return n;
  }

  exception::Error Stat(const std::string& path, platform::FileStatus& out) override {
    calls.push_back("stat " + path);
    auto it = nodes.find(path);
    if (it == nodes.end()) return exception::NewError("stat " + path + ": No such file or directory");
    if (it->second.statError) return it->second.statError;
    out = it->second.status;
    return nullptr;
  }
  exception::Error DirSize(const std::string& path, std::int64_t& total) override {
    calls.push_back("walk " + path);
    const Node& n = nodes.at(path);
    total = n.total;
    return n.walkError;
  }
  platform::CountFailure CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs,
                                       exception::Error& err) override {
    calls.push_back("count " + path);
    const Node& n = nodes.at(path);
    if (n.countFailure != platform::CountFailure::None) {
      files = dirs = 0;
      err = n.countError;
      return n.countFailure;
    }
    files = n.files;
    dirs = n.dirs;
    return platform::CountFailure::None;
  }
  bool VersionBlock(const std::string& path, std::vector<std::uint8_t>& block) override {
    calls.push_back("versions " + path);
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.versionBlock.empty()) return false;
    block = it->second.versionBlock;
    return true;
  }
};

}  // namespace fake
