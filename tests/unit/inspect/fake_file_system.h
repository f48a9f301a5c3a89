#pragma once
// An in-memory file system for the inspection's tests: each path answers
// what the test set, including outcomes that only one system produces (a
// sharing violation, an access-denied walk, a listing that fails half-way).
// A path it does not know does not exist. It records every call, so a test
// can tell what was examined and how often.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "os/file_system.h"
#include "os/path.h"
#include "os/path_failure.h"

namespace fake {

struct Node {
  base::Error statError;  // set: the status fails with it
  os::FileStatus status;
  base::Error walkError;  // set: the size walk fails with it
  std::int64_t total = 0;      // what the size walk finds
  // Going on past what it cannot read, the walk also finds unreadableBytes
  // (beyond the failure that stops the other walk) and counts unreadable.
  std::int64_t unreadableBytes = 0;
  std::int64_t unreadable = 0;
  os::CountFailure countFailure = os::CountFailure::None;
  base::Error countError;  // the cause of a count failure
  std::int64_t files = 0, dirs = 0;
  std::vector<std::uint8_t> versionBlock;  // empty: no version resource
  // Content, for OpenContent.
  std::string content;
  base::Error openError;   // set: the open fails with it
  base::Error readError;   // set: a read fails with it once readErrorAt bytes are read
  std::size_t readErrorAt = 0;
  std::int64_t grownBy = 0;     // the size the handle shows once the content is read grows by this
  bool touchedWhileRead = false;  // the modification time moves once the content is read
  std::uint64_t fileId = 0;     // identity on the fake volume; 0: one of its own
  std::uint64_t fileIdHigh = 0;  // the upper half of a 128-bit identity
  os::TimePoint changedTime;     // the last change of content or metadata (ctime)
  // As a folder's entry: a link (or junction) to what status describes, a
  // mount point, a folder whose content is remote; none is entered.
  bool link = false;
  bool mountPoint = false;
  bool remote = false;
  base::Error listError;             // set: listing this folder fails with it
  base::Error lookError;             // set: looking names up in it fails with it (listing it does not)
  base::Error examineError;          // set: listed in its folder as an entry that could not be examined
  std::vector<std::string> ghosts;   // names listed here whose entries are gone
};

class FileSystem final : public os::FileSystem {
 public:
  std::map<std::string, Node> nodes;
  std::vector<std::string> calls;  // "stat p", "walk p", "count p", "versions p", "open p", "read p", "close p",
                                   // "list p" ("list below p" below a search's start), "profiles"
  std::vector<os::UserProfile> profiles;  // what UserProfiles answers
  // How long a listing takes, as on a disk: threads listing ahead of a
  // search then have time to.
  std::chrono::microseconds listTime{0};
  base::Error profilesError;
  // Called after each status is taken, with the path, before Stat returns:
  // changes the tree between two steps of a request. It may wait for a
  // call (WaitFor) and change nodes through Change.
  std::function<void(const std::string& path)> afterStat;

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

