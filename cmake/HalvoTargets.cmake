# Helpers that give every subsystem library and its test executable the same shape.
#
# halvo_library(<target> ALIAS <ns::name> [INCLUDE_NAME <name>] [DEPS ...] [PRIVATE_DEPS ...])
#   One static library from every .cpp below the current source folder (globbed, so
#   adding a file needs no edit here). Its headers are included as "<name>/Foo.h"
#   (INCLUDE_NAME, by default the folder's own name). Each library gets an include root
#   of its own in the build tree that holds only a link <name> -> its source folder, so a
#   header is reachable only through a library that links this one: a header of a higher
#   layer does not compile from a lower one.
#
# halvo_tests(<target> LABEL <label> DIR <tests dir> DEPS ... [BOUNDED <filter> TIMEOUT <s>] [SERIAL]
#             [LOCK <resource> [LANE2 <filter>]] [FIRST <filter>] [COST <n>] [LAUNCHER <command> ...])
#   One GoogleTest executable from every .cpp below DIR, registered with ctest under
#   the library's label. The tests that BOUNDED selects (a --gtest_filter pattern, such as
#   "Resampl*:Soxr*") get a ctest TIMEOUT of <s> seconds: tests of code that could loop
#   for ever on bad input then fail fast instead of at the run's global time-out. SERIAL
#   tests run alone (RUN_SERIAL). LOCK tests run one at a time among those that name the same
#   resource (RESOURCE_LOCK) but beside any other test, and count as two of ctest's parallel
#   slots: tests that keep real time on a device of their own. LANE2 picks the tests that take
#   a second lock, <resource>_2, instead: two such tests run side by side, one of each lane.
#   ctest starts the costliest tests first (COST): FIRST picks the long tests of an
#   executable, which would otherwise start late and end the run long after the others. They
#   count as two of ctest's slots: started together, the long tests and the threads of their
#   job pools would otherwise crowd out the window tests' waits. COST gives every test of the
#   executable that cost. A test is picked by one filter at most.
#   LAUNCHER: ctest starts the executable through this command (its listing of the tests too).

