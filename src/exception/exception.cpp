#include <string>

#include "exception/exception_impl.h"
#include "os/stack.h"

// No inlining and no tail calls along New -> newException -> callers: each
// of them must keep its own frame, or the fixed skip count in callers()
// would drop (or keep) the wrong frames. The empty asm after a call keeps
// that call from becoming a jump in optimised builds of both compilers.
#define FSA_NOINLINE __attribute__((noinline))
#define FSA_NO_TAIL_CALL() asm volatile("" ::: "memory")

namespace exception {
namespace {

void appendData(std::string& out, const DataMap& data) {
  out += "map[";
  bool first = true;
  for (const auto& [k, v] : data) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += v;
  }
  out += ']';
}

}  // namespace

FSA_NOINLINE stack callers() {
  stack s;
  // Skip callers, newException and New: the first address lies in New's caller.
  s.size = os::CaptureStack(s.pcs.data(), stack::kMaxDepth, 3);
  FSA_NO_TAIL_CALL();
  return s;
}

FSA_NOINLINE std::shared_ptr<const Exception> newException(std::string errorCode, base::Error inner,
                                                           std::optional<DataMap> data) {
  stack s = callers();
  FSA_NO_TAIL_CALL();
  return std::make_shared<exceptionImpl>(std::move(errorCode), std::move(inner), s, std::move(data));
}

FSA_NOINLINE std::shared_ptr<const Exception> New(std::string errorCode, Error inner) {
  auto e = newException(std::move(errorCode), std::move(inner), std::nullopt);
  FSA_NO_TAIL_CALL();
  return e;
}

void appendFrame(std::string& out, void* pc) {
  os::Frame f = os::ResolveFrame(pc);
  out += "\t\t";
  out += f.function;
  out += "\n\t";
  out += f.file;
  out += ':';
  out += std::to_string(f.line);
  out += '\n';
}

void exceptionImpl::Format(std::string& out, std::string_view verb) const {
  if (verb == "s") {
    out += errorCode_;
    out += '\n';
    return;
  }
  const bool detailed = verb == "+v";
  if (!detailed && verb != "v") return;
  out += errorCode_;
  out += '\n';
  if (data_ && !data_->empty()) {
    out += "\tdata-";
    appendData(out, *data_);
    out += '\n';
  }
  std::size_t frames = detailed ? callers_.size : std::min<std::size_t>(callers_.size, 1);
  for (std::size_t i = 0; i < frames; ++i) appendFrame(out, callers_.pcs[i]);
  if (inner_) {
    inner_->Format(out, verb);
    out += '\n';
  }
}

}  // namespace exception
