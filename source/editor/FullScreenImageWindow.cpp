/*
 * Shows one picture full-screen: showImage hands the picture and scroll inversion to the zoom
 * view, puts the window on the desktop the first time only and sizes it to the primary display's
 * whole area, and close hides it, releases the view's pixels and runs the close callback. Plain
 * Escape and a double-click both lead to close. The mouse listeners that the constructor wires
 * both ways are taken off again in the destructor.
 */
#include "editor/FullScreenImageWindow.h"

FullScreenImageWindow::FullScreenImageWindow()
{
    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);

    addAndMakeVisible (imageView);

    // Events over the caption reach the picture view too, and a double-click on the picture
    // reaches the window.
    addMouseListener (&imageView, true);
    imageView.addMouseListener (this, true);

    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    captionLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (captionLabel);
}

FullScreenImageWindow::~FullScreenImageWindow()
{
    // Both listeners are removed before the members go, so neither component is left pointing at
    // the other.
    removeMouseListener (&imageView);
    imageView.removeMouseListener (this);
    if (isOnDesktop())
        removeFromDesktop();
}

void FullScreenImageWindow::showImage (const juce::Image& picture, bool invertHorizontal, bool invertVertical)
{
    imageView.setScrollInversion (invertHorizontal, invertVertical);
    imageView.setOriginalImage (picture);

    if (! isOnDesktop())
        addToDesktop (0);

    // With no primary display the window keeps whatever bounds it had.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setBounds (display->totalArea);

    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

void FullScreenImageWindow::resized()
{
    auto area = getLocalBounds();
    // The caption takes the bottom 40 pixels, or the whole height when the window is shorter: at
    // height 30 the caption gets 30 and the view 0.
    captionLabel.setBounds (area.removeFromBottom (juce::jmin (getHeight(), 40)));
    imageView.setBounds (area);
}

void FullScreenImageWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool FullScreenImageWindow::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Escape with Shift, Ctrl or Alt held, and every other key, returns false so the key goes on
    // to other handlers.
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        close();
        return true;
    }
    return false;
}

void FullScreenImageWindow::mouseDoubleClick (const juce::MouseEvent&)
{
    close();
}

void FullScreenImageWindow::close()
{
    setVisible (false);
    // A hidden window has no use for a photo's pixels, twice over (the picture and its copy).
    imageView.releasePicture();
    // onClose may be empty; close still hides and releases.
    if (onClose)
        onClose();
}