set(HALVO_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
if(HALVO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 at -O2 with AddressSanitizer reports maybe-uninitialized inside libstdc++'s
  # std::regex and std::function (the instrumentation hides the initialisation from the
  # flow analysis); the optimised sanitizer build keeps it a warning. Clang (the fuzz
  # build) has no such warning and refuses the option.
  list(APPEND HALVO_WARNINGS -Wno-error=maybe-uninitialized)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  # GCC 12 at -O3 without debug information reports overlaps of "exabytes" and copies past
  # the end inside libstdc++'s string and vector code (known false positives of its range
  # analysis); they stay warnings so that a release configure builds.
  list(APPEND HALVO_WARNINGS -Wno-error=restrict -Wno-error=array-bounds)
endif()
if(HALVO_TSAN)
  # GCC warns that TSan does not model std::atomic_thread_fence; the code that uses
  # fences also uses them where TSan sees the ordering through other means.
  list(APPEND HALVO_WARNINGS -Wno-tsan)
endif()

# The environment of every test. ALSA reads its own configuration followed by one that
# leaves out the installed plug-in packages' files (see tests/support/alsa-without-plugins.conf):
# the default PCM stays ALSA's own whatever sound server is installed.
# (/usr/share/alsa/alsa.conf comes with ALSA's library, which the build requires.)
set(HALVO_TEST_ENVIRONMENT
  "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:${PROJECT_SOURCE_DIR}/tests/support/alsa-without-plugins.conf")
# JACK clients look for a server of a name that none uses, so that no test sees the server of
# another program; a test that needs one starts its own (tests/support/JackServer.h). (A
# property of its own: a list in the test properties of the discovered tests loses all but
# its first entry.)
set(HALVO_TEST_ENVIRONMENT_MODIFICATION "JACK_DEFAULT_SERVER=set:halvo-tests-without-server")

function(halvo_library target)
  cmake_parse_arguments(ARG "" "ALIAS;INCLUDE_NAME" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${target} STATIC ${srcs})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
  if(NOT ARG_INCLUDE_NAME)
    get_filename_component(ARG_INCLUDE_NAME ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set(include_root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${include_root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_root}/${ARG_INCLUDE_NAME} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${include_root})
  target_compile_options(${target} PRIVATE ${HALVO_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One discovery of a test executable's tests that the gtest filter picks (all for ""), with the
# given test properties.
function(halvo_discover_tests target filter)
  gtest_discover_tests(${target} TEST_FILTER "${filter}" PROPERTIES ${ARGN}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST)
endfunction()

function(halvo_tests target)
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "LABEL;DIR;BOUNDED;TIMEOUT;LOCK;LANE2;FIRST;COST" "DEPS;LAUNCHER"
    ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${HALVO_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} halvo_testsupport GTest::gmock GTest::gtest_main)
  if(ARG_LAUNCHER)
    # The test discovery prefixes the test commands with the target's emulator.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_LAUNCHER})
  endif()
  if(ARG_BOUNDED AND NOT ARG_TIMEOUT)
    message(FATAL_ERROR "halvo_tests(${target}): BOUNDED needs a TIMEOUT")
  endif()
  if(ARG_LANE2 AND NOT ARG_LOCK)
    message(FATAL_ERROR "halvo_tests(${target}): LANE2 needs a LOCK")
  endif()
  set(common LABELS ${ARG_LABEL} ENVIRONMENT "${HALVO_TEST_ENVIRONMENT}"
    ENVIRONMENT_MODIFICATION "${HALVO_TEST_ENVIRONMENT_MODIFICATION}")
  if(ARG_SERIAL)
    list(APPEND common RUN_SERIAL TRUE)
  endif()
  if(ARG_COST)
    list(APPEND common COST ${ARG_COST})
  endif()
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK} PROCESSORS 2)
  endif()
  # One discovery per group the filters pick, and one for the rest of the executable.
  set(picked)
  if(ARG_BOUNDED)
    halvo_discover_tests(${target} "${ARG_BOUNDED}" ${common} ${lock} TIMEOUT ${ARG_TIMEOUT})
    list(APPEND picked "${ARG_BOUNDED}")
  endif()
  if(ARG_FIRST)
    halvo_discover_tests(${target} "${ARG_FIRST}" ${common} ${lock} COST 1000 PROCESSORS 2)
    list(APPEND picked "${ARG_FIRST}")
  endif()
  if(ARG_LANE2)
    halvo_discover_tests(${target} "${ARG_LANE2}" ${common} RESOURCE_LOCK ${ARG_LOCK}_2 PROCESSORS 2)
    list(APPEND picked "${ARG_LANE2}")
  endif()
  if(picked)
    list(JOIN picked ":" picked)
    halvo_discover_tests(${target} "-${picked}" ${common} ${lock})
  else()
    halvo_discover_tests(${target} "" ${common} ${lock})
  endif()
endfunction()

# halvo_endpoint_peer_tests(<test target>)
#   Lets a test executable start the Python endpoint peer (tools/endpoint_peer) through the
#   endpoint tests' helper process and read its call record.
function(halvo_endpoint_peer_tests target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/tests/common/external/libhalvoio_proto/endpoint)
  target_sources(${target} PRIVATE ${dir}/EndpointPeerProcess.cpp ${PROJECT_SOURCE_DIR}/tests/support/TsanSuppressions.cpp)
  target_include_directories(${target} PRIVATE ${dir})
  target_compile_definitions(${target} PRIVATE
    HALVO_ENDPOINT_PROTO_DIR="${PROJECT_SOURCE_DIR}/src/common/external/libhalvoio_proto/endpoint"
    HALVO_PYTHON="${HALVO_PYTHON}"
    HALVO_ENDPOINT_PEER="${PROJECT_SOURCE_DIR}/tools/endpoint_peer/endpoint_peer.py")
endfunction()