  base::Result<os::FileStatus> Stat(const std::string& path) override {
    record("stat " + path);
    auto it = nodes.find(path);
    if (it == nodes.end()) {
      return base::NewKindError(os::PathFailure::NotFound, "stat " + path + ": No such file or directory");
    }
    if (it->second.statError) return it->second.statError;
    os::FileStatus out;
    {
      std::lock_guard<std::mutex> lk(nodesMu_);
      out = it->second.status;
      out.identified = true;
      out.volume = 1;
      out.idLow = idOf(it);
      out.idHigh = it->second.fileIdHigh;
    }
    if (afterStat) afterStat(path);
    return out;
  }
  // Changes nodes while handles may be opened on other threads.
  void Change(const std::function<void(std::map<std::string, Node>&)>& change) {
    std::lock_guard<std::mutex> lk(nodesMu_);
    change(nodes);
  }
  // Waits (5 s at most) until call has been made; false if it was not.
  bool WaitFor(const std::string& call) {
    std::unique_lock<std::mutex> lk(mu_);
    return called_.wait_for(lk, std::chrono::seconds(5),
                            [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
  }
  base::Result<os::TreeSize> DirSize(const std::string& path, os::WalkMode mode) override {
    record(mode == os::WalkMode::GoOn ? "walk on " + path : "walk " + path);
    const Node& n = nodes.at(path);
    if (mode == os::WalkMode::GoOn) return {os::TreeSize{n.total + n.unreadableBytes, n.unreadable}, n.walkError};
    return {os::TreeSize{n.total, 0}, n.walkError};
  }
  base::Result<os::ChildCounts> CountChildren(const std::string& path) override {
    record("count " + path);
    const Node& n = nodes.at(path);
    if (n.countFailure != os::CountFailure::None) return os::CountError(n.countFailure, n.countError);
    return os::ChildCounts{n.files, n.dirs};
  }
  base::Result<std::vector<std::uint8_t>> VersionBlock(const std::string& path) override {
    record("versions " + path);
    auto it = nodes.find(path);
    if (it == nodes.end()) return std::vector<std::uint8_t>();
    return it->second.versionBlock;
  }

  // The nodes directly below path ('/'-separated, or '\\' where the path
  // has one), in reverse name order
  // (a listing's order is the system's, not sorted), ghosts among them.
  base::Result<std::vector<os::ListedEntry>> ListDir(const std::string& path, bool below) override {
    record(below ? "list below " + path : "list " + path);
    return listed(path);
  }
  base::Result<std::vector<os::ListedEntry>> listed(const std::string& path) {
    if (listTime.count() > 0) std::this_thread::sleep_for(listTime);
    auto it = nodes.find(path);
    if (it == nodes.end()) {
      return base::NewKindError(os::PathFailure::NotFound, "open " + path + ": No such file or directory");
    }
    if (it->second.listError) return it->second.listError;
    if (!it->second.status.isDir) return base::NewKindError(os::PathFailure::NotFound, "open " + path + ": Not a directory");
    std::vector<os::ListedEntry> out;
    const char sep = path.find('\\') != std::string::npos ? '\\' : '/';
    const std::string prefix = path.back() == sep ? path : path + sep;
    for (auto n = nodes.lower_bound(prefix); n != nodes.end() && n->first.compare(0, prefix.size(), prefix) == 0;
         ++n) {
      std::string_view name = std::string_view(n->first).substr(prefix.size());
      if (name.empty() || name.find(sep) != std::string_view::npos) continue;
      os::ListedEntry e;
      e.name = std::string(name);
      e.isDir = n->second.status.isDir && !n->second.link;
      e.enterable = e.isDir && !n->second.mountPoint && !n->second.remote && !n->second.examineError;
      e.unexamined = n->second.examineError;
      out.push_back(std::move(e));
    }
    for (const std::string& g : it->second.ghosts) out.push_back(os::ListedEntry{g, false, false});
    std::reverse(out.begin(), out.end());
    return out;
  }
  // The nodes named below path, as ListDir gives them (a ghost is not
  // there); names compared as the build's system compares them.
  base::Result<std::vector<os::ListedEntry>> LookUpNames(const std::string& path, const std::vector<std::string>& names,
                                                         bool below) override {
    std::string call = below ? "look below " + path + ":" : "look " + path + ":";
    for (const std::string& n : names) call += " " + n;
    record(std::move(call));
    auto [all, err] = listed(path);
    if (err) return err;
    if (nodes.find(path)->second.lookError) return nodes.find(path)->second.lookError;
    const std::vector<std::string>& ghosts = nodes.find(path)->second.ghosts;
    auto sameName = [](const std::string& a, const std::string& b) {
      if (!os::kWindowsPaths) return a == b;
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
             });
    };
    std::vector<os::ListedEntry> out;
    for (const std::string& n : names) {
      for (const os::ListedEntry& e : all) {
        const bool ghost = std::find(ghosts.begin(), ghosts.end(), e.name) != ghosts.end();
        if (!ghost && sameName(e.name, n) &&
            std::none_of(out.begin(), out.end(), [&](const os::ListedEntry& o) { return o.name == e.name; })) {
          out.push_back(e);
        }
      }
    }
    return out;
  }
  base::Result<std::vector<os::UserProfile>> UserProfiles() override {
    record("profiles");
    return {profiles, profilesError};
  }

  base::Result<std::unique_ptr<os::FileContent>> OpenContent(const std::string& path) override {
    record("open " + path);
    std::lock_guard<std::mutex> lk(nodesMu_);
    auto it = nodes.find(path);
    if (it == nodes.end()) {
      return {nullptr, os::ContentError(os::ContentFailure::Gone, "open " + path + ": not found")};
    }
    if (it->second.openError) return {nullptr, it->second.openError};
    // The handle keeps the file it opened, as a file replaced or removed
    // after its open is still read through its handle.
    return std::unique_ptr<os::FileContent>(std::make_unique<content>(*this, path, it->second, idOf(it)));
  }

  // Content is read on other threads while the next paths are examined:
  // the call log is locked.
  void record(std::string call) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      calls.push_back(std::move(call));
    }
    called_.notify_all();
  }

 private:
  std::uint64_t idOf(std::map<std::string, Node>::const_iterator it) const {
    return it->second.fileId != 0 ? it->second.fileId
                                  : 1000 + static_cast<std::uint64_t>(std::distance(nodes.cbegin(), it));
  }

  class content final : public os::FileContent {
   public:
    content(FileSystem& owner, std::string path, const Node& node, std::uint64_t id)
        : owner_(owner), path_(std::move(path)), node_(node), id_(id) {}
    ~content() override { owner_.record("close " + path_); }
    base::Result<os::ContentState> State() override {
      os::ContentState s;
      s.known = true;
      s.volume = 1;
      s.idLow = id_;
      s.idHigh = node_.fileIdHigh;
      s.regular = true;
      s.size = static_cast<std::int64_t>(node_.content.size());
      s.modified = node_.status.modified;
      s.created = node_.status.created;
      s.changed = node_.changedTime;
      s.attributes = node_.status.attributes;
      if (pos_ == node_.content.size() && readOnce_) {
        s.size += node_.grownBy;
        if (node_.touchedWhileRead) {
          s.modified.sec += 1;
          s.changed.sec += 1;
        }
      }
      return s;
    }
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
      if (!readOnce_) owner_.record("read " + path_);
      readOnce_ = true;
      if (node_.readError && pos_ >= node_.readErrorAt) return {0, node_.readError};
      std::size_t end = node_.content.size();
      if (node_.readError) end = std::min(end, node_.readErrorAt);
      std::size_t n = std::min(buf.size(), end - pos_);
      if (n == 0 && node_.readError) return {0, node_.readError};
      std::memcpy(buf.data(), node_.content.data() + pos_, n);
      pos_ += n;
      return n;
    }

   private:
    FileSystem& owner_;
    std::string path_;
    const Node node_;
    std::uint64_t id_;
    std::size_t pos_ = 0;
    bool readOnce_ = false;
  };

  std::mutex mu_;  // calls
  std::condition_variable called_;
  std::mutex nodesMu_;  // nodes, between Change and the opens
};

}  // namespace fake
