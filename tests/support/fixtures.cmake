# fixtures.cmake: the CTest fixtures for the servers the tests talk to, each started before the
# first test that needs it and stopped after the last. Tests find them through files in the
# build folder; without a server they fail, never skip.
#   mariadb        a private MariaDB server; its port in ${CMAKE_BINARY_DIR}/mariadb/port
#   update_server  the stand-in update server over TLS with a fresh CA;
#                  ${CMAKE_BINARY_DIR}/update-server/server.env
#   xvfb           a virtual X display; ":N" in ${CMAKE_BINARY_DIR}/xvfb/display
set(mariadb_state ${CMAKE_BINARY_DIR}/mariadb)
add_test(NAME mariadb_start
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mariadb-server.sh start ${mariadb_state})
add_test(NAME mariadb_stop
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mariadb-server.sh stop ${mariadb_state})
set_tests_properties(mariadb_start PROPERTIES FIXTURES_SETUP mariadb TIMEOUT 600)
set_tests_properties(mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb)

set(update_server_script ${CMAKE_CURRENT_LIST_DIR}/update_server_fixture.sh)
add_test(NAME update_server_start
  COMMAND sh ${update_server_script} start ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
add_test(NAME update_server_stop
  COMMAND sh ${update_server_script} stop ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(update_server_start PROPERTIES FIXTURES_SETUP update_server)
set_tests_properties(update_server_stop PROPERTIES FIXTURES_CLEANUP update_server)

set(xvfb_state ${CMAKE_BINARY_DIR}/xvfb)
add_test(NAME xvfb_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/xvfb-server.sh start ${xvfb_state})
add_test(NAME xvfb_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/xvfb-server.sh stop ${xvfb_state})
set_tests_properties(xvfb_start PROPERTIES FIXTURES_SETUP xvfb)
set_tests_properties(xvfb_stop PROPERTIES FIXTURES_CLEANUP xvfb)
