#include "internal/logging/logging.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <boost/container/small_vector.hpp>

#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"

namespace korvane::logging {
namespace {

// Held lines beyond this are written by the logging thread itself, so that an
// output that does not keep up holds up its writers, as without batching, rather
// than let memory grow.
constexpr std::size_t kMaxPending = 256 * 1024;

void writeStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

core::TimePoint systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Shared by every logger on the system clock, and never freed.
const Clock& systemClock() {
  static const Clock clock(systemNow);
  return clock;
}

void writeValue(core::JSONWriter& w, const FieldValueRef& value) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          w.String(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Int(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.Uint(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(v);
        } else {
          w.Bool(v);
        }
      },
      value);
}

FieldValueRef refTo(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> FieldValueRef {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return std::string_view(v);
        } else {
          return FieldValueRef(std::in_place_type<T>, v);
        }
      },
      value);
}

// Room for a line of usual length (a request's line).
constexpr std::size_t kLineReserve = 384;

}  // namespace

// The line of both field forms. The three standard keys sort among the fields; a
// field that would clash with one of them is kept under "fields.<name>" rather than
// lost. The keys are sorted by reference, values not copied: this runs for every
// request a server answers.
std::string FormatLineRefs(core::TimePoint time, Level level, std::string_view message,
                           std::span<const FieldRef> fields) {
  struct Item {
    std::string_view key;
    FieldValueRef value;
    bool renamed = false;
  };
  const std::string timestamp = core::FormatMillisLocal(time);
  // Reserved up front: the items refer to these strings.
  std::vector<std::string> renamed;
  // A request's line has nine items; kept off the heap up to a few more.
  boost::container::small_vector<Item, 16> items;
  items.reserve(fields.size() + 3);
  for (const auto& [key, value] : fields) {
    if (key == "level" || key == "message" || key == "timestamp") {
      if (renamed.capacity() == 0) {
        renamed.reserve(fields.size());
      }
      renamed.push_back("fields." + std::string(key));
      items.push_back({renamed.back(), value, true});
    } else {
      items.push_back({key, value});
    }
  }
  items.push_back({"level", LevelName(level)});
  items.push_back({"message", message});
  items.push_back({"timestamp", std::string_view(timestamp)});
  // Of two equal keys, a field named "fields.level" comes before a renamed "level"
  // and is the one kept; otherwise the first given. An insertion sort (stable), as
  // lines have a handful of fields: std::stable_sort would take a buffer from the
  // heap for every line.
  const auto before = [](const Item& a, const Item& b) {
    return a.key < b.key || (a.key == b.key && !a.renamed && b.renamed);
  };
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(items[j], items[j - 1]); --j) {
      std::swap(items[j], items[j - 1]);
    }
  }

  core::JSONWriter w;
  // Grown once for a line of usual length, rather than doubling up to it.
  w.Reserve(kLineReserve);
  w.BeginObject();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && items[i].key == items[i - 1].key) {
      continue;
    }
    w.Key(items[i].key);
    writeValue(w, items[i].value);
  }
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  return line;
}

Level ParseLevel(std::string_view name) {
  const std::string lower = core::ToLowerASCII(name);
  if (lower == "panic") return Level::Panic;
  if (lower == "fatal") return Level::Fatal;
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warn: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "info";
}

FieldValue ToFieldValue(std::string_view v) { return std::string(v); }
FieldValue ToFieldValue(const char* v) { return std::string(v); }
FieldValue ToFieldValue(const std::string& v) { return v; }
FieldValue ToFieldValue(const core::Error& v) { return v.Message(); }
FieldValue ToFieldValue(bool v) { return v; }
FieldValue ToFieldValue(double v) { return v; }

std::string FormatLine(core::TimePoint time, Level level, std::string_view message, const Fields& fields) {
  std::vector<FieldRef> refs;
  refs.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    refs.push_back({key, refTo(value)});
  }
  return FormatLineRefs(time, level, message, refs);
}

