# One object library per layer, combined into libtqx.so.
# Sources are found by globbing each layer's folder, so adding a file needs no edit here.

set_property(GLOBAL PROPERTY TQX_SUBSYSTEMS "")
# The folders of the table in the top CMakeLists.txt, in its order: the public headers' folders.
set_property(GLOBAL PROPERTY TQX_LAYER_DIRS "")

# tqx_subsystem(FOLDER DEPENDS ...): the layer of one top-level folder, target tqx_FOLDER. A
# dependency that names a folder of the table means that layer's target.
function(tqx_subsystem dir)
  cmake_parse_arguments(A "" "" "DEPENDS" ${ARGN})
  set(name tqx_${dir})
  set(deps "")
  get_property(layers GLOBAL PROPERTY TQX_LAYER_DIRS)
  foreach(d IN LISTS A_DEPENDS)
    if(d IN_LIST layers)
      list(APPEND deps tqx_${d})
    else()
      list(APPEND deps ${d})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TQX_LAYER_DIRS ${dir})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  # Public headers include each other as <tqx/FOLDER/...>, as a user's program does.
  set(includes $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  if(srcs)
    add_library(${name} OBJECT ${srcs})
    target_include_directories(${name} PUBLIC ${includes})
    target_link_libraries(${name} PUBLIC ${deps})
    # Symbols stay visible: libtqx.so is the library's whole interface. Nothing replaces a
    # library function from outside, so calls within a file bind to it and may inline, not go
    # through the jump table.
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    # Batched compilation: names private to a file (an anonymous namespace, static) must still
    # differ from those of the other files of its folder.
    if(TQX_UNITY_BATCH GREATER 1)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${TQX_UNITY_BATCH})
      # g++ takes a batched file for a header, whose classes of file-private types it warns of.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    set_property(GLOBAL APPEND PROPERTY TQX_SUBSYSTEMS ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

function(tqx_library)
  get_property(subs GLOBAL PROPERTY TQX_SUBSYSTEMS)
  set(objs "")
  foreach(s IN LISTS subs)
    list(APPEND objs $<TARGET_OBJECTS:${s}>)
  endforeach()
  add_library(tqx SHARED ${objs} ${PROJECT_SOURCE_DIR}/cmake/tqx_library.cpp)
  add_library(TQX::tqx ALIAS tqx)
  target_include_directories(tqx PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  target_link_libraries(tqx PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  # Consumers compile without contraction too, because inline code of the public headers relies
  # on each product being rounded before it is added: qc2Matrix::set computes the determinant
  # d*a - c*b that the singular test compares with 0 and operator== compares exactly, and the
  # affine and perspective maps must give what the library's own mapPoints give. Fused into a
  # multiply-add where the processor has one, [[0.1, 0.2], [0.3, 0.6]] gets a determinant of
  # 3.3e-18 in a consumer's code and 0 in the library's, and an inline copy that the library may
  # bind to differs from its own. A consumer that wants fused arithmetic in code of its own that
  # includes no TQX header can compile those files with -ffp-contract=fast.
  target_compile_options(tqx INTERFACE -ffp-contract=off)
  # Every executable gets the small object that orders the library's driver clean-up before the
  # run-time finalises driver modules (see the file).
  include(GNUInstallDirs)
  target_sources(tqx INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/cmake/tqx_exit_order.cpp>$<INSTALL_INTERFACE:${CMAKE_INSTALL_DATADIR}/tqx/tqx_exit_order.cpp>>")
  set_target_properties(tqx PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                       EXPORT_NAME tqx)

  # In the build tree <tqx/FOLDER/...> is the source folder itself, through a link.
  get_property(layers GLOBAL PROPERTY TQX_LAYER_DIRS)
  foreach(dir IN LISTS layers)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/tqx)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/include/tqx/${dir} SYMBOLIC)
  endforeach()
  # The umbrella header <tqx/tqx.h> includes every public header.
  set(headers "")
  foreach(dir IN LISTS layers)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND headers ${found})
  endforeach()
  list(FILTER headers EXCLUDE REGEX "(^|/)internal/")
  list(SORT headers)
  set(text "// Generated: includes every public TQX header.\n#pragma once\n")
  foreach(h IN LISTS headers)
    string(APPEND text "#include <tqx/${h}>\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/tqx/tqx.h CONTENT "${text}")
endfunction()

# TQX::console supplies the process main: it decodes argv and runs the library's console entry
# point, which calls the application's qf_applicationMain.
function(tqx_console dir)
  set_property(GLOBAL APPEND PROPERTY TQX_LAYER_DIRS ${dir})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(tqx_console STATIC ${srcs})
    target_link_libraries(tqx_console PUBLIC tqx)
  else()
    add_library(tqx_console INTERFACE)
    target_link_libraries(tqx_console INTERFACE tqx)
  endif()
  add_library(TQX::console ALIAS tqx_console)
  set_target_properties(tqx_console PROPERTIES EXPORT_NAME console)
  # The exit-order object as an archive of its own, for builds without CMake (tqx.pc links it
  # whole: nothing refers to it, its initialisation is what it is for).
  add_library(tqx_exit_order STATIC ${PROJECT_SOURCE_DIR}/cmake/tqx_exit_order.cpp)
endfunction()

function(tqx_install)
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)
  install(TARGETS tqx tqx_console EXPORT TQXTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS tqx_exit_order ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # tqx.pc finds the rest from its own folder, so the tree may be installed under any prefix.
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    set(TQX_PC_PREFIX "")
    set(TQX_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  else()
    file(RELATIVE_PATH TQX_PC_PREFIX /root/${pcdir} /root)
    string(REGEX REPLACE "/$" "" TQX_PC_PREFIX "${TQX_PC_PREFIX}")
    set(TQX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
    set(TQX_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  else()
    set(TQX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tqx.pc.in ${PROJECT_BINARY_DIR}/tqx.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tqx.pc DESTINATION ${pcdir})
  # The public headers only: those of internal/ folders are the library's own, which no public
  # header includes (the install test checks that the installed headers
  # need nothing else).
  get_property(layers GLOBAL PROPERTY TQX_LAYER_DIRS)
  foreach(dir IN LISTS layers)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      continue()
    endif()
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tqx
            FILES_MATCHING PATTERN "*.h"
            PATTERN "internal" EXCLUDE)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/include/tqx/tqx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tqx)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/tqx_exit_order.cpp DESTINATION ${CMAKE_INSTALL_DATADIR}/tqx)
  install(EXPORT TQXTargets NAMESPACE TQX:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TQX)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TQXConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TQXConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TQX)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/TQXConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/TQXConfig.cmake ${PROJECT_BINARY_DIR}/TQXConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TQX)
endfunction()
