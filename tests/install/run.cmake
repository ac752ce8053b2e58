# cmake -P run.cmake: install a tree into a fresh prefix and build programs against the package.
# The release tree (no sanitizer flags) is checked as a newcomer meets it: a copy of the source
# without any build tree, where the README's first command alone builds, then the README's
# install block, its CMake route and its pkg-config route, each run as the page gives it. A
# sanitizer tree installs itself and builds the same programs with its flags.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(home ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${home})
set(sim_dir ${prefix}/${LIBDIR}/tqx/drivers/sim)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# readme_block(AFTER VAR): the first sh block of the README after the text AFTER, with the test's
# prefix in place of /opt/tqx.
function(readme_block after var)
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "${after}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md: no \"${after}\"")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 readme)
  string(FIND "${readme}" "```sh\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "README.md: no sh block after \"${after}\"")
  endif()
  math(EXPR open "${open} + 6")
  string(SUBSTRING "${readme}" ${open} -1 lines)
  string(FIND "${lines}" "```" close)
  string(SUBSTRING "${lines}" 0 ${close} lines)
  string(REPLACE "/opt/tqx" "${prefix}" lines "${lines}")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

# paste(DIR LINES VAR): LINES pasted into a shell in DIR, with the test's home folder and none of
# the caller's settings that name libraries, packages or drivers; VAR gets what they print.
function(paste dir lines var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=PKG_CONFIG_PATH
                          --unset=CMAKE_PREFIX_PATH --unset=NORVANE_PATH
                          --unset=NORVANE_SYSTEM_PATH --unset=TQX_SIM_SETTINGS
                          sh -ec "${lines}"
                  WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the README's lines:\n${lines}status ${rc}\nstdout [${o}]\nstderr [${e}]")
  endif()
  set(${var} "${o}" PARENT_SCOPE)
endfunction()

# expect_frame(FILE): the first program wrote its default frame, a 640x480 PPM.
function(expect_frame file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the first program wrote no ${file}")
  endif()
  file(SIZE ${file} size)
  if(NOT size EQUAL 921615)
    message(FATAL_ERROR "the first program wrote ${size} bytes to ${file}, not a 640x480 PPM")
  endif()
endfunction()

if(FLAGS STREQUAL "")
  # A clone as the README's reader has it: the source without build trees or what the pages'
  # commands leave in it.
  set(clone ${WORK_DIR}/clone)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
  list(FILTER entries EXCLUDE
       REGEX "^(\\.git|build|build-.*|acquired|first_frame|first-frame\\.p[gp]m)$")
  # This tree too, wherever in the source it stands.
  file(RELATIVE_PATH inside ${SOURCE_DIR} ${BUILD_DIR})
  string(REGEX REPLACE "/.*" "" inside "${inside}")
  list(REMOVE_ITEM entries "${inside}")
  list(TRANSFORM entries PREPEND ${SOURCE_DIR}/)
  message(STATUS "install test: copying the source to ${clone}")
  file(COPY ${entries} DESTINATION ${clone})

  # The README's first command, then its install block: the install takes nothing but what the
  # first command built.
  readme_block("## Two commands" commands)
  string(REGEX REPLACE "\n.*" "" first "${commands}")
  message(STATUS "install test: the README's first command in the copy, which builds the library "
                 "and the example again (minutes; the longest step)")
  paste(${clone} "${first}" out)
  if(NOT EXISTS ${clone}/acquired/frame-010.ppm)
    message(FATAL_ERROR "the README's first command wrote no acquired/frame-010.ppm:\n${out}")
  endif()
  readme_block("After the first command" install)
  message(STATUS "install test: the README's install block")
  paste(${clone} "${install}" out)
else()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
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
message(STATUS "install test: an outside CMake project against the package")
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

# A console application built with the flags of the installed tqx.pc, exactly as a shell user
# builds it, runs with the simulated driver loaded. The driver's log shows that the library
# released everything it held of the driver before the run-time finalised the module.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (scripts/setup-deps.sh installs it)")
endif()
message(STATUS "install test: a console application with the flags of tqx.pc")
set(pcapp ${WORK_DIR}/pkgconfig_app)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    sh -c "${CXX} ${FLAGS} -o ${pcapp} ${PKG_CONFIG_APP} $(${PKG_CONFIG} --cflags --libs tqx)")
set(log ${WORK_DIR}/sim.log)
file(WRITE ${WORK_DIR}/sim.ini "[dadozsim_x64r.dll]\nlog = ${log}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env NORVANE_PATH=${sim_dir}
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

# The first example program in a folder of its own, beside its CMake lines, built against the
# package, writes a frame of the simulated driver: in the release tree by the README's lines
# for it with CMake and without, pasted in the clone with the installed prefix for /opt/tqx and
# the test's home folder; in a sanitizer tree (the lines have no sanitizer flags) by the same
# CMake lines with the tree's flags.
set(wrote "wrote first-frame.ppm, 640x480 pels of image code 5\n")
if(FLAGS STREQUAL "")
  message(STATUS "install test: the README's routes to the first program")
  foreach(route "With CMake" "Without CMake")
    readme_block("${route}" lines)
    paste(${clone} "${lines}" out)
    # The build's lines come first; the program's is the last.
    string(REGEX MATCH "[^\n]*\n$" last "${out}")
    if(NOT last STREQUAL wrote)
      message(FATAL_ERROR "the README's lines:\n${lines}printed [${out}], not [${wrote}] last")
    endif()
  endforeach()
  expect_frame(${home}/tqx-first-cmake/first-frame.ppm)
  expect_frame(${home}/tqx-first/first-frame.ppm)
  # The clone's build tree is most of the test's disk; what it installed stays in the prefix.
  file(REMOVE_RECURSE ${clone})
else()
  set(own ${WORK_DIR}/first_frame)
  file(COPY ${SOURCE_DIR}/examples/first_frame.cpp ${SOURCE_DIR}/examples/first_frame/CMakeLists.txt
       DESTINATION ${own})
  configure_and_build(${own} ${own}/build)
  run(${CMAKE_COMMAND} -E env NORVANE_PATH=${sim_dir} --unset=NORVANE_SYSTEM_PATH
      --unset=TQX_SIM_SETTINGS ${own}/build/first_frame "TQX Sim Bayer 640x480" ${own}/frame)
  expect_frame(${own}/frame.ppm)
endif()
