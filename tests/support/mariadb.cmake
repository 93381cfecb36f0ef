# mariadb.cmake: the CTest fixture "mariadb", a private MariaDB server started before the first
# test that needs it and stopped after the last, and lumetra_add_mariadb_tests(), which is
# lumetra_add_tests() for suites that need it. The tests find the server's port in
# ${CMAKE_BINARY_DIR}/mariadb/port; without a server they fail.
include_guard(GLOBAL)

set(LUMETRA_MARIADB_STATE ${CMAKE_BINARY_DIR}/mariadb)
add_test(NAME mariadb_start
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mariadb-server.sh start ${LUMETRA_MARIADB_STATE})
add_test(NAME mariadb_stop
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mariadb-server.sh stop ${LUMETRA_MARIADB_STATE})
set_tests_properties(mariadb_start PROPERTIES FIXTURES_SETUP mariadb TIMEOUT 600)
set_tests_properties(mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb)

function(lumetra_add_mariadb_tests subsystem)
  add_executable(${subsystem}_tests ${ARGN})
  target_link_libraries(${subsystem}_tests PRIVATE lumetra_core lumetra_warnings GTest::gtest_main)
  target_include_directories(${subsystem}_tests PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  gtest_discover_tests(${subsystem}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${subsystem} FIXTURES_REQUIRED mariadb
    ENVIRONMENT "LUMETRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
