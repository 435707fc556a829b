# Varnolt is built for Linux, as a VST3 and a Standalone. The module keeps its symbols in with a GNU
# ld version script; its libraries come through pkg-config, DNS-SD through Avahi, the page through
# WebKitGTK, and it installs into the Linux VST3 bundle layout. Stop at once elsewhere rather than
# halfway through the build.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR
        "Varnolt builds on Linux only (VST3 and Standalone), not on ${CMAKE_SYSTEM_NAME}: the module's "
        "version script, the pkg-config packages, Avahi's DNS-SD and WebKitGTK are Linux pieces.")
endif()

# JUCE has no AAX client on Linux, so there is no AAX format to add.
if(VARNOLT_AAX_SDK_PATH)
    message(WARNING "VARNOLT_AAX_SDK_PATH is ignored: AAX is not built on Linux (JUCE has no AAX client here)")
endif()
