/*
 * Drives the full-screen picture viewer as a user would, by feeding mouse, wheel and key events
 * into its native peer on the message thread. The ViewerTest fixture creates a window for each
 * test and destroys it afterwards. Its show helper puts a picture up, then sleeps and flushes so
 * the window's own system events are handled before any synthetic ones. The tests pin the window's
 * placement, the zoom amounts and crop rectangles produced by wheel steps, crop panning by drag in
 * both direction settings, and how the viewer closes and what it keeps afterwards.
 */
#include "editor/FullScreenImageWindow.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

using varnolt::test::flushMessageThread;
using varnolt::test::runOnMessageThread;

namespace
{
using Rect = juce::Rectangle<int>;
using Point = juce::Point<float>;

// Paints a red-to-blue diagonal gradient over an RGB image of the given size, so the picture's
// pixels vary across it.
juce::Image makePicture (int width, int height)
{
    juce::Image picture (juce::Image::RGB, width, height, true);
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (juce::Colours::red, 0, 0, juce::Colours::blue, (float) width, (float) height, false));
    g.fillAll();
    return picture;
}

/** The viewer on the desktop, driven through its window's peer as real mouse and key input is. */
class ViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window is created and destroyed on the message thread, as component code requires.
        runOnMessageThread ([this] { window = std::make_unique<FullScreenImageWindow>(); });
    }

    void TearDown() override
    {
        runOnMessageThread ([this] { window.reset(); });
    }

    void show (const juce::Image& picture, bool invertHorizontal = false, bool invertVertical = false)
    {
        runOnMessageThread ([&] { window->showImage (picture, invertHorizontal, invertVertical); });
        // Let the X server's own events for the new window (enter, focus) arrive first, so they
        // cannot fall between the synthesized ones.
        for (int i = 0; i < 5; ++i)
        {
            juce::Thread::sleep (20);
            flushMessageThread();
        }
    }

    // Precondition: the window must already be on the desktop, which it is only after show,
    // because the peer exists only then.
    juce::ComponentPeer& peer() { return *window->getPeer(); }
    ZoomedImageComponent& view() { return window->getImageView(); }

    // overPicture is a fixed screen point that the tests treat as lying in the picture view.
    // overCaption sits 20 pixels above the window's bottom, inside the 40-pixel strip that the
    // view leaves free.
    Point overPicture() const { return { 600.0f, 400.0f }; }
    Point overCaption() { return { 600.0f, (float) window->getHeight() - 20.0f }; }

    void wheel (Point at, float deltaY)
    {
        runOnMessageThread ([&] {
            // The fields are deltaX 0, deltaY the given step, then not reversed, not smooth and
            // not inertial.
            juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
            peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, nextTime(), details);
        });
    }

    /** Positions with the button up or down, sent in one go: on a busy machine the X server's own
        events for a new window can come late, and one between a press and a drag would end the
        drag. */
    void mouse (std::initializer_list<std::pair<Point, bool>> events)
    {
        runOnMessageThread ([&] {
            for (const auto& [at, buttonDown] : events)
            {
                // With the left button flag the event is a press or a drag. Without it, the event
                // is a move or a release, depending on the event before it.
                const auto mods = buttonDown ? juce::ModifierKeys::leftButtonModifier : 0;
                peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (mods),
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation, nextTime());
            }
        });
    }

    // Moves to the start, presses, moves to the end with the button held, then releases, all in
    // one message-thread call.
    void drag (Point from, Point to) { mouse ({ { from, false }, { from, true }, { to, true }, { to, false } }); }

    // Two press-and-release pairs at the same point, each 20 ms apart in event time, which the
    // peer counts as a double click.
    void doubleClick (Point at) { mouse ({ { at, false }, { at, true }, { at, false }, { at, true }, { at, false } }); }

    bool key (int code, int modifiers)
    {
        bool used = false;
        // The result says whether the peer's component chain consumed the key.
        runOnMessageThread ([&] { used = peer().handleKeyPress (juce::KeyPress (code, juce::ModifierKeys (modifiers), 0)); });
        return used;
    }

    // Each event is stamped 20 ms after the previous one, starting from the fixture's creation
    // time, so event times always increase within a test.
    juce::int64 nextTime() { return time += 20; }

    // Returns the bounds of the image the view is showing, which is the cropped copy and not the
    // source picture.
    Rect shownImageSize()
    {
        Rect size;
        runOnMessageThread ([&] { size = view().getImage().getBounds(); });
        return size;
    }

    std::unique_ptr<FullScreenImageWindow> window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F (ViewerTest, ShowsOverTheMainDisplayWithACaptionStrip)
{
    runOnMessageThread ([&] {
        EXPECT_FALSE (window->isOnDesktop());
        EXPECT_TRUE (window->isAlwaysOnTop());
        EXPECT_TRUE (window->getWantsKeyboardFocus());
    });

    show (makePicture (1000, 800));

    runOnMessageThread ([&] {
        ASSERT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
        EXPECT_EQ (window->getScreenBounds(), juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea);
        EXPECT_EQ (view().getBounds(), window->getLocalBounds().withTrimmedBottom (40));
    });
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 1000, 800));
}

