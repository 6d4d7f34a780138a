/*
 * Checks the JSON log lines and the logger that writes them. The formatting tests call the format
 * functions with a fixed time and compare whole lines, so key order, escaping and the time zone
 * are all covered. The writing tests replace the logger's output, and where needed its clock, with
 * functions that record what arrives, some on the process-wide logger and some on a local one.
 * Tests that use the process-wide logger share its state, so what one sets must not be relied on
 * by another. The last two run in a child process, because the code under test ends it.
 */
#include "internal/logging/logging.hpp"

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::logging {
namespace {

using namespace std::chrono;

// A moment on 1 March 2025 in UTC: at(9, 5, 3, 7) is 09:05:03.007. The date lies before the change
// to summer time, which the Stockholm case depends on.
core::TimePoint at(int h, int m, int s, int ms) {
  return sys_days{year{2025} / 3 / 1} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

// Lines are stamped in the local zone, so the "Z" in the expected texts only holds while the
// process runs in UTC.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; setting the variable alone need not change the zone it
    // already uses.
    tzset();
  }
  void TearDown() override {
    // Set again after each test because the zone test changes TZ on its way and may leave early.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Keys come out sorted, with the logger's own level, message and timestamp among the caller's
// fields. The cases also cover an error with its wrapped text, the largest unsigned 64-bit number,
// a whole double written without decimals, and the escaping of <, > and &. A caller's field named
// "level" moves to "fields.level"; if that name is taken too, the field given under it wins and
// the moved value is lost.
TEST_F(LoggingTest, LineFormatByFieldTypeAndLevel) {
  struct Case {
    Level level;
    Fields fields;
    std::string message;
    std::string want;
  } cases[] = {
      {Level::Info, {}, "started", R"({"level":"info","message":"started","timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Warn,
       {{"backend", ToFieldValue("cesar2")}},
       "slow",
       R"({"backend":"cesar2","level":"warning","message":"slow","timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Error,
       {{"error", ToFieldValue(core::Wrap(core::Error("refused"), "dial"))}},
       "down",
       R"({"error":"dial: refused","level":"error","message":"down","timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Debug,
       {{"org_id", ToFieldValue(42)},
        {"ratio", ToFieldValue(0.5)},
        {"whole", ToFieldValue(15.0)},
        {"ok", ToFieldValue(true)},
        {"big", ToFieldValue(std::uint64_t{18446744073709551615ull})}},
       "numbers",
       R"({"big":18446744073709551615,"level":"debug","message":"numbers","ok":true,"org_id":42,)"
       R"("ratio":0.5,"timestamp":"2025-03-01T09:05:03.000Z","whole":15})"},
      {Level::Fatal, {}, "bye", R"({"level":"fatal","message":"bye","timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Info,
       {{"a", ToFieldValue("<b>&</b>")}},
       "x<y",
       R"({"a":"\u003cb\u003e\u0026\u003c/b\u003e","level":"info","message":"x\u003cy",)"
       R"("timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Info,
       {{"level", ToFieldValue("mine")}},
       "clash",
       R"({"fields.level":"mine","level":"info","message":"clash","timestamp":"2025-03-01T09:05:03.000Z"})"},
      {Level::Info,
       {{"level", ToFieldValue("mine")}, {"fields.level", ToFieldValue("named so")}},
       "double clash",
       R"({"fields.level":"named so","level":"info","message":"double clash","timestamp":"2025-03-01T09:05:03.000Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatLine(at(9, 5, 3, 0), c.level, c.message, c.fields), c.want + "\n");
  }
}

// Fields given by reference make the very line the map of the same fields makes,
// whatever order they come in.
TEST_F(LoggingTest, FieldsByReferenceFormatAsTheMap) {
  // The map and the references must list the same fields. The references are partly in another
  // order, to show that the formatter does the sorting itself.
  struct Case {
    std::string name;
    Fields map;
    std::vector<FieldRef> refs;
  } cases[] = {
      {"none", {}, {}},
      {"request line",
       {{"method", ToFieldValue("GET")},
        {"path", ToFieldValue("/a<b>")},
        {"status", ToFieldValue(200)},
        {"duration", ToFieldValue(3)},
        {"ip", ToFieldValue("10.0.0.1:5555")},
        {"request_id", ToFieldValue("id \"1\"")}},
       {{"method", std::string_view("GET")},
        {"path", std::string_view("/a<b>")},
        {"status", std::int64_t{200}},
        {"duration", std::int64_t{3}},
        {"ip", std::string_view("10.0.0.1:5555")},
        {"request_id", std::string_view("id \"1\"")}}},
      {"every type",
       {{"u", ToFieldValue(std::uint64_t{7})}, {"d", ToFieldValue(0.25)}, {"b", ToFieldValue(false)}},
       {{"b", false}, {"u", std::uint64_t{7}}, {"d", 0.25}}},
      {"clashes",
       {{"level", ToFieldValue("mine")},
        {"fields.level", ToFieldValue("named so")},
        {"timestamp", ToFieldValue(1)},
        {"message", ToFieldValue("m")}},
       {{"timestamp", std::int64_t{1}},
        {"level", std::string_view("mine")},
        {"message", std::string_view("m")},
        {"fields.level", std::string_view("named so")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The map version gives the expected text, so the two ways of formatting cannot drift apart;
    // its own output is fixed by the test above.
    EXPECT_EQ(FormatLineRefs(at(9, 5, 3, 7), Level::Info, "HTTP request", c.refs),
              FormatLine(at(9, 5, 3, 7), Level::Info, "HTTP request", c.map));
  }
  // A map cannot hold the same key twice, so this case needs its text written out. The first value
  // wins: "a" is 1, not 2.
  const FieldRef twice[] = {{"a", std::int64_t{1}}, {"a", std::int64_t{2}}};
  EXPECT_EQ(FormatLineRefs(at(9, 5, 3, 7), Level::Warn, "m", twice),
            R"({"a":1,"level":"warning","message":"m","timestamp":"2025-03-01T09:05:03.007Z"})"
            "\n");
}

TEST_F(LoggingTest, TimestampInLocalZoneWithOffset) {
  setenv("TZ", "Etc/GMT-2", 1);  // two hours ahead of UTC
  tzset();
  // The moment 07:05:03 in UTC is shown as 09:05:03 with the offset +02:00. The zone name has its
  // sign the other way round, as POSIX zones do.
  const auto line = FormatLine(at(7, 5, 3, 0), Level::Info, "m", {});
  EXPECT_NE(line.find(R"("timestamp":"2025-03-01T09:05:03.000+02:00")"), std::string::npos) << line;
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  // In early March Stockholm is one hour ahead, so 13:05:09.120 becomes 14:05:09.120. The 120
  // milliseconds keep their trailing zero.
  const auto ms = FormatLine(at(13, 5, 9, 120), Level::Info, "m", {});
  EXPECT_NE(ms.find(R"("timestamp":"2025-03-01T14:05:09.120+01:00")"), std::string::npos) << ms;
}

TEST_F(LoggingTest, LevelNames) {
  struct Case {
    const char* name;
    Level want;
  } cases[] = {
      {"WARNING", Level::Warn}, {"warn", Level::Warn},   {"Debug", Level::Debug}, {"error", Level::Error},
      {"fatal", Level::Fatal},  {"panic", Level::Panic}, {"trace", Level::Trace}, {"info", Level::Info},
      {"verbose", Level::Info}, {"", Level::Info},
  };
  // Upper and lower case do not matter, and both "warn" and "warning" are accepted. An unknown or
  // empty name falls back to info instead of failing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLevel(c.name), c.want);
  }
}

TEST_F(LoggingTest, ProcessLoggerFiltersByLevelAndKeepsLinesWhole) {
  // Sets the process-wide logger to the warning level, so the info line below must never reach the
  // output.
  Init("warning");
  std::vector<std::string> lines;
  std::mutex mu;
  // The lines come from four threads as well as this one, so the vector has a lock of its own.
  Get().SetOutput([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Get().SetClock([] { return at(9, 5, 3, 0); });

  Info("dropped");
  Warn("kept");
  // Fields add up along the chain. They are given as org_id and then error, but the line shows
  // them sorted.
  WithField("org_id", 7).WithField("error", core::Error("boom")).Error("failed");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) WithField("i", i).Warn("concurrent");
    });
  }
  // Every writer must be done before the vector is read without its lock.
  for (auto& t : threads) t.join();

  // Two lines from this thread and 4 × 100 from the others; the dropped info line would make it
  // 403. It is an ASSERT because the next checks index into the vector.
  ASSERT_EQ(lines.size(), 2u + 400u);
  EXPECT_EQ(lines[0], R"({"level":"warning","message":"kept","timestamp":"2025-03-01T09:05:03.000Z"})"
                      "\n");
  EXPECT_EQ(lines[1],
            R"({"error":"boom","level":"error","message":"failed","org_id":7,"timestamp":"2025-03-01T09:05:03.000Z"})"
            "\n");
  // Lines mixed together by two threads would begin or end in the wrong place, so checking both
  // ends of each shows that they arrive whole.
  for (const auto& l : lines) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '\n');
  }
  // The level belongs to the whole process, so it goes back to info for the tests that follow.
  Init("info");
}

// A line is stamped and formatted before the logger's lock is taken: a second
// writer reads the clock while the first is still inside the output. Were the line
// formatted under the lock, the second writer could not reach the clock until the
// first output returned, and the first output would wait in vain.
TEST_F(LoggingTest, ASecondLineIsStampedWhileTheFirstIsBeingWritten) {
  Logger logger(Level::Info);
  std::mutex mu;
  std::condition_variable cv;
  int stamped = 0;
  bool first_in_output = false;
  bool saw_second_stamp = false;
  // Counts how often the time is read and wakes the output below, which waits for the second
  // reading.
  logger.SetClock([&] {
    std::lock_guard lock(mu);
    ++stamped;
    cv.notify_all();
    return at(9, 5, 3, 0);
  });
  logger.SetOutput([&](std::string_view line) {
    // The second line returns at once; only the first has to hold the output open.
    if (line.find("first") == std::string_view::npos) {
      return;
    }
    std::unique_lock lock(mu);
    first_in_output = true;
    cv.notify_all();
    // Waiting gives up mu, so the clock can take it and count the second line. If that never
    // happens the wait ends after ten seconds with false, and the test fails instead of hanging.
    saw_second_stamp = cv.wait_for(lock, seconds(10), [&] { return stamped == 2; });
  });

  std::thread first([&] { logger.Write(Level::Info, "first", {}); });
  {
    std::unique_lock lock(mu);
    // The second thread starts only once the first is inside the output; otherwise the second line
    // might be stamped first and prove nothing.
    cv.wait(lock, [&] { return first_in_output; });
  }
  std::thread second([&] { logger.Write(Level::Info, "second", {}); });
  first.join();
  second.join();
  // Both threads have been joined, so this can be read without the lock.
  EXPECT_TRUE(saw_second_stamp);
}

TEST_F(LoggingTest, AnOutputTakenAwayCanBePutBack) {
  std::vector<std::string> lines;
  Get().SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  // Keeps a copy of the output, which still writes to the same vector after another one has taken
  // its place.
  Output saved = Get().GetOutput();
  Get().SetOutput([](std::string_view) {});
  Info("muted");
  Get().SetOutput(saved);
  Info("heard");
  // Only "heard" may be there: "muted" went to the output that throws its lines away.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"heard\""), std::string::npos);
  Init("info");
}

// While batching, lines at info and below are held; a warning takes them out with
// it in one call, in order; replacing the output, Flush and the logger's end each
// write what is held; and a held line goes out by itself once its delay passes.
TEST_F(LoggingTest, BatchedLinesGoOutTogetherInOrder) {
  // A held line is written once its delay passes while this thread sleeps, so the output can run
  // on another thread and what it fills needs a lock.
  std::mutex mu;
  std::vector<std::string> first_calls;
  std::vector<std::string> second_calls;
  // Pulls the message out of each line of a chunk, in order: three lines for a, b and c give "a b
  // c ". The text searched for is 11 characters long, and each message is read up to the next
  // quote, so the messages used here must not contain one.
  const auto messages = [](const std::string& chunk) {
    std::string got;
    for (std::size_t pos = 0; (pos = chunk.find("\"message\":\"", pos)) != std::string::npos;) {
      pos += 11;
      got += chunk.substr(pos, chunk.find('"', pos) - pos) + " ";
    }
    return got;
  };
  {
    Logger logger(Level::Debug);
    logger.SetOutput([&](std::string_view lines) {
      std::lock_guard lock(mu);
      first_calls.emplace_back(lines);
    });
    // An hour is far longer than the test runs, so each write seen in this block has a cause other
    // than the delay.
    logger.SetBatchDelay(hours(1));
    logger.Write(Level::Info, "a", {});
    logger.Write(Level::Debug, "b", {});
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(first_calls.empty());
    }
    // The warning carries a and b out with it, which makes the first call "a b c ".
    logger.Write(Level::Warn, "c", {});
    logger.Write(Level::Info, "d", {});
    // At this point d is still held. It must go to the output it was written under, not to the new
    // one.
    logger.SetOutput([&](std::string_view lines) {
      std::lock_guard lock(mu);
      second_calls.emplace_back(lines);
    });
    logger.Write(Level::Info, "e", {});
    logger.Flush();
    // Flush has already written e, so the error finds nothing held and goes out by itself.
    logger.Write(Level::Error, "f", {});
    // Held until the block ends, where the logger's destructor has to write it; that is why the
    // counts are checked after the block.
    logger.Write(Level::Info, "g", {});
  }
  ASSERT_EQ(first_calls.size(), 2u);
  EXPECT_EQ(messages(first_calls[0]), "a b c ");
  EXPECT_EQ(messages(first_calls[1]), "d ");
  ASSERT_EQ(second_calls.size(), 3u);
  EXPECT_EQ(messages(second_calls[0]), "e ");
  EXPECT_EQ(messages(second_calls[1]), "f ");
  EXPECT_EQ(messages(second_calls[2]), "g ");

  Logger logger(Level::Info);
  std::string out;
  logger.SetOutput([&](std::string_view lines) {
    std::lock_guard lock(mu);
    out += lines;
  });
  logger.SetBatchDelay(milliseconds(5));
  logger.Write(Level::Info, "soon", {});
  // The line is due after 5 milliseconds. The 20 seconds only limit how long a broken logger can
  // keep the test waiting on a slow machine.
  const auto deadline = steady_clock::now() + seconds(20);
  bool written = false;
  while (!written && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
    // Taken after the sleep, so the output is free to write while this thread waits.
    std::lock_guard lock(mu);
    written = !out.empty();
  }
  EXPECT_TRUE(written);
}

