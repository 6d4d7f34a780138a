# korvane_module(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One library per module, target korvane_<name> with alias korvane::<name>.
# Includes are rooted at the repository: #include "internal/core/error.hpp".
function(korvane_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(korvane_${name} STATIC ${ARG_SOURCES})
  add_library(korvane::${name} ALIAS korvane_${name})
  target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(korvane_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# korvane_test(<module> LABEL unit|db|peer SOURCES ... [DEPS ...])
# One test binary <module>_test per module, registered with CTest under its label.
function(korvane_test module)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  set(target ${module}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_TEST_NAME="${target}")
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # ctest starts the costliest tests first when it has no timings of its own yet (a
  # fresh clone): the tests that drive a browser or a fake peer wait the longest, so
  # they go first and do not finish alone at the end of the run.
  if(ARG_LABEL STREQUAL "peer")
    set(cost 300)
  elseif(ARG_LABEL STREQUAL "db")
    set(cost 100)
  else()
    set(cost 1)
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 900 COST ${cost})
  if(KORVANE_SANITIZER_ENV)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${KORVANE_SANITIZER_ENV}")
  endif()
endfunction()

# korvane_bench(<name> SOURCES ... [DEPS ...])
function(korvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name}_bench PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
