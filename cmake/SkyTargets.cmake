# sky_library(<name> SOURCES ... [DEPS ...])
#   One static library per folder; every include is relative to src/.
function(sky_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
endfunction()

# sky_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [UNSHARED <pattern>...])
#   A GoogleTest program; its cases are registered with ctest one by one.
#   Labels: "unit" (default), "x11" (runs in the private session, see
#   scripts/with-session.sh), "wayland" (needs its Wayland mode, and skips
#   itself elsewhere), "xwayland" (needs that mode with SKY_SESSION_XWAYLAND=1;
#   a -L wayland run matches it too, where it skips itself), "threaded" (also
#   run under ThreadSanitizer), "contract" (the protocol page's rows against
#   the built helper: its X11* cases are labelled "contract" and take turns in
#   the private session; its Wayland* cases "wayland-contract", which a
#   -L wayland run matches too). The rows measure the binary's timing as a
#   host sees it, so a sanitizer tree builds them but registers none; its own
#   end-to-end tests run the same paths under the sanitizer.
#   The x11 cases share one display, one audio server and one session bus, so
#   they take turns; UNSHARED names (as GoogleTest filter patterns, "Suite.*")
#   the cases that use none of the three because they start servers of their
#   own or need none: those run in parallel with everything.
function(sky_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;LABELS;UNSHARED" ${ARGN})
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SKY_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SKY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # A build may register only the programs of one label (the ThreadSanitizer
  # build runs the threaded ones); the program is still built.
  if(SKY_TEST_ONLY_LABEL AND NOT SKY_TEST_ONLY_LABEL IN_LIST arg_LABELS)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY SKY_REGISTERED_TESTS ${name})
  # ctest sees one label per test, "x11" or "unit" (a list does not survive
  # test discovery).
  if("contract" IN_LIST arg_LABELS AND SKY_SANITIZE)
    return()
  endif()
  if("contract" IN_LIST arg_LABELS)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      TEST_FILTER "X11*"
      TEST_LIST ${name}_X11_TESTS
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS contract RESOURCE_LOCK private_session TIMEOUT 180)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      TEST_FILTER "Wayland*"
      TEST_LIST ${name}_WAYLAND_TESTS
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS wayland-contract RESOURCE_LOCK wayland_session TIMEOUT 180)
    return()
  endif()
  if("xwayland" IN_LIST arg_LABELS)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS xwayland RESOURCE_LOCK wayland_session TIMEOUT 180)
    return()
  endif()
  if("wayland" IN_LIST arg_LABELS)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS wayland RESOURCE_LOCK wayland_session TIMEOUT 180)
    return()
  endif()
  if(NOT "x11" IN_LIST arg_LABELS)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit TIMEOUT 120)
    return()
  endif()
  set(shared_filter "*")
  if(arg_UNSHARED)
    list(JOIN arg_UNSHARED ":" unshared_filter)
    set(shared_filter "-${unshared_filter}")
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      TEST_FILTER "${unshared_filter}"
      TEST_LIST ${name}_UNSHARED_TESTS
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS x11 TIMEOUT 180)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${SKY_TEST_PREFIX}"
    TEST_FILTER "${shared_filter}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS x11 RESOURCE_LOCK private_session TIMEOUT 180)
endfunction()
