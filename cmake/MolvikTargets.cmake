# molvik_library(<name> SOURCES ... DEPENDS ...)
#   One library target per folder; DEPENDS lists every module or library it uses.
# molvik_test(<name> SOURCES ... DEPENDS ... [RESOURCE_LOCK <name>] [RUN_SERIAL])
#   A GoogleTest executable beside the code it tests, one CTest test per case.
#   Cases that share an outside resource (the test sound server) name it as
#   their lock, so no two of them run at once. Cases that measure real time
#   (a recording's frame rate) run alone, with no other test beside them.
#   Under the sanitizers the binary also runs once whole ("<name>.whole"):
#   faults that need two cases in one process (an object outliving another,
#   a variable one fixture leaves set) show only there.

function(molvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(MOLVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(molvik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  molvik_warnings(${name})
endfunction()

function(molvik_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;DEPENDS" ${ARGN})
  if(NOT MOLVIK_TESTS)
    return()
  endif()
  if(ARG_RESOURCE_LOCK)
    set(lock_property RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    set(serial_property RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} molvik_test_main GTest::gtest GTest::gmock)
  molvik_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One value per property: the discovery splits a list value apart (the
    # logging rules are set by the test main).
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 120
               ${lock_property}
               ${serial_property})
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
    add_test(NAME ${name}.whole COMMAND ${name})
    # The longest tests start first: a run with no timings of an earlier
    # one orders by cost, and a whole binary started last is the run's tail.
    set_tests_properties(${name}.whole PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900 LABELS whole COST 1000
      ${lock_property} ${serial_property})
  endif()
endfunction()
