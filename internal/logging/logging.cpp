#include "internal/logging/logging.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"

namespace korvane::logging {
namespace {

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

void writeValue(core::JSONWriter& w, const FieldValue& value) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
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

}  // namespace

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
  // The three standard keys sort among the fields; a field that would clash with one
  // of them is kept under "fields.<name>" rather than lost.
  std::map<std::string, FieldValue> all;
  for (const auto& [key, value] : fields) {
    if (key == "level" || key == "message" || key == "timestamp") {
      all.emplace("fields." + key, value);
    } else {
      all.emplace(key, value);
    }
  }
  all.insert_or_assign("level", std::string(LevelName(level)));
  all.insert_or_assign("message", std::string(message));
  all.insert_or_assign("timestamp", core::FormatMillisLocal(time));

  core::JSONWriter w;
  w.BeginObject();
  for (const auto& [key, value] : all) {
    w.Key(key);
    writeValue(w, value);
  }
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  return line;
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

Level Logger::GetLevel() const { return level_.load(std::memory_order_relaxed); }

void Logger::SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }

void Logger::SetOutput(Output output) {
  std::lock_guard lock(mu_);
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
  const std::string line = FormatLine((*clock_.load(std::memory_order_acquire))(), level, message, fields);
  std::lock_guard lock(mu_);
  output_(line);
}

Logger& Get() {
  // Constructed on first use at info; Init reconfigures the same object so that
  // references handed out earlier stay valid.
  static Logger logger(Level::Info);
  return logger;
}

void Init(std::string_view level_name) {
  Logger& logger = Get();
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
