# The fuzz targets in fuzz/: a replay program per target in every build (CTest runs the seeds and
# saved crashes through it), libFuzzer programs in a tree configured with VARNOLT_FUZZ.
if(VARNOLT_BUILD_TESTS)
    add_subdirectory("${PROJECT_SOURCE_DIR}/fuzz" fuzz)
endif()
