# The page in a real web view: the Standalone, on an X server of its own with a window manager, in a
# process group that is ended with the test. (The hosted VST3 editor's test is in tests/host.)
add_test(NAME webview_standalone_shows_page_and_calls_plugin
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
            bash "${CMAKE_CURRENT_SOURCE_DIR}/webview/standalone-shows-page.sh"
            "$<TARGET_FILE:Varnolt_Standalone>" "${VARNOLT_ARTIFACTS_DIR}/webview")
set_tests_properties(webview_standalone_shows_page_and_calls_plugin PROPERTIES LABELS webview TIMEOUT 120 RUN_SERIAL TRUE)

find_program(VARNOLT_NODE_EXECUTABLE node REQUIRED)
add_test(NAME webview_standalone_copies_sign_in_code_to_x_clipboard
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
            bash "${CMAKE_CURRENT_SOURCE_DIR}/webview/standalone-copies-code.sh"
            "$<TARGET_FILE:Varnolt_Standalone>" "${VARNOLT_NODE_EXECUTABLE}"
            "${CMAKE_CURRENT_SOURCE_DIR}/fake-service" "${VARNOLT_ARTIFACTS_DIR}/webview")
set_tests_properties(webview_standalone_copies_sign_in_code_to_x_clipboard PROPERTIES LABELS webview TIMEOUT 120 RUN_SERIAL TRUE)
