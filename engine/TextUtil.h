#pragma once

#include <juce_core/juce_core.h>

namespace tv
{
// juce::String (const char*) takes ASCII only; every literal with Swedish letters comes through here.
inline juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace tv
