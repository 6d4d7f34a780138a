# Every third-party library comes from Debian's packages; nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PROJ CONFIG REQUIRED)
find_package(prometheus-cpp CONFIG REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(pugixml CONFIG REQUIRED)
# Unicode letters, white space and case of street names.
find_package(ICU REQUIRED COMPONENTS uc)
# Boost.Beast (header-only) carries the HTTP server's connections.
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(PQXX REQUIRED IMPORTED_TARGET libpqxx)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
# Shapefile deliveries arrive as ZIP archives.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Debian's cpp-httplib is a shared library built with OpenSSL, zlib and brotli: its
# pkg-config flags must be used or class layouts differ from the library's.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(KORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KORVANE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
