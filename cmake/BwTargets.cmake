# Precompiled headers: pch_qt.h for Qt code, pch_std.h for the rest, each built once and reused by
# every target. A header built per target took about 180 MB of a debug build's disk and a compile
# each, for nearly a hundred targets. GCC takes a header only when it was built with no macro the
# user lacks and as the same kind of position-independent code, so the owners have the fewest
# definitions and programs are built with -fPIC like the libraries (most already were: Qt asks it
# of all code that includes it). Call bw_pch_owners() once, after Qt is found.
function(bw_pch_owners)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  foreach(kind std qt)
    if(kind STREQUAL "qt" AND NOT TARGET Qt6::Core)
      continue()
    endif()
    add_library(bw_pch_${kind} STATIC EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp")
    target_precompile_headers(bw_pch_${kind} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_${kind}.h")
    if(kind STREQUAL "qt")
      target_link_libraries(bw_pch_${kind} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
    endif()
  endforeach()
endfunction()

# Gives `target` the precompiled header of `kind` (QT or STD).
function(bw_use_pch target kind)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  string(TOLOWER "${kind}" kind)
  if(NOT TARGET bw_pch_${kind})
    message(FATAL_ERROR "bw_use_pch(${target} ${kind}): no bw_pch_${kind}; call bw_pch_owners() first")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  target_precompile_headers(${target} REUSE_FROM bw_pch_${kind})
endfunction()

# One folder = one static library. bw_module(<name> [QT] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# QT modules get the shared Qt/standard precompiled header; Qt-free modules get the standard one only.

function(bw_module name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  bw_warnings(${name})
  if(ARG_QT)
    bw_use_pch(${name} QT)
  else()
    bw_use_pch(${name} STD)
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
  # SERIAL: each test runs with the machine to itself (real audio and network timing).
  cmake_parse_arguments(ARG "QT;SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  bw_warnings(${name})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE bw_test_support_qt ${ARG_LIBS})
    bw_use_pch(${name} QT)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
    bw_use_pch(${name} STD)
  endif()
  if(BW_WINDOWS_HOST_BUILD)
    # Under Wine every start costs a process of its own, so a program is one ctest test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    return()
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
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
