# Compiler cache: keeps rebuilds incremental and lets several build folders share JUCE's objects.
find_program(VARNOLT_CCACHE ccache)
if(VARNOLT_CCACHE)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/ccache-launch.sh" "${CMAKE_BINARY_DIR}/ccache-launch" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launch")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/ccache-launch")
endif()
# Linking the big plug-in objects is a large part of an incremental build: prefer a faster linker.
include(CheckCXXSourceCompiles)
find_program(VARNOLT_GOLD ld.gold)
if(VARNOLT_GOLD AND NOT VARNOLT_SANITIZER)
    add_link_options(-fuse-ld=gold)
endif()