TEST_F (ViewerTest, WheelOverThePictureZoomsTwiceThroughTheWiringAndClampsAtPointEight)
{
    show (makePicture (1000, 800));

    // One step over the picture gives 0.25, twice the 0.125 of the same step over the caption. The
    // crop keeps (1 − zoom) of each side: 1000 × 0.75 = 750 and 800 × 0.75 = 600.
    wheel (overPicture(), 1.0f);
    EXPECT_FLOAT_EQ (view().getZoomAmount(), 0.25f);
    EXPECT_EQ (view().getCropArea(), Rect (112, 90, 750, 600));
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 750, 600));

    // Three more steps would pass 1.0, but the zoom stops at 0.8. The crop then keeps about a
    // fifth of each side, 199 by 159.
    for (int i = 0; i < 3; ++i)
        wheel (overPicture(), 1.0f);
    // Exact equality holds because the clamp sets the limit value itself instead of arriving at it
    // by adding steps.
    EXPECT_EQ (view().getZoomAmount(), 0.8f);
    EXPECT_EQ (view().getCropArea(), Rect (360, 288, 199, 159));
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 199, 159));

    // Straight back to 0: the whole picture again; the crop itself is kept.
    wheel (overPicture(), -8.0f);
    EXPECT_EQ (view().getZoomAmount(), 0.0f);
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 1000, 800));
    EXPECT_EQ (view().getCropArea(), Rect (360, 288, 199, 159));
}

TEST_F (ViewerTest, WheelOverTheCaptionZoomsOnce)
{
    show (makePicture (1000, 800));
    wheel (overCaption(), 1.0f);
    // One step over the caption: zoom 0.125, so the crop is 1000 × 0.875 = 875 by 800 × 0.875 =
    // 700.
    EXPECT_FLOAT_EQ (view().getZoomAmount(), 0.125f);
    EXPECT_EQ (view().getCropArea(), Rect (56, 45, 875, 700));
}

TEST_F (ViewerTest, DragDoesNothingUnzoomed)
{
    show (makePicture (1000, 800));
    drag (overPicture(), overPicture() + Point (50.0f, 30.0f));
    EXPECT_EQ (view().getCropArea(), Rect());
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 1000, 800));
}

TEST_F (ViewerTest, DragMovesTheCropByTheMouseDistanceInTheSettingsDirection)
{
    struct Case
    {
        bool invert;
        Point move;
        Rect expected;
    };
    // Each case starts from one wheel step, giving a crop at (112, 90). Not inverted, a mouse move
    // of (10, 0) puts x at 122 and (0, −7) puts y at 83. Inverted, (10, 0) gives x 102 and (−5, 6)
    // gives (117, 84). The crop moves by exactly the mouse distance.
    const Case cases[] = {
        // Not inverted (the default setting): the crop moves with the mouse, the picture against it.
        { false, { 10.0f, 0.0f }, { 122, 90, 750, 600 } },
        { false, { 0.0f, -7.0f }, { 112, 83, 750, 600 } },
        // Inverted: the picture follows the mouse.
        { true, { 10.0f, 0.0f }, { 102, 90, 750, 600 } },
        { true, { -5.0f, 6.0f }, { 117, 84, 750, 600 } },
    };

    for (const auto& c : cases)
    {
        // A fresh window for each case, so zoom and crop do not carry over from the case before.
        // The invert flags are passed to showImage on both axes.
        runOnMessageThread ([&] { window.reset(); window = std::make_unique<FullScreenImageWindow>(); });
        show (makePicture (1000, 800), c.invert, c.invert);
        wheel (overPicture(), 1.0f);
        drag (overPicture(), overPicture() + c.move);
        EXPECT_EQ (view().getCropArea(), c.expected) << "invert " << c.invert << " move " << c.move.toString();
        EXPECT_EQ (shownImageSize(), Rect (0, 0, 750, 600));
    }
}

