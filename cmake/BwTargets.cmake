# One folder = one static library. bw_module(<name> [QT] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# QT modules get the shared Qt/standard precompiled header; Qt-free modules get the standard one only.

function(bw_module name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  bw_warnings(${name})
  if(ARG_QT)
    target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_qt.h")
  else()
    target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_std.h")
  endif()
endfunction()

function(bw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(BW_WINDOWS_HOST_BUILD)
    # Wide-character Win32 functions everywhere, and no min/max macros.
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
endfunction()

# A GoogleTest program. QT programs run with the Qt event-loop main under the offscreen platform.
# bw_test(<name> [QT] SOURCES ... LIBS ... [PROPERTIES ...])
function(bw_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  bw_warnings(${name})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE bw_test_support_qt ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_qt.h")
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_std.h")
  endif()
  if(BW_WINDOWS_HOST_BUILD)
    # Under Wine every start costs a process of its own, so a program is one ctest test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_LABELS}")
endfunction()

# A libFuzzer target for a parser of outside bytes: bw_fuzz(<name> SOURCES ... LIBS ...).
# Built only in the fuzz build (-DBW_FUZZ=ON with clang); scripts/test runs each for a short pass.
function(bw_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BW_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${BW_FUZZ_UBSAN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
  add_dependencies(fuzzers ${name})
endfunction()
