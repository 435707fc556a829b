# JUCE 8 lives outside the clone, fetched by scripts/setup.sh; its path is in the cache's juce-dir.
set(VARNOLT_CACHE_DIR "$ENV{HOME}/.cache/varnolt" CACHE PATH "Folder that scripts/setup.sh fills")
if(DEFINED ENV{VARNOLT_CACHE})
    set(VARNOLT_CACHE_DIR "$ENV{VARNOLT_CACHE}" CACHE PATH "" FORCE)
endif()
if(NOT JUCE_DIR)
    if(NOT EXISTS "${VARNOLT_CACHE_DIR}/juce-dir")
        message(FATAL_ERROR "JUCE is missing: run scripts/setup.sh first")
    endif()
    file(READ "${VARNOLT_CACHE_DIR}/juce-dir" juce_dir_text)
    string(STRIP "${juce_dir_text}" juce_dir_text)
    set(JUCE_DIR "${juce_dir_text}" CACHE PATH "JUCE 8 source tree")
endif()
# The framework builds its tool juceaide while configuring, in a nested configure that takes its
# compiler from the environment, where CMake has put this tree's. Name the system's default compiler
# there instead, so that every tree (the clang one too) builds the same juceaide and the compiler
# cache serves all but the first: built by clang, it cost the sanitizer tree minutes of CPU.
find_program(VARNOLT_HOST_CC cc)
find_program(VARNOLT_HOST_CXX c++)
set(varnolt_env_cc "$ENV{CC}")
set(varnolt_env_cxx "$ENV{CXX}")
if(VARNOLT_HOST_CC AND VARNOLT_HOST_CXX)
    set(ENV{CC} "${VARNOLT_HOST_CC}")
    set(ENV{CXX} "${VARNOLT_HOST_CXX}")
endif()
add_subdirectory("${JUCE_DIR}" JUCE EXCLUDE_FROM_ALL)
set(ENV{CC} "${varnolt_env_cc}")
set(ENV{CXX} "${varnolt_env_cxx}")
