# The cloud tests talk to a fake of the maker's service (tests/fake-service), a Node program that
# each test process starts for itself on a free loopback port.
find_program(VARNOLT_NODE_EXECUTABLE node REQUIRED)
find_program(VARNOLT_NPM_EXECUTABLE npm REQUIRED)

set(varnolt_fake_service_dir "${CMAKE_CURRENT_SOURCE_DIR}/fake-service")
set(varnolt_fake_service_stamp "${CMAKE_CURRENT_BINARY_DIR}/fake-service-modules.stamp")
add_custom_command(OUTPUT "${varnolt_fake_service_stamp}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/npm-ci-once.sh" "${varnolt_fake_service_dir}" --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${varnolt_fake_service_stamp}"
    WORKING_DIRECTORY "${varnolt_fake_service_dir}"
    DEPENDS "${varnolt_fake_service_dir}/package.json" "${varnolt_fake_service_dir}/package-lock.json"
        "${PROJECT_SOURCE_DIR}/scripts/npm-ci-once.sh"
    COMMENT "Installing the fake service's packages"
    VERBATIM)
add_custom_target(varnolt_fake_service_modules ALL DEPENDS "${varnolt_fake_service_stamp}")

varnolt_add_test_suite(varnolt_cloud_tests cloud)
add_dependencies(varnolt_cloud_tests varnolt_fake_service_modules)
target_include_directories(varnolt_cloud_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/cloud")
target_compile_definitions(varnolt_cloud_tests PRIVATE
    "VARNOLT_FAKE_SERVICE_DIR=\"${varnolt_fake_service_dir}\""
    "VARNOLT_NODE_EXECUTABLE=\"${VARNOLT_NODE_EXECUTABLE}\"")

add_test(NAME fake_service_self_test
    COMMAND "${VARNOLT_NODE_EXECUTABLE}" --test test/
    WORKING_DIRECTORY "${varnolt_fake_service_dir}")
set_tests_properties(fake_service_self_test PROPERTIES LABELS cloud TIMEOUT 120)
