# Runs the recording host on the real app library in a private home (see recording_host.cpp).
include("${CMAKE_CURRENT_LIST_DIR}/private_home.cmake")
use_private_home("${CMAKE_CURRENT_BINARY_DIR}/recording-host-home")
execute_process(COMMAND "${RECORDER}" "${LIBRARY}" "${DATA_DIR}" RESULT_VARIABLE code TIMEOUT 120)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the recording host ended with ${code}")
endif()
