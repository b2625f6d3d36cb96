/*
 * Drives a JUCE component the way a user would and reads back what it shows. The helpers build
 * synthetic mouse events and use them for clicks, hovers and wheel turns, read one pixel of the
 * component's own snapshot, and flatten a built popup menu into plain items.
 */
#include "editor/EditorTestSupport.h"

#include "kit/Sprak.h"

namespace editortest
{
juce::Colour pixel (juce::Component& component, int x, int y, float scale)
{
    // The snapshot is rendered at the given scale, so component coordinates are scaled before
    // reading; at scale 2, the point (10, 5) reads image pixel (20, 10). Points outside the image
    // give a default Colour.
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    const int px = juce::roundToInt ((float) x * scale);
    const int py = juce::roundToInt ((float) y * scale);
    if (! image.isValid() || px < 0 || py < 0 || px >= image.getWidth() || py >= image.getHeight())
        return {};
    return image.getPixelAt (px, py);
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> where, juce::ModifierKeys mods,
                             std::optional<juce::Point<float>> downAt, int clicks)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // Press and event time are both now. The last argument marks the event as dragged whenever the
    // press point differs from the current point.
    const auto down = downAt.value_or (where);
    return juce::MouseEvent (source, where, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, down, now, clicks, down != where);
}

void click (juce::Component& component, juce::Point<float> where, juce::ModifierKeys mods)
{
    // The press adds the left-button flag unless the modifiers already make it a popup-menu press.
    // The release keeps the modifiers as given.
    const auto downMods = mods.withFlags (mods.isPopupMenu() ? 0 : juce::ModifierKeys::leftButtonModifier);
    component.mouseDown (mouseEvent (component, where, downMods));
    component.mouseUp (mouseEvent (component, where, mods));
}

void hover (juce::Component& component, juce::Point<float> where)
{
    component.mouseEnter (mouseEvent (component, where, {}, {}, 0));
    component.mouseMove (mouseEvent (component, where, {}, {}, 0));
}

void wheel (juce::Component& component, juce::Point<float> where, float deltaY)
{
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    component.mouseWheelMove (mouseEvent (component, where, {}, {}, 0), details);
}

std::vector<MenuItem> menuItems (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    // The second argument makes the iterator walk into submenus, and the entries that open a
    // submenu are skipped below.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator || item.isSectionHeader || item.subMenu != nullptr)
            continue;
        items.push_back ({ item.itemID, item.text, item.isTicked, item.isEnabled });
    }
    return items;
}
} // namespace editortest
