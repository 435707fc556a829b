# The local-network tests talk to real peers: a system D-Bus and an Avahi daemon that see only the
# loopback interface, started by a fixture of this suite and stopped by it whether the tests pass
# or not. The tests share those daemons, so they run one at a time.
file(GLOB_RECURSE localnet_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/localnet/*.cpp")
add_executable(varnolt_localnet_tests ${localnet_test_sources})
target_link_libraries(varnolt_localnet_tests PRIVATE varnolt_test_support varnolt_allocation_control)
target_compile_options(varnolt_localnet_tests PRIVATE -Wall -Wextra)
varnolt_precompile_common_headers(varnolt_localnet_tests)
varnolt_compile_in_groups(varnolt_localnet_tests)
varnolt_link_at_fixed_address(varnolt_localnet_tests)

set(localnet_daemon_state "${CMAKE_CURRENT_BINARY_DIR}/localnet-daemons")
add_test(NAME localnet_daemons_start
         COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/localnet/start-daemons.sh" "${localnet_daemon_state}")
add_test(NAME localnet_daemons_stop
         COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/localnet/stop-daemons.sh" "${localnet_daemon_state}")
# One at a time, the suite takes minutes: a cost above every other test's makes CTest start it first,
# so that its chain runs beside the other tests instead of after them.
set_tests_properties(localnet_daemons_start PROPERTIES
    FIXTURES_SETUP localnet_daemons RESOURCE_LOCK localnet_daemons LABELS localnet TIMEOUT 60 COST 1000)
set_tests_properties(localnet_daemons_stop PROPERTIES
    FIXTURES_CLEANUP localnet_daemons RESOURCE_LOCK localnet_daemons LABELS localnet TIMEOUT 60)

varnolt_discover_tests(varnolt_localnet_tests LABELS localnet
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED localnet_daemons RESOURCE_LOCK localnet_daemons COST 1000)
add_dependencies(varnolt_test_suites varnolt_localnet_tests)
