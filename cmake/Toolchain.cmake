# C++17 everywhere; position-independent code, since the shared code goes into a module.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Compiler cache: keeps rebuilds incremental and lets several build folders share JUCE's objects.
find_program(VARNOLT_CCACHE ccache)
if(VARNOLT_CCACHE)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/ccache-launch.sh" "${CMAKE_BINARY_DIR}/ccache-launch" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launch")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launch")
endif()
# Linking the big plug-in objects and every test program against them is a large part of a build:
# lld (multi-threaded) in every build, the sanitizer trees included; gold where lld is missing.
find_program(VARNOLT_LLD ld.lld)
find_program(VARNOLT_GOLD ld.gold)
if(VARNOLT_LLD)
    add_link_options(-fuse-ld=lld)
elseif(VARNOLT_GOLD AND NOT VARNOLT_SANITIZER)
    add_link_options(-fuse-ld=gold)
endif()
