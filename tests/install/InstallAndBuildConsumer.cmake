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
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/SOMScaling.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/SOMNullPolicy.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/SOMMemoryDataSet.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/Classes.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/db/Query.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/controls/Controls.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/graphics/Graphics.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/DesignIntf.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/qt/SarnovelMapEvents.h"
    "${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/qt/SarnovelTrainer.h"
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

# The first C++ block of the section "Using the library", a whole program,
# is built as it stands; the consumer adds the checks of what it computed.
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
if(NOT example MATCHES "int main\\(")
  message(FATAL_ERROR "the library example of README.md is no whole program (no main)")
endif()
file(WRITE "${WORK_DIR}/readme_example.cpp" "// Made from the library example of README.md.\n${example}")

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

# The example registers the alias SiteBanki for the file it is given; the
# consumer's checks fill that database first and end the program once its
# map is trained and computed. No aliases file is there to help it.
set(database "${WORK_DIR}/banks.sqlite")
run("the consumer" "${CMAKE_COMMAND}" -E env "SARNOVEL_ALIASES=${WORK_DIR}/no-aliases.ini"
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
