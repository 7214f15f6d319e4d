# Run by cpack before it installs: builds the targets the package holds, and
# only those, with as many jobs as this process has cores (nproc follows
# taskset and cgroup limits). The install itself then builds nothing, as
# CMAKE_SKIP_INSTALL_ALL_DEPENDENCY keeps `all` out of it.
execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${CPACK_LINELAB_BUILD_DIR} --target ${CPACK_LINELAB_TARGETS}
  --parallel ${jobs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the package's targets failed")
endif()
