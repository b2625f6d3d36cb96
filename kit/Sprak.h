#pragma once

// The language module: every text of the user interface is written in Swedish and passes through
// tr, which gives the English text when English is the chosen language. The choice is stored in
// the maker-wide settings file shared by all of the maker's products.
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstddef>
#include <memory>

namespace sprak
{
//==============================================================================
// Language flags, shared by every editor in the process. Both are touched on the message thread only.

// The chosen language; initialised on first use to the system language.
bool& englishActive();

// False until an editor has applied the stored choice. While false nothing is translated.
extern bool languageSettled;

//==============================================================================
// System language

// What the system language is read from on Linux: the locale variables and the list of preferred
// display languages (LANGUAGE, colon-separated).
struct LanguageEnvironment
{
    juce::String lcAll, lcMessages, lang, language;
};

LanguageEnvironment currentLanguageEnvironment();

// The locale's ISO 639 language ("sv" for "sv_SE.UTF-8"): from the first non-empty of LC_ALL,
// LC_MESSAGES and LANG. An unset locale, "C" and "POSIX" give "en".
juce::String localeLanguage (const LanguageEnvironment& env);

// The first preferred display language ("sv-SE" for LANGUAGE "sv_SE:en"), empty when none is given.
juce::String firstDisplayLanguage (const LanguageEnvironment& env);

// Swedish when either text starts with "sv" (case-sensitive).
bool languageIsSwedish (const juce::String& localeLanguageName, const juce::String& displayLanguage);

bool environmentIsSwedish (const LanguageEnvironment& env);
bool systemLanguageIsSwedish();

//==============================================================================
// Translation

struct TranslationRow
{
    const char* swedish; // UTF-8, never null
    const char* english; // UTF-8, never null
};

constexpr std::size_t numAboutRows = 5;
// Rows of the failure messages, after the texts of the user interface.
constexpr std::size_t numFailureRows = 3;
// Rows of the program's own file chooser (its buttons and hints), after the failure messages.
constexpr std::size_t numChooserRows = 4;
constexpr std::size_t numTranslationRows = numAboutRows + 361 + numFailureRows + numChooserRows;

// The about card's rows first, then every other text of the user interface.
extern const std::array<TranslationRow, numTranslationRows> translationTable;

// The about card's Swedish texts (each goes through tr): the headline and the five story runs,
// of which runs 1 and 3 are the highlighted ones.
constexpr std::size_t numAboutStoryRuns = 5;
const char* aboutHeadline();
const std::array<const char*, numAboutStoryRuns>& aboutStory();

// The English text when English is active and settled (exact row, else the row of the trimmed
// text with the surrounding blanks kept), else the text unchanged. tr (tr (x)) == tr (x).
juce::String tr (const juce::String& text);

// The same for a UTF-8 text; null is the empty text.
juce::String tr (const char* utf8Text);

// Translates the button texts, label texts, combo-box items and empty texts and the tooltips of
// a component and all its children; a slider's value box is left as the slider writes it. Swedish
// never comes back: switching to Swedish needs a freshly built tree.
void retranslateTree (juce::Component* component);

//==============================================================================
// The maker-wide settings file, key "sprak": "en" English, any other non-empty text Swedish.

juce::PropertiesFile::Options languageSettingsOptions();

// Where the file lives: GJUTERIET.settings in the folder Kvarnstorm of the application-data
// folder (~/.config on Linux).
juce::File languageSettingsFile();

std::unique_ptr<juce::PropertiesFile> openLanguageSettings();

// The stored "sprak" value, empty when the file or the key is missing or unreadable.
juce::String storedLanguage();

// English exactly for "en"; an empty value leaves it to the system language.
bool englishFromSetting (const juce::String& stored, bool systemIsSwedish);

// Reads the stored choice into the flags and settles the language. Writes nothing.
void applyStoredLanguage();

// The language switch: flips the shown language, settles it and stores the choice at once.
// Returns false when the file could not be written (the flags are changed all the same).
bool toggleLanguage();

//==============================================================================
// The language button: draws "SV" and "EN", the active one lit. It keeps no state of its own; the
// owner sets onClick and the bounds.
class Knapp : public juce::Button
{
public:
    Knapp();

    juce::Colour onColour { 0xffff8a1f };
    juce::Colour offColour { 0xff8b8e91 };
    juce::Colour frameColour { 0xff34383b };

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knapp)
};
} // namespace sprak
