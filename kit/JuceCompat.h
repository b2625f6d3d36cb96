#pragma once

// The few JUCE 8 interfaces the code uses, on JUCE 7. Include this instead of spelling out
// version checks elsewhere.
#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8
namespace juce
{
// JUCE 8's font description: on JUCE 7 it converts to the equivalent Font.
class FontOptions
{
public:
    FontOptions() = default;
    explicit FontOptions (float heightIn) : height (heightIn) {}
    FontOptions (float heightIn, int styleFlagsIn) : height (heightIn), styleFlags (styleFlagsIn) {}

    FontOptions withHeight (float h) const { auto o = *this; o.height = h; return o; }
    FontOptions withStyle (const String& style) const
    {
        auto o = *this;
        o.styleFlags = style.containsIgnoreCase ("bold") ? Font::bold : Font::plain;
        return o;
    }
    float getHeight() const noexcept { return height; }
    int getStyleFlags() const noexcept { return styleFlags; }

    operator Font() const { return Font (height, styleFlags); }

private:
    float height = 12.0f;
    int styleFlags = Font::plain;
};
} // namespace juce
#endif

namespace tv
{
// Every font of the panel, the library view and the capture timeline: the default typeface at a
// height in points (JUCE's font height, ascent plus descent), bold or plain. Built through
// FontOptions so the call sites read the same on JUCE 7 and 8.
inline juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace tv
