# sky_library(<name> SOURCES ... [DEPS ...])
#   One static library per folder; every include is relative to src/.
function(sky_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
endfunction()

# sky_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [UNSHARED <pattern>...])
#   GoogleTest cases, registered with ctest one by one. <name> is an object
#   library of the sources (later calls of the folder may add definitions or
#   libraries to it); the cases of every folder that has the same labels go
#   into one program, <labels>_tests in <build>/tests (sky_test_programs), so
#   that a change to one library relinks a handful of programs, not one per
#   folder.
#   Labels: "unit" (default), "x11" (runs in the private session, see
#   scripts/with-session.sh), "wayland" (needs its Wayland mode, and skips
#   itself elsewhere), "xwayland" (needs that mode with SKY_SESSION_XWAYLAND=1;
#   a -L wayland run matches it too, where it skips itself), "threaded" (also
#   run under ThreadSanitizer), "slow" (a unit test that takes seconds,
#   such as one that waits out a bound: kept out of `ctest -L unit`, run
#   with the rest by the test command), "contract" (the protocol page's rows against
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
  # The program's name lists the labels in one order: unit_threaded_tests.
  set(group)
  foreach(label IN ITEMS unit slow x11 wayland xwayland contract threaded)
    if(label IN_LIST arg_LABELS)
      list(APPEND group ${label})
    endif()
  endforeach()
  list(JOIN group "_" group)
  add_library(${name} OBJECT ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${arg_DEPS} GTest::gmock GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    SKY_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SKY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # In the optimised trees the tests' own code needs no -O2 and full debug
  # information: what they time is the helper, built as it ships. -O1 with
  # line tables compiles a test file in about 60 % of the time (and keeps
  # the optimisation _FORTIFY_SOURCE needs).
  target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g1>")
  if(TARGET sky_test_headers)
    target_precompile_headers(${name} REUSE_FROM sky_test_headers)
    # Clang takes a precompiled header only with the same thread support as
    # when it was made; some parts get -pthread from GLib's flags.
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  set_property(GLOBAL APPEND PROPERTY SKY_TEST_GROUPS ${group})
  set_property(GLOBAL APPEND PROPERTY SKY_TEST_GROUP_${group}_PARTS ${name})
  set_property(GLOBAL APPEND PROPERTY SKY_TEST_GROUP_${group}_UNSHARED ${arg_UNSHARED})
  set_property(GLOBAL PROPERTY SKY_TEST_GROUP_${group}_LABELS ${arg_LABELS})
endfunction()

# GoogleTest's headers are a third of the compile time of a test file at -O0:
# in the unoptimised trees each test part reuses them precompiled once. Not
# in the optimised ones: there GCC 12 loses the system-header status of what
# comes from a precompiled header, and its false -Warray-bounds inside
# std::string (GCC bug 105651) would fail the build. Called before the test
# folders.
function(sky_test_headers)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/generated/sky_test_headers.cpp "// The precompiled headers' own unit.\n")
  add_library(sky_test_headers OBJECT ${PROJECT_BINARY_DIR}/generated/sky_test_headers.cpp)
  target_link_libraries(sky_test_headers PUBLIC GTest::gmock GTest::gtest)
  target_compile_definitions(sky_test_headers PRIVATE
    SKY_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SKY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(sky_test_headers PRIVATE -pthread)
  target_precompile_headers(sky_test_headers PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endfunction()

find_program(SKY_TEST_LINKER ld.lld)

# One program per set of labels, from the parts sky_test gathered, and its
# cases registered with ctest. Called after the test folders.
function(sky_test_programs)
  get_property(groups GLOBAL PROPERTY SKY_TEST_GROUPS)
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS groups)
    get_property(parts GLOBAL PROPERTY SKY_TEST_GROUP_${group}_PARTS)
    get_property(unshared GLOBAL PROPERTY SKY_TEST_GROUP_${group}_UNSHARED)
    get_property(labels GLOBAL PROPERTY SKY_TEST_GROUP_${group}_LABELS)
    sky_test_program(${group}_tests "${parts}" "${labels}" "${unshared}")
  endforeach()
endfunction()

function(sky_test_program name parts labels unshared)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${parts} GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # The programs are large (every part, with its debug information): lld
  # links them in about a third of the time of the default linker, which is
  # most of a rebuild after a change to one file. Only the tests' programs:
  # what is installed keeps the system's linker.
  if(SKY_TEST_LINKER)
    target_link_options(${name} PRIVATE -fuse-ld=lld)
  endif()
  # A build may register only the programs of one label (the ThreadSanitizer
  # build runs the threaded ones); the others' files are still compiled, as
  # parts of `all`, but their programs are not linked.
  if(SKY_TEST_ONLY_LABEL AND NOT SKY_TEST_ONLY_LABEL IN_LIST labels)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY SKY_REGISTERED_TESTS ${name})
  # ctest sees one label per test, "x11" or "unit" (a list does not survive
  # test discovery).
  if("contract" IN_LIST labels AND SKY_SANITIZE)
    return()
  endif()
  if("contract" IN_LIST labels)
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
  if("xwayland" IN_LIST labels)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS xwayland RESOURCE_LOCK wayland_session TIMEOUT 180)
    return()
  endif()
  if("wayland" IN_LIST labels)
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS wayland RESOURCE_LOCK wayland_session TIMEOUT 180)
    return()
  endif()
  if(NOT "x11" IN_LIST labels)
    set(label unit)
    if("slow" IN_LIST labels)
      set(label slow)
    endif()
    gtest_discover_tests(${name}
      TEST_PREFIX "${SKY_TEST_PREFIX}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 120)
    return()
  endif()
  set(shared_filter "*")
  if(unshared)
    list(JOIN unshared ":" unshared_filter)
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