Entry& Entry::WithField(std::string key, FieldValue value) & {
  fields_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

Entry&& Entry::WithField(std::string key, FieldValue value) && {
  fields_.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

Entry&& Entry::WithFields(const Fields& fields) && {
  for (const auto& [key, value] : fields) {
    fields_.insert_or_assign(key, value);
  }
  return std::move(*this);
}

void Entry::Log(Level level, std::string_view message) const { logger_->Write(level, message, fields_); }

void Entry::Fatal(std::string_view message) const {
  logger_->Write(Level::Fatal, message, fields_);
  std::exit(1);
}

Logger::Logger(Level level) : level_(level), clock_(&systemClock()), output_(writeStdout) {}

Logger::~Logger() {
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
  Flush();
}

void Logger::SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }

void Logger::SetOutput(Output output) {
  std::lock_guard write(write_mu_);
  std::lock_guard lock(mu_);
  // Lines held back go where they were written for.
  if (!pending_.empty()) {
    output_(pending_);
    pending_.clear();
  }
  output_ = output ? std::move(output) : Output(writeStdout);
}

Output Logger::GetOutput() const {
  std::lock_guard lock(mu_);
  return output_;
}

void Logger::SetClock(Clock clock) {
  if (!clock) {
    clock_.store(&systemClock(), std::memory_order_release);
    return;
  }
  auto installed = std::make_unique<const Clock>(std::move(clock));
  std::lock_guard lock(mu_);
  clock_.store(installed.get(), std::memory_order_release);
  clocks_.push_back(std::move(installed));
}

bool Logger::Enabled(Level level) const { return level <= level_.load(std::memory_order_relaxed); }

void Logger::Write(Level level, std::string_view message, const Fields& fields) {
  if (!Enabled(level)) {
    return;
  }
  writeLine(level, FormatLine((*clock_.load(std::memory_order_acquire))(), level, message, fields));
}

void Logger::WriteRefs(Level level, std::string_view message, std::span<const FieldRef> fields) {
  if (!Enabled(level)) {
    return;
  }
  writeLine(level, FormatLineRefs((*clock_.load(std::memory_order_acquire))(), level, message, fields));
}

void Logger::writeLine(Level level, const std::string& line) {
  {
    std::unique_lock lock(mu_);
    if (batch_delay_.count() == 0 && pending_.empty()) {
      output_(line);
      return;
    }
    const bool first = pending_.empty();
    pending_ += line;
    if (level > Level::Warn && pending_.size() < kMaxPending) {
      lock.unlock();
      if (first) {
        pending_cv_.notify_one();  // a new batch: its delay starts now
      }
      return;
    }
  }
  writePending();
}

void Logger::SetBatchDelay(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mu_);
    batch_delay_ = delay;
    if (delay.count() > 0 && !flusher_.joinable()) {
      flusher_ = std::jthread([this](std::stop_token stop) { flushLoop(stop); });
    }
  }
  if (delay.count() == 0) {
    Flush();
  }
}

void Logger::Flush() { writePending(); }

void Logger::writePending() {
  std::lock_guard write(write_mu_);
  std::string batch;
  Output output;
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) {
      return;
    }
    batch.swap(pending_);
    output = output_;
  }
  output(batch);
}

void Logger::WriteHeldForSignal(int fd) noexcept {
  // A writer keeps the lock only while it appends a line: give it a moment. The
  // lock is never waited for, so a handler on the thread that holds it returns.
  constexpr int kTries = 1000;
  int tries = 0;
  while (!mu_.try_lock()) {
    if (++tries == kTries) {
      return;
    }
    sched_yield();
  }
  const char* data = pending_.data();
  std::size_t left = pending_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  pending_.clear();
  mu_.unlock();
}

namespace {

// The logger whose held lines a fatal signal writes; set once at start-up.
std::atomic<Logger*> crash_logger{nullptr};

void writeHeldOnFatalSignal(int sig) {
  const int saved_errno = errno;
  if (Logger* logger = crash_logger.load()) {
    logger->WriteHeldForSignal(STDOUT_FILENO);
  }
  errno = saved_errno;
  // The handler was reset to the default on entry (SA_RESETHAND): the signal,
  // blocked while this runs, takes its default action as the handler returns. A
  // fault also recurs when the faulting instruction runs again.
  ::raise(sig);
}

}  // namespace

void WriteHeldLinesOnFatalSignals(Logger& logger) {
  crash_logger.store(&logger);
  struct sigaction action {};
  action.sa_handler = writeHeldOnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGABRT, SIGSEGV}) {
    ::sigaction(sig, &action, nullptr);
  }
}

void Logger::flushLoop(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (!pending_cv_.wait(lock, stop, [this] { return !pending_.empty(); })) {
        return;  // stopping: the destructor writes what is left
      }
      // Lines that come meanwhile join this batch.
      pending_cv_.wait_for(lock, stop, batch_delay_, [] { return false; });
      if (stop.stop_requested()) {
        return;
      }
    }
    try {
      writePending();
    } catch (...) {
      // An output that throws loses its batch; there is nowhere to report it.
    }
  }
}

Logger& Get() {
  // Constructed on first use at info; Init reconfigures the same object so that
  // references handed out earlier stay valid.
  static Logger logger(Level::Info);
  return logger;
}

void Init(std::string_view level_name) {
  Logger& logger = Get();
  logger.SetBatchDelay(std::chrono::milliseconds(0));
  logger.SetOutput(nullptr);
  logger.SetClock(nullptr);
  logger.SetLevel(ParseLevel(level_name));
}

Entry WithFields(const Fields& fields) { return Entry(Get()).WithFields(fields); }
void Debug(std::string_view message) { Get().Write(Level::Debug, message, {}); }
void Info(std::string_view message) { Get().Write(Level::Info, message, {}); }
void Warn(std::string_view message) { Get().Write(Level::Warn, message, {}); }
void Error(std::string_view message) { Get().Write(Level::Error, message, {}); }

}  // namespace korvane::logging
