# Fails when a committed generated file differs from what the build made from its sources.
# Usage: cmake -DBUILT=f -DCOMMITTED=f -DUPDATE=target -DSTAMP=f -P check_generated.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is out of date with the native tables it is made from: "
                      "run `cmake --build <build dir> --target ${UPDATE}` and commit the result")
endif()
file(TOUCH ${STAMP})
