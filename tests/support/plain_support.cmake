# The test helpers that need no GoogleTest, shared by the tests and the benchmarks (which are
# built without the tests): awaiting a coroutine with a time-out, private folders, and the service
# double's node process with its control calls.
add_library(bw_test_support_plain STATIC
  "${CMAKE_CURRENT_LIST_DIR}/qt_test.h" "${CMAKE_CURRENT_LIST_DIR}/qt_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/service_double_core.h" "${CMAKE_CURRENT_LIST_DIR}/service_double_core.cpp")
target_include_directories(bw_test_support_plain PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(bw_test_support_plain PUBLIC Qt6::Core Qt6::Network QCoro6::Core nlohmann_json::nlohmann_json)
target_compile_definitions(bw_test_support_plain PRIVATE BW_SERVICE_DOUBLE_DIR="${PROJECT_SOURCE_DIR}/tests/service")
bw_warnings(bw_test_support_plain)
bw_use_pch(bw_test_support_plain QT)
