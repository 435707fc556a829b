#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows a crop of a picture: the wheel zooms towards a point slightly above and left of the
    centre, a drag pans the crop. */
class ZoomedImageComponent : public juce::ImageComponent
{
public:
    ZoomedImageComponent();
    ~ZoomedImageComponent() override;

    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    /** True: the picture follows the mouse on that axis; false: it moves against it. */
    void setScrollInversion (bool horizontal, bool vertical);

    /** Keeps a private copy to crop from and shows the picture itself. */
    void setOriginalImage (const juce::Image& picture);
    /** Lets go of the picture and its copy; the zoom, the crop and the directions stay. */
    void releasePicture();

    /** Shows the part of the picture inside area (picture pixels). */
    void updateCrop (juce::Rectangle<int> area);

    float getZoomAmount() const noexcept { return zoomAmount; }
    juce::Rectangle<int> getCropArea() const noexcept { return cropArea; }

private:
    juce::Image originalImage;
    bool needsReanchor = true;
    float zoomAmount = 0.0f;
    juce::Point<int> dragAnchor;
    bool invertHorizontal = true;
    bool invertVertical = true;
    juce::Rectangle<int> cropArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomedImageComponent)
};
