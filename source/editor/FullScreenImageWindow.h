#pragma once

#include "editor/ZoomedImageComponent.h"

/** A borderless, always-on-top window over the main display that shows one picture on black,
    with wheel zoom and drag panning; Escape or a double-click on the picture hides it. */
class FullScreenImageWindow : public juce::Component
{
public:
    FullScreenImageWindow();
    ~FullScreenImageWindow() override;

    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Puts the window on the desktop (once), over the main display, in front with the focus. */
    void showImage (const juce::Image& picture, bool invertHorizontal, bool invertVertical);
    /** Hides the window and lets go of its picture, then tells whoever asked to know. Escape and
        a double-click close it too. */
    void close();
    /** Called on every close: what was decoded only to be shown here may go. */
    void setOnClose (std::function<void()> callback) { onClose = std::move (callback); }

    ZoomedImageComponent& getImageView() noexcept { return imageView; }

private:
    ZoomedImageComponent imageView;
    juce::Label captionLabel;
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullScreenImageWindow)
};
