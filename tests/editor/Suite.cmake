# The editor's tests open windows: each test process (and the test listing) runs on its own X
# server with a window manager, in its own process group, and everything it starts ends with it.
set(CMAKE_CROSSCOMPILING_EMULATOR "bash;${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh")
varnolt_add_test_suite(varnolt_editor_tests editor)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
