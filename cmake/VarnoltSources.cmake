# The plug-in's own code, compiled into the shared code target that every format and the tests link.
file(GLOB_RECURSE varnolt_sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.h")
# The Standalone's own application is not shared code: plug-in hosts never load it.
list(FILTER varnolt_sources EXCLUDE REGEX "/source/standalone/")
target_sources(Varnolt PRIVATE ${varnolt_sources})
target_sources(Varnolt_Standalone PRIVATE "${CMAKE_SOURCE_DIR}/source/standalone/VarnoltStandaloneApp.cpp")
target_compile_definitions(Varnolt_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_include_directories(Varnolt PUBLIC "${CMAKE_SOURCE_DIR}/source")
# The plug-in's own files are compiled in groups, and with clang (the sanitizer trees) share one
# parse of the framework's and the JSON library's headers, as the test programs do. The framework's
# own module files define what their headers compile before they include them, so they are left as
# they are; the C file needs no C++ header.
file(GLOB varnolt_framework_units "${JUCE_DIR}/modules/*/*.cpp" "${JUCE_DIR}/modules/*/*.c")
set_source_files_properties(${varnolt_framework_units} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON
    # Line tables name the framework's frames in a crash's stack; describing its variables too
    # made its big files compile a third slower.
    COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
set_target_properties(Varnolt PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
# GCC takes a grouped file for a header and would warn of every type in an unnamed namespace.
target_compile_options(Varnolt PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(Varnolt PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:<juce_gui_extra/juce_gui_extra.h$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<juce_audio_processors/juce_audio_processors.h$<ANGLE-R>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>")
endif()

find_package(PkgConfig REQUIRED)
# Debian's JUCE uses the system's codecs instead of its bundled copies.
pkg_check_modules(varnolt_codecs REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libjpeg libpng zlib)
# Pictures from outside are decoded by these libraries, never by the framework's own loaders.
pkg_check_modules(varnolt_image_decoders REQUIRED IMPORTED_TARGET libturbojpeg spng libgif)
find_package(nlohmann_json 3.11 REQUIRED)
# The service client drives libcurl itself: the framework's stream can neither be stopped nor limited.
pkg_check_modules(varnolt_curl REQUIRED IMPORTED_TARGET libcurl>=7.85)

target_compile_definitions(Varnolt
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Varnolt
    PRIVATE
        juce::juce_audio_utils
        juce::juce_gui_extra
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        juce::juce_recommended_warning_flags
        PkgConfig::varnolt_image_decoders
    PUBLIC
        nlohmann_json::nlohmann_json
        PkgConfig::varnolt_codecs
        PkgConfig::varnolt_curl)

# The built VST3 bundle, for the install step and the tests that load it as a host does.
set(VARNOLT_VST3_BUNDLE "$<TARGET_GENEX_EVAL:Varnolt_VST3,$<TARGET_PROPERTY:Varnolt_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

# The maker's service. The real host is release configuration; tests point the plug-in at their
# own fake service through the VARNOLT_SERVICE_URL environment variable.
set(VARNOLT_SERVICE_BASE_URL "https://service.varnolt.invalid" CACHE STRING "Base URL of the maker's service (https, no trailing slash)")
target_compile_definitions(Varnolt PRIVATE "VARNOLT_SERVICE_BASE_URL=\"${VARNOLT_SERVICE_BASE_URL}\"")
