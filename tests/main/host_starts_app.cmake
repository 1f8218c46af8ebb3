# Runs the host program in a private home; the app quits by itself (BW_QUIT_AFTER_MS) with code 0.
include("${CMAKE_CURRENT_LIST_DIR}/private_home.cmake")
use_private_home("${CMAKE_CURRENT_BINARY_DIR}/host-home")
execute_process(COMMAND "${HOST}" RESULT_VARIABLE code TIMEOUT 60)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the host program ended with ${code}")
endif()

# Without data/ beside it the host reports the missing library and ends with 1.
set(lonely "${CMAKE_CURRENT_BINARY_DIR}/host-alone")
file(REMOVE_RECURSE "${lonely}")
file(MAKE_DIRECTORY "${lonely}")
file(COPY "${HOST}" DESTINATION "${lonely}")
get_filename_component(name "${HOST}" NAME)
execute_process(COMMAND "${lonely}/${name}" RESULT_VARIABLE code ERROR_VARIABLE err TIMEOUT 60)
if(NOT code EQUAL 1 OR NOT err MATCHES "cannot load")
  message(FATAL_ERROR "without data/ the host ended with ${code}: ${err}")
endif()
