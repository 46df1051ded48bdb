# Installs the built project into a scratch prefix, checks the installed
# layout, builds a small project against the installed package Sarnovel and
# runs it: the library example of README.md, taken from the README itself so
# that the two cannot drift apart, and the installed command-line tool.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCMAKE_INSTALL_LIBDIR=... -DCMAKE_INSTALL_INCLUDEDIR=...
#         -DCMAKE_INSTALL_BINDIR=... [-DCXX_COMPILER=...] [-DCXX_FLAGS=...]
#         [-DEXE_LINKER_FLAGS=...] [-DDESIGNER_PLUGIN=... -DDESIGNER_PLUGIN_DIR=...]
#         -P InstallAndBuildConsumer.cmake

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR
            CMAKE_INSTALL_BINDIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file
    "${CMAKE_INSTALL_LIBDIR}/libSarnovel.so"
    "${CMAKE_INSTALL_LIBDIR}/cmake/Sarnovel/SarnovelConfig.cmake"
    "${CMAKE_INSTALL_LIBDIR}/cmake/Sarnovel/SarnovelConfigVersion.cmake"
    "${CMAKE_INSTALL_LIBDIR}/cmake/Sarnovel/SarnovelTargets.cmake"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/DBtoSOM.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/TDBStats.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/c_means.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/Classes.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/db/Query.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/controls/Controls.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/graphics/Graphics.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/DesignIntf.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/qt/SarnovelMapView.h"
    "${CMAKE_INSTALL_BINDIR}/sarnovel"
    "${CMAKE_INSTALL_LIBEXECDIR}/sarnovel/sarnovel-pictures")
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The Designer plugin, where it was built (DESIGNER_PLUGIN: its file name).
if(DESIGNER_PLUGIN AND NOT IS_ABSOLUTE "${DESIGNER_PLUGIN_DIR}"
   AND NOT EXISTS "${prefix}/${DESIGNER_PLUGIN_DIR}/${DESIGNER_PLUGIN}")
  message(FATAL_ERROR "not installed: ${DESIGNER_PLUGIN_DIR}/${DESIGNER_PLUGIN}")
endif()
file(GLOB_RECURSE internals "${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/*Internal.h")
if(internals)
  message(FATAL_ERROR "internal headers installed: ${internals}")
endif()

# The first C++ block of the section "Using the library": its #include lines
# open the file, its statements become the body of a function that gets the
# owner the example speaks of.
file(READ "${SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "## Using the library" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"Using the library\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "the section \"Using the library\" of README.md has no C++ example")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 readme)
string(FIND "${readme}" "```" end)
string(SUBSTRING "${readme}" 0 ${end} example)
# Lines as list items; brackets and semicolons kept out of CMake's way.
string(REPLACE "[" "<LB>" example "${example}")
string(REPLACE "]" "<RB>" example "${example}")
string(REPLACE ";" "<SC>" example "${example}")
string(REPLACE "\n" ";" lines "${example}")
set(includes "")
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#include")
    string(APPEND includes "${line}\n")
  else()
    string(APPEND body "    ${line}\n")
  endif()
endforeach()
set(source "// Made from the library example of README.md.\n${includes}\nvoid ReadmeExample(TComponent* owner)\n{\n${body}}\n")
string(REPLACE "<LB>" "[" source "${source}")
string(REPLACE "<RB>" "]" source "${source}")
string(REPLACE "<SC>" ";" source "${source}")
file(WRITE "${WORK_DIR}/readme_example.cpp" "${source}")

set(compiler "")
if(CXX_COMPILER)
  set(compiler "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
# A sanitizer build of the library needs the same runtime in its consumer.
if(CXX_FLAGS)
  list(APPEND compiler "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(EXE_LINKER_FLAGS)
  list(APPEND compiler "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
endif()
run("configuring the consumer"
  "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/install/consumer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DREADME_EXAMPLE=${WORK_DIR}/readme_example.cpp" ${compiler})
run("building the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")

# The example opens the alias SiteBanki; the consumer fills its database.
set(database "${WORK_DIR}/banks.sqlite")
file(WRITE "${WORK_DIR}/aliases.ini" "[SiteBanki]\nDriver=QSQLITE\nDatabase=${database}\n")
run("the consumer" "${CMAKE_COMMAND}" -E env "SARNOVEL_ALIASES=${WORK_DIR}/aliases.ini"
  "${WORK_DIR}/build/consumer" "${database}")
# The Designer form with the map view, shown offscreen.
run("the form consumer" "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${WORK_DIR}/build/mapform")
# It draws through its helper program, found from its own folder.
file(MAKE_DIRECTORY "${WORK_DIR}/planes")
run("the installed tool" "${prefix}/${CMAKE_INSTALL_BINDIR}/sarnovel" train --database "${database}"
  --table banki1 --fields sobsactiv,bancactiv --xdim 4 --ydim 3 --epochs 200 --quiet
  --planes "${WORK_DIR}/planes")
if(NOT EXISTS "${WORK_DIR}/planes/umatrix.png" OR NOT EXISTS "${WORK_DIR}/planes/overview.png")
  message(FATAL_ERROR "the installed tool drew no pictures")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
