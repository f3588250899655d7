# Runs the tolua++ generator: cmake -D GENERATOR=... -D SCRIPT=... -D NAME=... -D OUTPUT=...
# -D PACKAGE=... -P GeneratePackage.cmake (in the package's folder).
# tolua++ reports a bad package on its error stream and still exits 0, leaving the last good
# output in place, so a broken package would build with stale bindings. The old output is removed
# first, and any error the generator prints fails the build.
foreach(variable GENERATOR SCRIPT NAME OUTPUT PACKAGE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "GeneratePackage.cmake needs ${variable}")
  endif()
endforeach()

file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${GENERATOR} -L ${SCRIPT} -n ${NAME} -o ${OUTPUT} ${PACKAGE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors MATCHES "error" OR output MATCHES "tolua internal error" OR NOT EXISTS ${OUTPUT})
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "The script package ${PACKAGE} could not be generated:\n${output}${errors}")
endif()
if(errors)
  message(WARNING "${errors}")
endif()
