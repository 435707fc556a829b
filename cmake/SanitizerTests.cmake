# The saved-state reader takes bytes from any project file: run its byte-level tests under
# AddressSanitizer in every build, not only in the sanitizer trees. Only juce_core is compiled for
# it, unoptimised, so this stays cheap. Left out of the sanitizer trees, whose own flags it would
# clash with.
if(NOT VARNOLT_BUILD_TESTS OR VARNOLT_SANITIZER)
    return()
endif()

find_package(GTest REQUIRED)

juce_add_console_app(varnolt_stateblob_asan PRODUCT_NAME "varnolt_stateblob_asan")
target_sources(varnolt_stateblob_asan PRIVATE
    "${PROJECT_SOURCE_DIR}/source/core/state/StateBlob.cpp"
    "${PROJECT_SOURCE_DIR}/tests/core/state/StateBlobCodecTests.cpp")
target_include_directories(varnolt_stateblob_asan PRIVATE "${PROJECT_SOURCE_DIR}/source")
target_compile_definitions(varnolt_stateblob_asan PRIVATE
    JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_STANDALONE_APPLICATION=1)
target_link_libraries(varnolt_stateblob_asan PRIVATE juce::juce_core GTest::gtest GTest::gtest_main)
# Unoptimised, with line tables, as in the sanitizer trees: with both sanitizers gcc spends several
# times as long on juce_core at -O2 -g as at -O0 -g1.
target_compile_options(varnolt_stateblob_asan PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    $<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-g1>)
target_link_options(varnolt_stateblob_asan PRIVATE -fsanitize=address,undefined)
add_test(NAME state_blob_reader_under_asan COMMAND varnolt_stateblob_asan)
set_tests_properties(state_blob_reader_under_asan PROPERTIES LABELS core
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
