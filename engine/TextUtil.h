#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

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

// The longest path a file system opens: PATH_MAX with its terminating NUL.
constexpr size_t maxPathBytes = 4095;

// True when path (UTF-8) is no longer than maxPathBytes: anything longer names no file that can be
// opened, and taking it apart costs in step with its length (std::filesystem keeps one object per
// name; a state of a few megabytes made of "/a" took half a gigabyte). Looks at no more than
// maxPathBytes + 1 bytes, so every path from outside (a state, an index, a drop) is tested before
// any juce::File or std::filesystem call is made of it. The length of each name is left to the
// file system that holds it: ext4 takes 255 bytes, but exFAT, NTFS and HFS+ take 255 UTF-16 units,
// up to 765 bytes, and the system answers a name too long for its drive at once.
bool pathFitsFileSystem (const juce::String& path) noexcept;

// True when path fits the file system (above) and its bytes are strict UTF-8. A path handed over
// from outside (a drop, a dialog, a caller) holds the file system's bytes as they are, and JUCE
// reads bytes that are no UTF-8 as other characters (F8 as the lead of four bytes, a lone
// continuation byte as a NUL): a state or an index naming such a path would be written in a form
// that reads back as another path, or not at all. Only paths that pass are ever kept.
bool isKeepablePath (const juce::String& path) noexcept;

// Makes a number text safe for JUCE's number reader (String::getDoubleValue, and a var's float
// conversion): it gathers an exponent's digits in an int, so ten of them overflow it (undefined,
// and where it wraps, "1e4294967301" reads as 1e5). Exponents of more than nine digits, leading
// zeros aside, are cut to 999999999: still far beyond a double either way, so the reader gives the
// same infinity or zero the exact exponent gives. (The reader adds to it one for each mantissa
// digit past its 18th, which only a value of a gigabyte of digits could bring near a double's range
// or past an int.) Only runs after an 'e' or 'E' are touched; where the reader does not take one as
// an exponent, it never reads it. True when something was cut.
bool cutLongExponents (std::string& text);

// String::getDoubleValue of the text, its exponents cut first; the text is left cut.
double juceNumber (std::string& text);
} // namespace tv
