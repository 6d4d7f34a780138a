/*
 * Answers the version endpoint from values fixed at compile time, so it touches no storage and
 * cannot vary between requests to one running server. The compiler's version appears under a key
 * that depends on which compiler built the program.
 */
#include "internal/server/handlers/health/health.hpp"
#include "internal/server/handlers/respond.hpp"

// The build stamps these through compile definitions (see CMakeLists.txt); an
// unstamped build answers with the defaults.
#ifndef KORVANE_VERSION
#define KORVANE_VERSION "dev"
#endif
#ifndef KORVANE_GIT_COMMIT
#define KORVANE_GIT_COMMIT "unknown"
#endif
#ifndef KORVANE_BUILD_TIME
#define KORVANE_BUILD_TIME "unknown"
#endif

namespace korvane::handlers {
namespace {

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be tested first.
constexpr const char* kToolchainKey = "clang_version";
#elif defined(__GNUC__)
constexpr const char* kToolchainKey = "gcc_version";
#else
constexpr const char* kToolchainKey = "compiler_version";
#endif

}  // namespace

Response HandleVersion(Request&) {
  Response w;
  respondJSONWith(w, 200, [](core::JSONWriter& out) {
    out.BeginObject()
        .Field("version", KORVANE_VERSION)
        .Field("git_commit", KORVANE_GIT_COMMIT)
        .Field("build_time", KORVANE_BUILD_TIME)
        .Field(kToolchainKey, __VERSION__)
        .EndObject();
  });
  return w;
}

}  // namespace korvane::handlers
