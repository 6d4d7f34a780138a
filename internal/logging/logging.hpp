#pragma once
// The process-wide structured logger: one JSON object per line on standard output,
// keys in alphabetical order ("level", "message", "timestamp" and the fields),
// timestamps in local time with milliseconds and the zone offset.
//
// Any thread may log at any time; lines never interleave. Init() belongs to start-up.
// Logging never fails towards its caller.
//
// A server that logs every request may batch: lines at info and below then wait a
// few milliseconds and go out together, in one write that wakes the reader once,
// instead of a system call and a wake-up per line. A line at warning or above goes
// out at once, with every line before it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::logging {

// Most severe first; a logger passes entries at its level and above.
enum class Level { Panic, Fatal, Error, Warn, Info, Debug, Trace };

// "warn" and "warning" name Warn; matching ignores case; anything else is Info.
Level ParseLevel(std::string_view name);
// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);

// A field's value: written as a JSON string, number or boolean. An error is written
// as its message text.
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
FieldValue ToFieldValue(std::string_view v);
FieldValue ToFieldValue(const char* v);
FieldValue ToFieldValue(const std::string& v);
FieldValue ToFieldValue(const core::Error& v);
FieldValue ToFieldValue(bool v);
FieldValue ToFieldValue(double v);
template <typename T>
requires std::is_integral_v<T> FieldValue ToFieldValue(T v) {
  if constexpr (std::is_signed_v<T>) {
    return static_cast<std::int64_t>(v);
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

using Fields = std::map<std::string, FieldValue>;

// A field that only refers to its key and text, for a caller that logs on every
// request and wants neither a map nor copies. Written as the same field of Fields
// would be.
using FieldValueRef = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;
struct FieldRef {
  std::string_view key;
  FieldValueRef value;
};

// Where lines go and what time it is; replaceable for tests and for the sync tool's
// full-screen view, which silences output while the screen is shown. An output is
// given one whole line at a time, or several at once while batching.
using Output = std::function<void(std::string_view lines)>;
using Clock = std::function<core::TimePoint()>;

class Logger;

// One entry under construction: fields, then a level and a message.
class Entry {
 public:
  explicit Entry(Logger& logger) : logger_(&logger) {}

  Entry& WithField(std::string key, FieldValue value) &;
  Entry&& WithField(std::string key, FieldValue value) &&;
  template <typename T>
  Entry&& WithField(std::string key, const T& value) && {
    return std::move(*this).WithField(std::move(key), ToFieldValue(value));
  }
  Entry&& WithFields(const Fields& fields) &&;
  Entry&& WithError(const core::Error& err) && { return std::move(*this).WithField("error", ToFieldValue(err)); }

  void Log(Level level, std::string_view message) const;
  void Debug(std::string_view message) const { Log(Level::Debug, message); }
  void Info(std::string_view message) const { Log(Level::Info, message); }
  void Warn(std::string_view message) const { Log(Level::Warn, message); }
  void Error(std::string_view message) const { Log(Level::Error, message); }
  // Logs, then ends the process with exit status 1.
  [[noreturn]] void Fatal(std::string_view message) const;

  template <typename... Args>
  void Infof(fmt::format_string<Args...> f, Args&&... a) const {
    Info(fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> f, Args&&... a) const {
    Warn(fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> f, Args&&... a) const {
    Error(fmt::format(f, std::forward<Args>(a)...));
  }

 private:
  Logger* logger_;
  Fields fields_;
};

class Logger {
 public:
  // Writes to standard output at the given minimum level.
  explicit Logger(Level level);
  // Writes what batching still holds.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level);
  void SetOutput(Output output);
  // The current output, so that a caller that replaces it for a while can put it back.
  Output GetOutput() const;
  void SetClock(Clock clock);

  bool Enabled(Level level) const;
  // Formats and writes one line (if the level passes).
  void Write(Level level, std::string_view message, const Fields& fields);
  // The same for fields given by reference, in any order: the line of the map of
  // the same fields (of two given with one key, the first is kept).
  void WriteRefs(Level level, std::string_view message, std::span<const FieldRef> fields);

  // Lines at info and below are held for up to `delay` and handed to the output
  // together; zero (the default) writes each line as it comes. A process that ends
  // other than by returning from main or std::exit calls Flush first.
  void SetBatchDelay(std::chrono::milliseconds delay);
  // Writes the lines held back, now.
  void Flush();
  // For the handler of a fatal signal: writes the lines held back to `fd` with
  // write(2), without waiting for a lock another thread may keep (the thread that
  // crashed may hold it itself). Best effort: lines the logging thread has taken
  // out but not yet written, or held while a writer keeps the lock, are lost.
  void WriteHeldForSignal(int fd) noexcept;

  Entry WithField(std::string key, FieldValue value) {
    return Entry(*this).WithField(std::move(key), std::move(value));
  }

 private:
  // Read by every entry without a lock.
  std::atomic<Level> level_;
  // The current clock, read without a lock: a line is stamped and formatted before
  // the lock is taken, so that writers only queue for the write itself. A clock once
  // installed is never freed (it is replaced only at start-up and in tests), so a
  // writer that loaded it just before a replacement can still call it.
  std::atomic<const Clock*> clock_;
  // Hands a formatted line to the output, or holds it while batching.
  void writeLine(Level level, const std::string& line);
  // Hands what is pending to the output.
  void writePending();
  void flushLoop(std::stop_token stop);

  // Taken before mu_ by whoever hands a batch to the output, so that batches go
  // out in order and none reaches an output already replaced.
  std::mutex write_mu_;
  // mu_ guards output_, clocks_ (the clocks set by SetClock), pending_ and
  // batch_delay_, and serialises unbatched writes.
  mutable std::mutex mu_;
  Output output_;
  std::vector<std::unique_ptr<const Clock>> clocks_;
  // Lines held back while batching, in order.
  std::string pending_;
  std::chrono::milliseconds batch_delay_{0};
  std::condition_variable_any pending_cv_;
  // Writes each batch once its delay has passed; started by the first
  // SetBatchDelay.
  std::jthread flusher_;
};

// The line a logger writes for an entry, line feed included.
std::string FormatLine(core::TimePoint time, Level level, std::string_view message, const Fields& fields);
std::string FormatLineRefs(core::TimePoint time, Level level, std::string_view message,
                           std::span<const FieldRef> fields);

// On SIGABRT and SIGSEGV, writes the lines `logger` holds back to standard output
// (Logger::WriteHeldForSignal) before the signal's default action ends the process
// with it. For a process whose logger batches and writes to standard output; call
// once at start-up. `logger` must live as long as the process (the process logger
// does). A stack overflow's SIGSEGV finds no stack to run on and ends as before.
void WriteHeldLinesOnFatalSignals(Logger& logger);

// Sets up a new process logger at the named level in place of any earlier one.
void Init(std::string_view level_name);
// The process logger; the first call without Init sets one up at info.
Logger& Get();

template <typename T>
Entry WithField(std::string key, const T& value) {
  return Get().WithField(std::move(key), ToFieldValue(value));
}
Entry WithFields(const Fields& fields);
void Debug(std::string_view message);
void Info(std::string_view message);
void Warn(std::string_view message);
void Error(std::string_view message);

}  // namespace korvane::logging
