#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tv
{
// juce::String (const char*) takes ASCII only; every literal with Swedish letters comes through here.
inline juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// True when the size bytes of text are valid UTF-8 in shortest form: no stray continuation byte,
// no sequence cut short, no overlong form, no surrogate, nothing beyond U+10FFFF.
bool isValidUtf8 (const char* text, size_t size) noexcept;
} // namespace tv
