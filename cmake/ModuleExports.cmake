# Only the plug-in entry points leave the VST3 module, so that libraries compiled into it cannot
# clash with another plug-in's copies in the same host; and the web view's entry point, which the
# framework's web view helper process looks up in the module by name (the editor is blank without).
set(varnolt_exports "${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
target_link_options(Varnolt_VST3 PRIVATE "-Wl,--version-script=${varnolt_exports}")
set_property(TARGET Varnolt_VST3 APPEND PROPERTY LINK_DEPENDS "${varnolt_exports}")

# Function-local statics of inline functions would otherwise become GNU "unique" symbols, which a
# version script cannot hide and which bind across every module of the host.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(Varnolt PUBLIC -fno-gnu-unique)
endif()