TEST_F (ViewerTest, DragKeepsTheCropInsideThePicture)
{
    show (makePicture (1000, 800));
    // Four steps clamp the zoom at 0.8, leaving a 199 by 159 crop.
    for (int i = 0; i < 4; ++i)
        wheel (overPicture(), 1.0f);

    for (int i = 0; i < 3; ++i)
        drag ({ 100.0f, 100.0f }, { 1100.0f, 900.0f });
    // Dragging far past the edge stops the crop at 1000 − 199 = 801 and 800 − 159 = 641, its
    // largest position inside the picture. The reverse drags stop it at 0, 0.
    EXPECT_EQ (view().getCropArea(), Rect (801, 641, 199, 159));

    for (int i = 0; i < 3; ++i)
        drag ({ 1100.0f, 900.0f }, { 100.0f, 100.0f });
    EXPECT_EQ (view().getCropArea(), Rect (0, 0, 199, 159));
}

TEST_F (ViewerTest, EscapeAloneClosesAndModifiedEscapeDoesNot)
{
    show (makePicture (100, 80));

    // Escape with Shift, Ctrl or Alt must each leave the window visible.
    for (const auto modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        key (juce::KeyPress::escapeKey, modifier);
        runOnMessageThread ([&] { EXPECT_TRUE (window->isVisible()) << modifier; });
    }

    // An unrelated key is not used, so keyPressed returns false and the key can travel on to other
    // handlers.
    runOnMessageThread ([&] { EXPECT_FALSE (window->keyPressed (juce::KeyPress ('a'))); });
    key (juce::KeyPress::escapeKey, 0);
    runOnMessageThread ([&] {
        EXPECT_FALSE (window->isVisible());
        // Plain Escape hides the window but leaves it on the desktop, ready to be shown again.
        EXPECT_TRUE (window->isOnDesktop());
    });
}

TEST_F (ViewerTest, DoubleClickOnThePictureClosesButNotOnTheCaption)
{
    show (makePicture (100, 80));
    // A double click on the caption strip is ignored. Only one on the picture view closes the
    // window.
    doubleClick (overCaption());
    runOnMessageThread ([&] { EXPECT_TRUE (window->isVisible()); });

    doubleClick (overPicture());
    runOnMessageThread ([&] { EXPECT_FALSE (window->isVisible()); });
}

TEST_F (ViewerTest, ClosingLetsGoOfThePictureKeepsTheZoomAndTellsItsOwner)
{
    int closes = 0;
    // Each way of closing runs on a new window after one wheel step. It must call the close
    // callback exactly once and drop every reference to the picture, leaving the count at 1, which
    // is the test's own reference. It must also keep the zoom at 0.25 and the crop where it was.
    const std::pair<const char*, std::function<void()>> ways[] = {
        { "Escape", [&] { key (juce::KeyPress::escapeKey, 0); } },
        { "a double-click on the picture", [&] { doubleClick (overPicture()); } },
        { "the editor", [&] { runOnMessageThread ([&] { window->close(); }); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.first);
        closes = 0;
        runOnMessageThread ([&] {
            window.reset();
            window = std::make_unique<FullScreenImageWindow>();
            window->setOnClose ([&] { ++closes; });
        });
        const auto picture = makePicture (1000, 800);
        show (picture);
        wheel (overPicture(), 1.0f);

        way.second();
        runOnMessageThread ([&] {
            EXPECT_FALSE (window->isVisible());
            EXPECT_EQ (closes, 1);
            EXPECT_EQ (picture.getReferenceCount(), 1) << "the window holds none of the picture";
            // Asking for a new crop after closing must give a null image, which shows that the
            // view kept no copy of the source to crop from.
            view().updateCrop ({ 0, 0, 10, 10 });
            EXPECT_TRUE (view().getImage().isNull()) << "nor its copy to crop from";
            EXPECT_FLOAT_EQ (view().getZoomAmount(), 0.25f);
            EXPECT_EQ (view().getCropArea(), Rect (112, 90, 750, 600));
        });
    }
}

TEST_F (ViewerTest, ASecondPictureShowsWholeAndTheNextWheelStepContinuesTheZoom)
{
    show (makePicture (1000, 800));
    wheel (overPicture(), 1.0f);

    // A new picture is shown whole although the zoom stays at 0.25.
    show (makePicture (400, 200));
    EXPECT_EQ (shownImageSize(), Rect (0, 0, 400, 200));
    EXPECT_FLOAT_EQ (view().getZoomAmount(), 0.25f);

    // The next step continues from 0.25 to 0.5, so the crop keeps half of each side of the 400 by
    // 200 picture: 200 by 100.
    wheel (overPicture(), 1.0f);
    EXPECT_FLOAT_EQ (view().getZoomAmount(), 0.5f);
    EXPECT_EQ (view().getCropArea(), Rect (90, 45, 200, 100));
}
} // namespace
