/*
 * Converts Swedish grid coordinates to WGS84 latitude and longitude and checks the positions, the
 * input limits and the failures. SWEREF99TMToWGS84 and RT90ToWGS84 take northing before easting
 * and return a result holding either a LatLon or an error. Several threads call them at once to
 * show that shared use does not change the answers. The last two tests make PROJ setup fail, once
 * through a Transformation built on an unusable code and once through a process with no database,
 * and expect the same kind of error on each repeated call.
 */
#include "pkg/geo/geo.hpp"
#include "pkg/geo/transformation.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::geo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both rows describe the same spot in two grids, so they share one expected position. The
// tolerance of 0.0005 degrees is about 56 m north-south and, at this latitude, about 28 m
// east-west.
TEST(GeoTest, KnownPointsInStockholm) {
  struct Case {
    const char* name;
    core::Result<LatLon> (*convert)(double, double);
    double northing, easting;
  } cases[] = {
      {"SWEREF99 TM", SWEREF99TMToWGS84, 6580822, 674032},
      {"RT90", RT90ToWGS84, 6580994, 1628294},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.convert(c.northing, c.easting);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_NEAR(got->latitude, 59.3302, 0.0005);
    EXPECT_NEAR(got->longitude, 18.0592, 0.0005);
  }
}

// Limits are inclusive: both corners of the SWEREF area pass, and one centimetre less northing is
// refused. The two grids share the northing range but not the easting range, so an easting of
// 1000000 is the top of one and below the 1200000 minimum of the other. Messages are compared
// whole, including the six decimals and the spellings NaN, +Inf and -Inf.
TEST(GeoTest, RangeChecks) {
  struct Case {
    const char* name;
    core::Result<LatLon> (*convert)(double, double);
    double northing, easting;
    const char* want_error;  // nullptr: accepted
  } cases[] = {
      {"corner accepted", SWEREF99TMToWGS84, 6100000, 200000, nullptr},
      {"upper corner accepted", SWEREF99TMToWGS84, 7700000, 1000000, nullptr},
      {"one centimetre south", SWEREF99TMToWGS84, 6099999.99, 500000,
       "northing out of Swedish range: 6099999.990000 (expected 6100000-7700000)"},
      {"north of range", RT90ToWGS84, 7700000.5, 1500000,
       "northing out of Swedish range: 7700000.500000 (expected 6100000-7700000)"},
      {"sweref easting", SWEREF99TMToWGS84, 6500000, 1000000.5,
       "easting out of Swedish range: 1000000.500000 (expected 200000-1000000)"},
      {"rt90 easting of 1000000", RT90ToWGS84, 6500000, 1000000,
       "easting out of RT90 range: 1000000.000000 (expected 1200000-1900000)"},
      {"NaN northing", SWEREF99TMToWGS84, kNaN, 500000,
       "northing out of Swedish range: NaN (expected 6100000-7700000)"},
      {"infinite easting", SWEREF99TMToWGS84, 6500000, kInf,
       "easting out of Swedish range: +Inf (expected 200000-1000000)"},
      {"negative infinite rt90 easting", RT90ToWGS84, 6500000, -kInf,
       "easting out of RT90 range: -Inf (expected 1200000-1900000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.convert(c.northing, c.easting);
    if (c.want_error == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }
}

TEST(GeoTest, ConcurrentCallsAgree) {
  // Computed before any thread starts and only read afterwards, so the threads can share it
  // without a lock.
  const auto want = SWEREF99TMToWGS84(6580822, 674032).value();
  std::vector<std::thread> threads;
  // Atomic because all eight threads may increment it at the same time.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto got = SWEREF99TMToWGS84(6580822, 674032);
        // Exact comparison is intended: equal input must give identical doubles on every thread,
        // so a tolerance would only hide interference.
        if (!got || got->latitude != want.latitude || got->longitude != want.longitude) ++mismatches;
        // Mixing in the other grid keeps both conversions busy together. Only success is checked
        // here, not the position.
        auto rt = RT90ToWGS84(6580994, 1628294);
        if (!rt) ++mismatches;
      }
    });
  }
  // Joining first makes the final count complete and keeps the captured locals alive for as long
  // as a thread uses them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(GeoTest, CreationFailureIsKeptAndReported) {
  Transformation broken("EPSG:0");
  // The second pass shows that a failed setup is still reported on a later call, with the same
  // error code and message prefix.
  for (int i = 0; i < 2; ++i) {
    auto got = broken.ToWGS84(6580822, 674032);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kProjInitFailed));
    EXPECT_TRUE(got.error().Message().starts_with("failed to initialize PROJ context: ")) << got.error().Message();
  }
}

TEST(GeoTest, MissingProjDatabaseFailsEveryCall) {
  // The threadsafe style starts the test binary anew for the child, so no conversion from an
  // earlier test has already set PROJ up. The child sets both environment variables before its
  // first conversion, since changing them later could come too late. It folds its checks into the
  // exit status, 0 when all hold, and the parent also requires empty standard error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process whose PROJ finds no EPSG database: the error says what is
  // missing, and PROJ writes nothing to standard error.
  EXPECT_EXIT(
      {
        setenv("PROJ_DATA", "/nonexistent", 1);
        setenv("PROJ_LIB", "/nonexistent", 1);
        auto first = SWEREF99TMToWGS84(6580822, 674032);
        auto second = SWEREF99TMToWGS84(6580822, 674032);
        const bool ok = !first && !second && first.error().Is(kProjInitFailed) &&
                        first.error().Message().find("Cannot find proj.db") != std::string::npos &&
                        second.error().Message() == first.error().Message();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

}  // namespace
}  // namespace korvane::geo
