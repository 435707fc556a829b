# Benchmarks, built with the tests; bench/README.md says how to run them and what they report.
if(NOT VARNOLT_BUILD_TESTS)
    return()
endif()

find_package(benchmark REQUIRED)

# The picture operations against the floors they cannot beat. libvips is the peer they are compared
# with, linked into the benchmark only.
pkg_check_modules(varnolt_bench_vips REQUIRED IMPORTED_TARGET vips)
add_executable(varnolt_library_bench "${PROJECT_SOURCE_DIR}/bench/LibraryBenchmarks.cpp"
                                     "${PROJECT_SOURCE_DIR}/bench/BenchPeers.cpp")
target_link_libraries(varnolt_library_bench PRIVATE Varnolt benchmark::benchmark PkgConfig::varnolt_bench_vips
                                                    PkgConfig::varnolt_image_decoders)
target_include_directories(varnolt_library_bench PRIVATE $<TARGET_PROPERTY:Varnolt,INCLUDE_DIRECTORIES>)
target_compile_definitions(varnolt_library_bench PRIVATE $<TARGET_PROPERTY:Varnolt,COMPILE_DEFINITIONS>)
# Line tables only, as for the test programs.
target_compile_options(varnolt_library_bench PRIVATE -Wall -Wextra $<$<CONFIG:RelWithDebInfo>:-g1>)
add_test(NAME library_benchmarks_smoke
         COMMAND varnolt_library_bench --benchmark_min_time=0.001 --benchmark_repetitions=1)
# Started first (high cost): it takes one slot for a minute or two.
set_tests_properties(library_benchmarks_smoke PROPERTIES LABELS bench TIMEOUT 600 COST 500)

# What idle instances cost a host (wake-ups, threads, CPU, closing time); run by hand with the
# local-network daemons up.
add_executable(varnolt_idle_bench "${PROJECT_SOURCE_DIR}/bench/IdleInstancesBenchmark.cpp")
target_link_libraries(varnolt_idle_bench PRIVATE Varnolt)
target_include_directories(varnolt_idle_bench PRIVATE $<TARGET_PROPERTY:Varnolt,INCLUDE_DIRECTORIES>)
target_compile_definitions(varnolt_idle_bench PRIVATE $<TARGET_PROPERTY:Varnolt,COMPILE_DEFINITIONS>)
target_compile_options(varnolt_idle_bench PRIVATE -Wall -Wextra $<$<CONFIG:RelWithDebInfo>:-g1>)

# The same figures with the built VST3 loaded by a host of our own, compiled from the framework
# separately from the plug-in; run by hand.
juce_add_console_app(varnolt_hosted_idle_bench PRODUCT_NAME "varnolt_hosted_idle_bench")
target_sources(varnolt_hosted_idle_bench PRIVATE "${PROJECT_SOURCE_DIR}/bench/HostedIdleBenchmark.cpp")
target_compile_definitions(varnolt_hosted_idle_bench PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    "VARNOLT_VST3_BUNDLE=\"${VARNOLT_VST3_BUNDLE}\"")
target_link_libraries(varnolt_hosted_idle_bench PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
add_dependencies(varnolt_hosted_idle_bench Varnolt_VST3)
# It compiles the framework once more: built only when asked for, never by CI.
set_target_properties(varnolt_hosted_idle_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