// A crash while lines are held in a batch: SIGABRT and SIGSEGV write them before
// the signal ends the process as it would have. (The death test's standard output
// is moved to its standard error, which the test reads.)
TEST_F(LoggingTest, AFatalSignalWritesTheHeldLinesFirst) {
  for (int sig : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(sig);
    // The block runs in a child process, so neither the signal handlers nor the death reach the
    // other tests. KilledBySignal needs the process to end by the signal itself; a handler that
    // wrote the lines and then exited normally would fail.
    EXPECT_EXIT(
        {
          ::dup2(STDERR_FILENO, STDOUT_FILENO);
          Logger logger(Level::Info);
          logger.SetBatchDelay(hours(1));
          WriteHeldLinesOnFatalSignals(logger);
          for (const char* message : {"held one", "held two", "held three"}) {
            // Info lines are held for the hour set above, so they can only appear if the signal
            // writes them. The expected pattern also requires them in the order they were logged.
            logger.Write(Level::Info, message, {});
          }
          std::raise(sig);
        },
        ::testing::KilledBySignal(sig), "\"held one\".*\n.*\"held two\".*\n.*\"held three\"");
  }
}

TEST_F(LoggingTest, FatalEndsTheProcessWithStatusOne) {
  // Fatal has to end the process by a normal exit with code 1, not by a signal, so it runs in a
  // child process too.
  EXPECT_EXIT(Get().WithField("x", 1).Fatal("cannot go on"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvane::logging
