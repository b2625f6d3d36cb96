#pragma once
// Sets the shown language for the lifetime of the scope, settled, and puts the flags back
// afterwards: tests that check texts must not depend on what an earlier test left behind.
#include "kit/Sprak.h"

namespace testsupport
{
class LanguageScope
{
public:
    explicit LanguageScope (bool english) : oldEnglish (sprak::englishActive()), oldSettled (sprak::languageSettled)
    {
        sprak::englishActive() = english;
        sprak::languageSettled = true;
    }
    ~LanguageScope()
    {
        sprak::englishActive() = oldEnglish;
        sprak::languageSettled = oldSettled;
    }
    LanguageScope (const LanguageScope&) = delete;
    LanguageScope& operator= (const LanguageScope&) = delete;

private:
    bool oldEnglish, oldSettled;
};
} // namespace testsupport
