# The plug-in: one shared code target (Varnolt) and a target per format.
juce_add_plugin(Varnolt
    COMPANY_NAME "Stelmarch"
    PRODUCT_NAME "Varnolt"
    DESCRIPTION "Document projects with pictures"
    VERSION 1.0
    PLUGIN_MANUFACTURER_CODE SMCH
    PLUGIN_CODE Vrnt
    FORMATS VST3 Standalone
    VST3_CATEGORIES Fx Tools
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)
