# The test suites in tests/: a GoogleTest program per area, every test its own CTest test, run from
# the build folder with `ctest -L <area>`.
option(VARNOLT_BUILD_TESTS "Build the test suites, the fuzz targets' replay tests and the benchmarks" ON)

if(VARNOLT_BUILD_TESTS)
    enable_testing()
    add_subdirectory("${PROJECT_SOURCE_DIR}/tests" tests)
endif()
