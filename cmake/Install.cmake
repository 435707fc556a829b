# `cmake --install build --strip` puts the VST3 bundle into ~/.vst3 and the Standalone into
# ~/.local/bin, both without their debug information. A relative folder (for packages, e.g.
# lib/vst3 and bin) is taken under the install prefix.
set(VARNOLT_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Folder that receives Varnolt.vst3 on install")
set(VARNOLT_STANDALONE_INSTALL_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Folder that receives the Standalone on install")

set(varnolt_installed_bundle "${VARNOLT_VST3_INSTALL_DIR}/Varnolt.vst3")
# The module goes in as a target, so that --strip applies to it; the rest of the bundle as files.
install(TARGETS Varnolt_VST3
    LIBRARY DESTINATION "${varnolt_installed_bundle}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux"
    COMPONENT vst3)
install(DIRECTORY "${VARNOLT_VST3_BUNDLE}/Contents/Resources"
    DESTINATION "${varnolt_installed_bundle}/Contents"
    COMPONENT vst3)
install(TARGETS Varnolt_Standalone
    RUNTIME DESTINATION "${VARNOLT_STANDALONE_INSTALL_DIR}"
    COMPONENT standalone)
