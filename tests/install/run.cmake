# cmake -P run.cmake: install a tree into a fresh prefix and build programs against the package.
# The release tree (no sanitizer flags) is checked as a newcomer meets it: a copy of the source
# without any build tree, where the README's first command alone builds, then the README's
# install block into the prefix of one's own it names, its CMake route and its pkg-config route,
# each run as the page gives it, without root. A sanitizer tree installs itself into a prefix of
# the test's and builds the same programs with its flags. Both then run the installed programs,
# compile a consumer of every public header with -Wpedantic -Werror and build every example
# program, copied out of the tree, against the package.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(home ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${home})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# readme_block(AFTER VAR): the first sh block of the README after the text AFTER.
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
  # The install block names the prefix once, in a variable that the later blocks use in the same
  # shell: its settings go before each of them.
  readme_block("After the first command" install)
  set(settings "")
  string(REPLACE "\n" ";" install_lines "${install}")
  foreach(line IN LISTS install_lines)
    if(line MATCHES "^(export )?[A-Za-z_][A-Za-z_0-9]*=[^ \t]*$")
      string(APPEND settings "${line}\n")
    endif()
  endforeach()
  if(settings STREQUAL "")
    message(FATAL_ERROR "README.md: the install block names no prefix:\n${install}")
  endif()
  paste(${home} "${settings}printf %s \"$TQX\"" prefix)
  if(NOT prefix MATCHES "^${home}/")
    message(FATAL_ERROR "README.md: the install goes to ${prefix}, outside the user's home")
  endif()
  message(STATUS "install test: the README's install block")
  paste(${clone} "${install}" out)
  # Its last line acquired frames with the installed program.
  set(frames_folder "")
  if(out MATCHES "3 frames in [^\n]*, 3 files in ([^\n]*)\n$")
    set(frames_folder "${CMAKE_MATCH_1}")
  endif()
  if(frames_folder STREQUAL "" OR NOT EXISTS "${frames_folder}/frame-003.ppm")
    message(FATAL_ERROR "the README's install block:\n${install}printed [${out}], no 3 frames")
  endif()

  # The first command from another folder builds in the clone and writes where it was run.
  set(elsewhere ${home}/elsewhere)
  file(MAKE_DIRECTORY ${elsewhere})
  paste(${elsewhere} "${clone}/scripts/run-example.sh --count 1\n${clone}/scripts/run-example.sh -c 1 -o out" out)
  if(NOT EXISTS ${elsewhere}/acquired/frame-001.ppm OR NOT EXISTS ${elsewhere}/out/frame-001.ppm OR
     EXISTS ${clone}/out)
    message(FATAL_ERROR "scripts/run-example.sh run from ${elsewhere} wrote its frames elsewhere")
  endif()
