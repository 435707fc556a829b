# -DVARNOLT_SANITIZER=address,undefined or thread builds everything with those sanitizers.
set(VARNOLT_SANITIZER "" CACHE STRING "Sanitizer for the whole build: address, undefined or thread")
if(VARNOLT_SANITIZER)
    set(flags -fsanitize=${VARNOLT_SANITIZER} -fno-omit-frame-pointer)
    if(VARNOLT_SANITIZER MATCHES "undefined")
        list(APPEND flags -fno-sanitize-recover=all)
    endif()
    add_compile_options(${flags})
    add_link_options(${flags})
endif()

# -DVARNOLT_FUZZ=ON instruments every object for libFuzzer and builds the fuzz targets (clang).
option(VARNOLT_FUZZ "Instrument for libFuzzer and build the fuzz targets" OFF)
if(VARNOLT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VARNOLT_FUZZ needs clang (for example CXX=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
