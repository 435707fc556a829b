# The page: built by its own toolchain in web/, packed into a reproducible ZIP and embedded in the
# module, from where the editor's resource provider serves it.
find_program(VARNOLT_NPM npm REQUIRED)
find_program(VARNOLT_ZIP zip REQUIRED)

set(varnolt_web_dir "${CMAKE_SOURCE_DIR}/web")
file(GLOB_RECURSE varnolt_web_inputs CONFIGURE_DEPENDS
    "${varnolt_web_dir}/src/*"
    "${varnolt_web_dir}/public/*"
    "${varnolt_web_dir}/build/*")
list(APPEND varnolt_web_inputs
    "${varnolt_web_dir}/index.html"
    "${varnolt_web_dir}/package.json"
    "${varnolt_web_dir}/package-lock.json"
    "${varnolt_web_dir}/vite.config.js")

set(varnolt_web_zip "${CMAKE_BINARY_DIR}/web-ui/webUi.zip")
add_custom_command(OUTPUT "${varnolt_web_zip}"
    COMMAND ${CMAKE_COMMAND} -E env "VARNOLT_CACHE=${VARNOLT_CACHE_DIR}"
        bash "${CMAKE_SOURCE_DIR}/cmake/build-web-ui.sh" "${varnolt_web_dir}" "${varnolt_web_zip}"
    DEPENDS ${varnolt_web_inputs} "${CMAKE_SOURCE_DIR}/cmake/build-web-ui.sh"
        "${CMAKE_SOURCE_DIR}/scripts/build-page.sh" "${CMAKE_SOURCE_DIR}/scripts/npm-ci-once.sh"
    COMMENT "Building the page and packing it"
    VERBATIM)

juce_add_binary_data(VarnoltWebUi
    HEADER_NAME VarnoltWebUi.h
    NAMESPACE VarnoltWebUi
    SOURCES "${varnolt_web_zip}")
target_link_libraries(Varnolt PRIVATE VarnoltWebUi)
