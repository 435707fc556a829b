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

# Without a sound card the Standalone still runs local mode and receives pictures.
add_test(NAME webview_standalone_without_audio_receives_picture
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
            bash "${CMAKE_CURRENT_SOURCE_DIR}/webview/standalone-without-audio-receives-picture.sh"
            "$<TARGET_FILE:Varnolt_Standalone>" "${VARNOLT_ARTIFACTS_DIR}/webview")
set_tests_properties(webview_standalone_without_audio_receives_picture PROPERTIES
    LABELS webview TIMEOUT 180 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)

# A page whose process died is loaded again.
add_test(NAME webview_standalone_page_recovers_from_a_dead_page_process
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
            bash "${CMAKE_CURRENT_SOURCE_DIR}/webview/standalone-page-recovers.sh"
            "$<TARGET_FILE:Varnolt_Standalone>" "${VARNOLT_ARTIFACTS_DIR}/webview")
set_tests_properties(webview_standalone_page_recovers_from_a_dead_page_process PROPERTIES
    LABELS webview TIMEOUT 180 RUN_SERIAL TRUE)

# "Open in browser" reaches the desktop's opener as the picture's own file.
add_test(NAME webview_standalone_opens_picture_file_with_awkward_name
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
            bash "${CMAKE_CURRENT_SOURCE_DIR}/webview/standalone-opens-picture-file.sh"
            "$<TARGET_FILE:Varnolt_Standalone>" "${VARNOLT_ARTIFACTS_DIR}/webview")
set_tests_properties(webview_standalone_opens_picture_file_with_awkward_name PROPERTIES
    LABELS webview TIMEOUT 180 RUN_SERIAL TRUE)