else()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
set(sim_dir ${prefix}/${LIBDIR}/tqx/drivers/sim)
foreach(f include/tqx/tqx.h include/tqx/std/except/except.h lib/cmake/TQX/TQXConfig.cmake
          bin/tqx-registry bin/tqx-ccf bin/tqx-acquire ${LIBDIR}/libtqx_programs.a
          include/tqx/tools/support/options.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The public headers only; each includes the others as a user's program does, <tqx/...> from the
# include root, and finds them there.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/tqx ${prefix}/include/tqx/*.h)
foreach(h IN LISTS headers)
  if(h MATCHES "(^|/)internal/|_internal\\.h$")
    message(FATAL_ERROR "an internal header is installed: include/tqx/${h}")
  endif()
  file(STRINGS ${prefix}/include/tqx/${h} includes REGEX "^#[ ]*include[ ]*(\"|<tqx/)")
  foreach(line IN LISTS includes)
    if(line MATCHES "<tqx/([^>]*)>")
      if(NOT EXISTS ${prefix}/include/tqx/${CMAKE_MATCH_1})
        message(FATAL_ERROR "include/tqx/${h} includes <tqx/${CMAKE_MATCH_1}>, which is not installed")
      endif()
    elseif(line MATCHES "\"([^\"]*)\"")
      get_filename_component(here ${h} DIRECTORY)
      if(NOT EXISTS ${prefix}/include/tqx/${here}/${CMAKE_MATCH_1})
        message(FATAL_ERROR "include/tqx/${h} includes \"${CMAKE_MATCH_1}\", which is not beside it: "
                            "a header of the library includes another as <tqx/...>")
      endif()
    endif()
  endforeach()
endforeach()

# The installed programs, with the installed simulated driver.
set(frames ${WORK_DIR}/frames)
run(${CMAKE_COMMAND} -E env NORVANE_PATH=${sim_dir} --unset=NORVANE_SYSTEM_PATH
    --unset=TQX_SIM_SETTINGS ${prefix}/bin/tqx-acquire --count 2 --out ${frames})
if(NOT EXISTS ${frames}/frame-002.ppm)
  message(FATAL_ERROR "the installed tqx-acquire wrote no ${frames}/frame-002.ppm")
endif()
set(ccf ${WORK_DIR}/ccf/cam.ccf)
file(WRITE ${ccf} "format name = \"Installed 64x32\"\nformat width = 64\nformat height = 32\n"
                 "format bits_per_pel = 8\n")
file(CHMOD ${ccf} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(step "sum;${ccf}: ccf_checksum 0x"
             "check;${ccf}: format \"Installed 64x32\", 64x32, 8 bits a pel\n")
  list(GET step 0 command)
  list(GET step 1 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=TQX_REGISTRY_FILE
                          ${prefix}/bin/tqx-ccf ${command} ${ccf}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  string(FIND "${o}" "${want}" at)
  if(NOT rc STREQUAL "0" OR NOT at EQUAL 0)
    message(FATAL_ERROR "tqx-ccf ${command}: status ${rc}\nstdout [${o}]\nstderr [${e}]")
  endif()
endforeach()
# configure_and_build(SOURCE BUILD [CMAKE ARGS]): an outside CMake project against the installed
# package.
function(configure_and_build source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" ${ARGN})
  run(${CMAKE_COMMAND} --build ${build})
endfunction()
# The example programs, copied out of the tree as a user copies them: the project builds each
# against the package alone.
set(examples ${WORK_DIR}/examples)
file(GLOB example_files ${SOURCE_DIR}/examples/*.cpp ${SOURCE_DIR}/examples/*.h)
file(COPY ${example_files} DESTINATION ${examples})
message(STATUS "install test: an outside CMake project and every example against the package")
configure_and_build(${PROJECT_DIR} ${WORK_DIR}/build -DTQX_EXAMPLES=${examples})
# The streaming example, built so, takes frames from the installed simulated driver.
execute_process(COMMAND ${CMAKE_COMMAND} -E env NORVANE_PATH=${sim_dir} --unset=NORVANE_SYSTEM_PATH
                        --unset=TQX_SIM_SETTINGS ${WORK_DIR}/build/example_stream --count 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
if(NOT rc STREQUAL "0" OR NOT o MATCHES "\n2 frames in [^\n]*, [0-9]+ completion callbacks\n$")
  message(FATAL_ERROR "the streaming example built from the package: status ${rc}\n"
                      "stdout [${o}]\nstderr [${e}]")
endif()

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
    sh -c "${CXX} ${FLAGS} -Wall -Wextra -Wpedantic -Werror -o ${pcapp} ${PKG_CONFIG_APP} $(${PKG_CONFIG} --cflags --libs tqx)")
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
# for it with CMake and without, pasted in the clone after the install block's settings, with
# the test's home folder; in a sanitizer tree (the lines have no sanitizer flags) by the same
# CMake lines with the tree's flags.
set(wrote "wrote first-frame.ppm, 640x480 pels of image code 5 (Bayer8)\n")
if(FLAGS STREQUAL "")
  message(STATUS "install test: the README's routes to the first program")
  foreach(route "With CMake" "Without CMake")
    readme_block("${route}" lines)
    paste(${clone} "${settings}${lines}" out)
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
  file(COPY ${SOURCE_DIR}/examples/first_frame.cpp ${SOURCE_DIR}/examples/picture_file.h
       ${SOURCE_DIR}/examples/first_frame/CMakeLists.txt DESTINATION ${own})
  configure_and_build(${own} ${own}/build)
  run(${CMAKE_COMMAND} -E env NORVANE_PATH=${sim_dir} --unset=NORVANE_SYSTEM_PATH
      --unset=TQX_SIM_SETTINGS ${own}/build/first_frame "TQX Sim Bayer 640x480" ${own}/frame)
  expect_frame(${own}/frame.ppm)
endif()

# The remote-call example in a folder of its own, beside its CMake lines, built against the
# package: its peer answers every call.
set(own ${WORK_DIR}/remote_call)
file(COPY ${SOURCE_DIR}/examples/remote_call.cpp ${SOURCE_DIR}/examples/remote_call/CMakeLists.txt
     DESTINATION ${own})
configure_and_build(${own} ${own}/build)
execute_process(COMMAND ${own}/build/remote_call RESULT_VARIABLE rc OUTPUT_VARIABLE o
                ERROR_VARIABLE e)
if(NOT rc STREQUAL "0" OR NOT o MATCHES "^add\\(2, 3\\) = 5 on the peer\n" OR NOT e STREQUAL "")
  message(FATAL_ERROR "${own}/build/remote_call: status ${rc}\nstdout [${o}]\nstderr [${e}]")
endif()
