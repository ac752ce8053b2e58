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
# configure_and_build(SOURCE BUILD): an outside CMake project against the installed package.
function(configure_and_build source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${build})
endfunction()
configure_and_build(${PROJECT_DIR} ${WORK_DIR}/build)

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

# The first example program, built by its own CMake lines against the package, writes one
# frame of the simulated driver.
configure_and_build(${FIRST_FRAME_DIR} ${WORK_DIR}/first_frame)
run(${CMAKE_COMMAND} -E env NORVANE_PATH=${SIM_DIR} --unset=NORVANE_SYSTEM_PATH
    --unset=TQX_SIM_SETTINGS ${WORK_DIR}/first_frame/first_frame "TQX Sim Bayer 640x480"
    ${WORK_DIR}/frame)
file(SIZE ${WORK_DIR}/frame.ppm size)
if(NOT size EQUAL 921615)
  message(FATAL_ERROR "first_frame wrote ${size} bytes, not a 640x480 PPM")
endif()

# A console application built with the flags of the installed tqx.pc, exactly as a shell user
# builds it, runs with the simulated driver loaded. The driver's log shows that the library
# released everything it held of the driver before the run-time finalised the module.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (scripts/setup-deps.sh installs it)")
endif()
set(pcapp ${WORK_DIR}/pkgconfig_app)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    sh -c "${CXX} ${FLAGS} -o ${pcapp} ${PKG_CONFIG_APP} $(${PKG_CONFIG} --cflags --libs tqx)")
set(log ${WORK_DIR}/sim.log)
file(WRITE ${WORK_DIR}/sim.ini "[dadozsim_x64r.dll]\nlog = ${log}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env NORVANE_PATH=${SIM_DIR}
                        --unset=NORVANE_SYSTEM_PATH TQX_SIM_SETTINGS=${WORK_DIR}/sim.ini
                        LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${pcapp}
                RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
if(NOT rc STREQUAL "0" OR NOT o STREQUAL "boards 1\n  TQX Sim Grabber\n" OR NOT e STREQUAL "")
  message(FATAL_ERROR "${pcapp}: status ${rc}\nstdout [${o}]\nstderr [${e}]")
endif()
file(READ ${log} text)
string(FIND "${text}" "live object " held)
string(FIND "${text}" "entry\n" entered)
if(NOT held EQUAL -1 OR entered EQUAL -1 OR
   NOT text MATCHES "\nlive objects: none\nunload dadozsim_x64r.dll\n$")
  message(FATAL_ERROR "the driver was finalised with the library's clean-up not done:\n${text}")
endif()

# The README's lines that build the first program without CMake, pasted into a shell in the
# clone with the installed prefix for /opt/tqx and a home folder of the test's own: they make
# a folder, build there and write the frame. Without sanitizer flags only: the lines have none.
if(FLAGS STREQUAL "")
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "Without CMake" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md: no \"Without CMake\" paragraph")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 readme)
  string(FIND "${readme}" "```sh\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "README.md: no sh block after \"Without CMake\"")
  endif()
  math(EXPR open "${open} + 6")
  string(SUBSTRING "${readme}" ${open} -1 lines)
  string(FIND "${lines}" "```" close)
  string(SUBSTRING "${lines}" 0 ${close} lines)
  string(REPLACE "/opt/tqx" "${prefix}" lines "${lines}")
  set(home ${WORK_DIR}/home)
  file(MAKE_DIRECTORY ${home})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=PKG_CONFIG_PATH
                          --unset=NORVANE_SYSTEM_PATH --unset=TQX_SIM_SETTINGS
                          sh -ec "${lines}"
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc STREQUAL "0" OR NOT o STREQUAL "wrote first-frame.ppm, 640x480 pels of image code 5\n"
     OR NOT EXISTS ${home}/tqx-first/first-frame.ppm)
    message(FATAL_ERROR "the README's lines:\n${lines}status ${rc}\nstdout [${o}]\nstderr [${e}]")
  endif()
endif()
