# The picture library's benchmarks and the sanitizer run of the saved-state reader.

if(NOT VARNOLT_BUILD_TESTS)
    return()
endif()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Benchmarks of the picture operations against the floors they cannot beat.
# libvips is the peer they are compared with, linked into the benchmark only.
pkg_check_modules(varnolt_bench_vips REQUIRED IMPORTED_TARGET vips)
add_executable(varnolt_library_bench "${CMAKE_SOURCE_DIR}/bench/LibraryBenchmarks.cpp"
                                     "${CMAKE_SOURCE_DIR}/bench/BenchPeers.cpp")
target_link_libraries(varnolt_library_bench PRIVATE Varnolt benchmark::benchmark PkgConfig::varnolt_bench_vips
                                                    PkgConfig::varnolt_image_decoders)
target_include_directories(varnolt_library_bench PRIVATE $<TARGET_PROPERTY:Varnolt,INCLUDE_DIRECTORIES>)
target_compile_definitions(varnolt_library_bench PRIVATE $<TARGET_PROPERTY:Varnolt,COMPILE_DEFINITIONS>)
target_compile_options(varnolt_library_bench PRIVATE -Wall -Wextra)
add_test(NAME library_benchmarks_smoke
         COMMAND varnolt_library_bench --benchmark_min_time=0.001 --benchmark_repetitions=1)
set_tests_properties(library_benchmarks_smoke PROPERTIES LABELS bench TIMEOUT 600)

# The saved-state reader takes bytes from any project file: run its byte-level tests under
# AddressSanitizer. Only juce_core is compiled for it, so this stays cheap.
if(NOT VARNOLT_SANITIZER)
    juce_add_console_app(varnolt_stateblob_asan PRODUCT_NAME "varnolt_stateblob_asan")
    target_sources(varnolt_stateblob_asan PRIVATE
        "${CMAKE_SOURCE_DIR}/source/core/StateBlob.cpp"
        "${CMAKE_SOURCE_DIR}/tests/core/StateBlobCodecTests.cpp")
    target_include_directories(varnolt_stateblob_asan PRIVATE "${CMAKE_SOURCE_DIR}/source")
    target_compile_definitions(varnolt_stateblob_asan PRIVATE
        JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_STANDALONE_APPLICATION=1)
    target_link_libraries(varnolt_stateblob_asan PRIVATE juce::juce_core GTest::gtest GTest::gtest_main)
    target_compile_options(varnolt_stateblob_asan PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(varnolt_stateblob_asan PRIVATE -fsanitize=address,undefined)
    add_test(NAME state_blob_reader_under_asan COMMAND varnolt_stateblob_asan)
    set_tests_properties(state_blob_reader_under_asan PROPERTIES LABELS core
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
endif()

# What idle instances cost a host (wake-ups, threads, CPU, closing time); run by hand with the
# local-network daemons up, see bench/README.md.
add_executable(varnolt_idle_bench "${CMAKE_SOURCE_DIR}/bench/IdleInstancesBenchmark.cpp")
target_link_libraries(varnolt_idle_bench PRIVATE Varnolt)
target_include_directories(varnolt_idle_bench PRIVATE $<TARGET_PROPERTY:Varnolt,INCLUDE_DIRECTORIES>)
target_compile_definitions(varnolt_idle_bench PRIVATE $<TARGET_PROPERTY:Varnolt,COMPILE_DEFINITIONS>)
target_compile_options(varnolt_idle_bench PRIVATE -Wall -Wextra)
