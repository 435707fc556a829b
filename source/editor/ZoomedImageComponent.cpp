/*
 * Shows a crop of a private copy of a picture, zoomed by the mouse wheel and panned by dragging.
 * mouseWheelMove derives cropArea from zoomAmount, and mouseDrag shifts that area and clamps it
 * inside the picture. Both pass the area to updateCrop, which cuts it from the copy. needsReanchor
 * makes the first drag event after a release or exit only record its position, so the crop does
 * not jump.
 */
#include "editor/ZoomedImageComponent.h"

namespace
{
constexpr float zoomPerWheelStep = 0.125f;
constexpr float maximumZoom = 0.8f;
// The cut is shared 45 : 55, so the crop sits a little left of and above the centre.
constexpr double leadingShareOfCut = 0.45;
} // namespace

ZoomedImageComponent::ZoomedImageComponent()
{
    setImagePlacement (juce::RectanglePlacement::centred);
}

ZoomedImageComponent::~ZoomedImageComponent() = default;

void ZoomedImageComponent::setScrollInversion (bool horizontal, bool vertical)
{
    invertHorizontal = horizontal;
    invertVertical = vertical;
}

void ZoomedImageComponent::setOriginalImage (const juce::Image& picture)
{
    originalImage = picture.createCopy();
    setImage (picture);
}

void ZoomedImageComponent::releasePicture()
{
    originalImage = {};
    setImage ({});
}

void ZoomedImageComponent::updateCrop (juce::Rectangle<int> area)
{
    const auto crop = originalImage.getClippedImage (area);
    // Setting and repainting only when the crop differs skips redundant repaints.
    if (crop != getImage())
    {
        setImage (crop);
        repaint();
    }
}

void ZoomedImageComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Each wheel step adds deltaY times 0.125, held between 0 and 0.8, so the crop keeps at least
    // a fifth of each side.
    zoomAmount = juce::jlimit (0.0f, maximumZoom, zoomAmount + wheel.deltaY * zoomPerWheelStep);

    const auto width = originalImage.getWidth();
    const auto height = originalImage.getHeight();

    if (zoomAmount > 0.0f)
    {
        const auto z = (double) zoomAmount;
        // For width 1000 and zoom 0.4: x is 180 and the crop width is 600, leaving 180 pixels on
        // the left and 220 on the right.
        cropArea = { (int) (width * (z * leadingShareOfCut)), (int) (height * (z * leadingShareOfCut)),
                     (int) (width * (1.0 - z)), (int) (height * (1.0 - z)) };
        updateCrop (cropArea);
    }
    else
    {
        updateCrop ({ 0, 0, width, height });
    }
}

void ZoomedImageComponent::mouseDown (const juce::MouseEvent& event)
{
    needsReanchor = false;
    dragAnchor = event.getPosition();
}

void ZoomedImageComponent::mouseUp (const juce::MouseEvent&)
{
    needsReanchor = true;
}

void ZoomedImageComponent::mouseExit (const juce::MouseEvent&)
{
    needsReanchor = true;
}

void ZoomedImageComponent::mouseDrag (const juce::MouseEvent& event)
{
    // Without zoom the whole picture is shown and there is nothing to pan.
    if (zoomAmount <= 0.0f)
        return;

    const auto position = event.getPosition();
    if (needsReanchor)
    {
        needsReanchor = false;
        dragAnchor = position;
        return;
    }

    // Mouse pixels move the crop by as many picture pixels, unscaled.
    const auto dx = invertHorizontal ? position.x - dragAnchor.x : dragAnchor.x - position.x;
    const auto dy = invertVertical ? position.y - dragAnchor.y : dragAnchor.y - position.y;

    // The left and top edges are held at zero first, then the right and bottom edges are pulled
    // back inside the picture; the crop size never changes.
    cropArea.setX (juce::jmax (0, cropArea.getX() - dx));
    cropArea.setY (juce::jmax (0, cropArea.getY() - dy));

    if (cropArea.getRight() > originalImage.getWidth())
        cropArea.setX (originalImage.getWidth() - cropArea.getWidth());
    if (cropArea.getBottom() > originalImage.getHeight())
        cropArea.setY (originalImage.getHeight() - cropArea.getHeight());

    dragAnchor = position;
    updateCrop (cropArea);
}

void ZoomedImageComponent::paint (juce::Graphics& g)
{
    juce::ImageComponent::paint (g);
}
