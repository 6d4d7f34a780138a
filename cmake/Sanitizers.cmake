# KORVANE_SANITIZE: a list of sanitizers to build everything with, "address;undefined"
# for instance (make sanitize). Empty for a normal build.
#
# Any report fails the program: UndefinedBehaviorSanitizer does not carry on after
# its first finding, and each test runs with the LeakSanitizer suppressions of
# cmake/lsan.supp (known leaks of the libraries we use, not of ours).
set(KORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")

if(KORVANE_SANITIZE)
  list(JOIN KORVANE_SANITIZE "," korvane_sanitizers)
  add_compile_options(-fsanitize=${korvane_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The instrumented build exists to run the tests once: -Og compiles it in about half
  # the time of -O2 and still runs them quickly, and line tables (-g1) are all that a
  # report's stack trace needs. They come after the build type's -O2 -g and so win.
  add_compile_options(-Og -g1)
  add_link_options(-fsanitize=${korvane_sanitizers})
  set(KORVANE_SANITIZER_ENV
      "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1"
      "UBSAN_OPTIONS=print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()

# korvane_no_null_sanitizer(<target>)
# GCC 12 cannot compile its three null checks (null, nonnull-attribute and
# returns-nonnull-attribute) over constant-evaluated comparisons of function pointers
# ("is not a constant expression"), which the entity descriptions make wherever code
# names an entity's fields. Those three alone are left out of the target and of every
# target that links it directly, as those are the ones that see its headers.
function(korvane_no_null_sanitizer target)
  if("undefined" IN_LIST KORVANE_SANITIZE)
    target_compile_options(${target} PUBLIC -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
  endif()
endfunction()
