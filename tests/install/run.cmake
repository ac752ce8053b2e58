# cmake -P run.cmake: install, configure and build the outside project, run it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/tqx/tqx.h include/tqx/std/except/except.h lib/cmake/TQX/TQXConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

set(app ${WORK_DIR}/build/outside_app)
function(expect args status out err)
  execute_process(COMMAND ${app} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc STREQUAL status OR NOT o STREQUAL out OR NOT e STREQUAL err)
    message(FATAL_ERROR "${app} ${args}: status ${rc} (want ${status})\n"
                        "stdout [${o}] want [${out}]\nstderr [${e}] want [${err}]")
  endif()
endfunction()

expect("--batch;x;y" 0 "args: x y\n" "")
expect("x;--gdb" 1 "" "outside_app: move `--gdb' to the beginning of the command line.\n")
expect("--batch=maybe" 1 "" "outside_app: Malformed option: `--batch=maybe'\n")
expect("--batch;throw" 99 "args: throw\nqcTimeout::Expired: no further information provided\n" "")
expect("throw" 99 "args: throw\nqcTimeout::Expired: no further information provided\n"
       "Unhandled TQX Exception\nqcTimeout::Expired: no further information provided\n")
