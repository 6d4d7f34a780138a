// The LISTEN listener against the real server: delivery, a lost session and its
// reconnect, failures at the start, and a prompt Close.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/listener.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// Events as the handler saw them.
class EventLog {
 public:
  // The returned callback keeps a pointer to this log, so the log must outlive the listener. The
  // tests get this by declaring the log first, since locals are destroyed in reverse order.
  std::function<void(const ListenerEvent&)> Handler() {
    return [this](const ListenerEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    };
  }
  // Returns a copy made under the lock, so a caller can loop over it while the handler goes on
  // appending.
  std::vector<ListenerEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Events are never removed, so this asks whether the kind has occurred at any time so far, not
  // whether it is the latest state.
  bool Has(ListenerEvent::Kind kind) const {
    for (const auto& e : Events()) {
      if (e.kind == kind) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ListenerEvent> events_;
};

// The next notification carries `payload`.
void expectPayload(Listener& listener, const std::string& payload) {
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  auto n = listener.Next(TestContext());
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(n->payload, payload);
}

// The next notification is the mark of a reconnect, and a new session listens.
void expectReconnected(Listener& listener, const std::string& channel, int old_pid) {
  // The mark has to be taken off before a payload is expected, because Next hands it out like any
  // other notification.
  auto mark = listener.Next(TestContext());
  ASSERT_TRUE(mark.has_value()) << mark.error().Message();
  EXPECT_TRUE(mark->Empty());
  EXPECT_NE(ListenerPid(channel, old_pid), 0);
}

ListenerSettings fastSettings(EventLog& log) {
  return ListenerSettings{
      .connection_string = ConnectionString(),
      .min_reconnect_interval = kFastMin,
      .max_reconnect_interval = kFastMax,
      .on_event = log.Handler(),
  };
}

TEST(ListenerTest, DeliversNotificationsInOrderWithTheirChannel) {
  EventLog log;
  Listener listener(fastSettings(log));
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_a").has_value());
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_b").has_value());
  EXPECT_TRUE(log.Has(ListenerEvent::Kind::Connected));

  // One statement is one transaction, so PostgreSQL delivers its notifications together at commit,
  // in the order sent. The third expected entry is the empty payload, which shows that the one for
  // test_chan_other was not delivered in between.
  QueryValue(
      "SELECT pg_notify('test_chan_a', 'one'), pg_notify('test_chan_b', 'två|x'), "
      "pg_notify('test_chan_other', 'not ours'), pg_notify('test_chan_a', '')");
  struct Want {
    const char* channel;
    const char* payload;
  } wants[] = {{"test_chan_a", "one"}, {"test_chan_b", "två|x"}, {"test_chan_a", ""}};
  for (const auto& want : wants) {
    auto n = listener.Next(TestContext());
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    EXPECT_EQ(n->channel, want.channel);
    EXPECT_EQ(n->payload, want.payload);
    // Empty() must stay false even for the third entry, whose payload is empty; otherwise it could
    // not be told from the mark of a reconnect.
    EXPECT_FALSE(n->Empty());
  }

  listener.Unlisten("test_chan_b");
  // The notification on the dropped channel goes first: if it were still delivered, Next would
  // return "gone" instead of "after".
  QueryValue("SELECT pg_notify('test_chan_b', 'gone'), pg_notify('test_chan_a', 'after')");
  expectPayload(listener, "after");
}

TEST(ListenerTest, ReconnectsAfterTheSessionIsEndedAndLeavesAnEmptyNotification) {
  EventLog log;
  Listener listener(fastSettings(log));
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_reconnect").has_value());
  const int old_pid = ListenerPid("test_chan_reconnect");
  ASSERT_NE(old_pid, 0);

  TerminateBackend(old_pid);

  // Waiting for the new session comes before the notify, since PostgreSQL does not keep
  // notifications for a session that is not yet listening.
  expectReconnected(listener, "test_chan_reconnect", old_pid);
  QueryValue("SELECT pg_notify('test_chan_reconnect', 'after')");
  expectPayload(listener, "after");

  // Stays false when no Disconnected event was logged; with several, the last one decides.
  bool lost_with_error = false;
  for (const auto& e : log.Events()) {
    if (e.kind == ListenerEvent::Kind::Disconnected) {
      lost_with_error = e.error.has_value() && !e.error->Message().empty();
    }
  }
  EXPECT_TRUE(lost_with_error);
  EXPECT_TRUE(log.Has(ListenerEvent::Kind::Reconnected));
}

TEST(ListenerTest, KeepsTryingWhileTheDatabaseRefusesConnections) {
  EventLog log;
  Listener listener(fastSettings(log));
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_refused").has_value());
  const int old_pid = ListenerPid("test_chan_refused");
  ASSERT_NE(old_pid, 0);

  // Sessions already open stay; new ones are refused. Run from the cluster's
  // maintenance database, which keeps accepting.
  auto admin = [](const std::string& sql) {
    pqxx::connection conn(testsupport::ClusterAdmin().ConnectionString());
    pqxx::nontransaction(conn).exec(sql);
  };
  const std::string name = testsupport::TestDatabase().name;
  // The destructor opens the database again even when an ASSERT leaves the test early, so later
  // tests can connect. On the normal path it runs a second time and sets the same value.
  struct Reopen {
    std::function<void()> fn;
    ~Reopen() { fn(); }
  } reopen{[&] { admin(fmt::format("ALTER DATABASE \"{}\" ALLOW_CONNECTIONS true", name)); }};
  // Connections are refused before the session is ended; in the other order the listener could
  // reconnect between the two statements.
  admin(fmt::format("ALTER DATABASE \"{}\" ALLOW_CONNECTIONS false", name));
  admin(fmt::format("SELECT pg_terminate_backend({})", old_pid));
  auto failures = [&] {
    int n = 0;
    for (const auto& e : log.Events()) {
      n += e.kind == ListenerEvent::Kind::ConnectionAttemptFailed && e.error.has_value() ? 1 : 0;
    }
    return n;
  };
  // Three failures show that a failed attempt is followed by another, and not just that the first
  // one was reported.
  ASSERT_TRUE(Eventually([&] { return failures() >= 3; }));
  EXPECT_FALSE(log.Has(ListenerEvent::Kind::Reconnected));
  reopen.fn();

  expectReconnected(listener, "test_chan_refused", old_pid);
  QueryValue("SELECT pg_notify('test_chan_refused', 'back')");
  expectPayload(listener, "back");
}

TEST(ListenerTest, AFailedFirstListenStartsNothing) {
  EventLog log;
  Listener listener(ListenerSettings{
      .connection_string = "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5",
      .on_event = log.Handler(),
  });
  auto listening = listener.Listen(TestContext(), "test_chan_x");
  ASSERT_FALSE(listening.has_value());
  EXPECT_FALSE(listening.error().Message().empty());
  EXPECT_TRUE(log.Events().empty());
  // With no session started, Next neither reports the earlier failure nor returns an empty mark:
  // it waits until the context's 10 ms run out.
  auto n = listener.Next(core::Context::Background().WithTimeout(std::chrono::milliseconds(10)));
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().Is(core::kDeadlineExceeded));
}

TEST(ListenerTest, CloseEndsAWaitingNextAndAPendingReconnectAtOnce) {
  EventLog log;
  // A reconnect pause far longer than any test: Close must not wait it out.
  Listener listener(ListenerSettings{
      .connection_string = ConnectionString(),
      .min_reconnect_interval = std::chrono::hours(1),
      .max_reconnect_interval = std::chrono::hours(1),
      .on_event = log.Handler(),
  });
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_close").has_value());
  const int pid = ListenerPid("test_chan_close");
  ASSERT_NE(pid, 0);
  TerminateBackend(pid);
  // The loss must have been noticed before Close is called, so that Close meets the hour-long
  // pause and not a live session.
  ASSERT_TRUE(Eventually([&] { return log.Has(ListenerEvent::Kind::Disconnected); }));

  std::atomic<bool> ended{false};
  // Starts as a different error, so the check for kListenerClosed passes only if Next really
  // assigned its result.
  core::Result<Notification> got = core::Fail(core::Error("not yet"));
  // The thread may enter Next before or after Close runs; the expected result is the same either
  // way.
  std::thread next([&] {
    got = listener.Next(core::Context::Background());
    ended = true;
  });
  listener.Close();
  // The result is a plain variable written by the thread, so it may be read only after the join.
  next.join();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kListenerClosed));
  EXPECT_FALSE(listener.Listen(TestContext(), "test_chan_close").has_value());
}

TEST(ListenerTest, AFullQueueHoldsBackWithoutLosingNotifications) {
  EventLog log;
  auto settings = fastSettings(log);
  settings.queue_capacity = 4;
  Listener listener(settings);
  ASSERT_TRUE(listener.Listen(TestContext(), "test_chan_full").has_value());
  // The count makes the server call pg_notify for 100 rows yet return a single value. The payloads
  // differ because PostgreSQL may fold identical notifications of one transaction into one; 100
  // against a capacity of 4 overfills the queue.
  QueryValue("SELECT count(pg_notify('test_chan_full', i::text)) FROM generate_series(1, 100) i");
  for (int i = 1; i <= 100; ++i) {
    expectPayload(listener, std::to_string(i));
  }
}

}  // namespace
}  // namespace korvane::telia
