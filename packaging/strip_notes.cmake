# Run by the install: a stripped one (cpack's) keeps no .comment or .note
# section in the launcher and its modules either.
if(NOT CMAKE_INSTALL_DO_STRIP)
  return()
endif()
foreach(pattern ${LINELAB_INSTALLED_BINARIES})
  file(GLOB binaries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${pattern}")
  foreach(binary ${binaries})
    execute_process(COMMAND ${LINELAB_OBJCOPY} --remove-section=.comment --remove-section=.note ${binary}
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
