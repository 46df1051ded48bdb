# Qt signals for a database map's events and training on a worker thread,
# part of the shared library Sarnovel. Included by the library's own list
# after the target exists; headers are included as "qt/<name>.h".
set(SARNOVEL_QT_RUN_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/SarnovelMapEvents.h
  ${CMAKE_CURRENT_LIST_DIR}/SarnovelTrainer.h)
set(SARNOVEL_QT_RUN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SarnovelMapEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SarnovelTrainer.cpp)
target_sources(Sarnovel PRIVATE ${SARNOVEL_QT_RUN_HEADERS} ${SARNOVEL_QT_RUN_SOURCES})
target_include_directories(Sarnovel PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
install(FILES ${SARNOVEL_QT_RUN_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sarnovel/qt)
