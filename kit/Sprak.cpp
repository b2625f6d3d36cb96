/*
 * Decides whether the interface shows English and translates its Swedish texts through a map built
 * once from translationTable. englishActive starts from the system language on first use, but tr
 * and retranslateTree pass every text through unchanged until applyStoredLanguage or
 * toggleLanguage sets languageSettled. The choice is read from and written to the shared settings
 * file through a fresh PropertiesFile each time. Knapp only draws the two flags' state.
 */
#include "kit/Sprak.h"

#include "kit/JuceCompat.h"
#include "kit/Platform.h"

#include <string>
#include <unordered_map>

namespace sprak
{
// Starts false, so tr and retranslateTree change nothing until a stored or toggled choice has been
// applied.
bool languageSettled = false;

bool& englishActive()
{
    // A function-local static: the system language is read once, on the first call, and later
    // assignments through the returned reference replace it.
    static bool active = ! systemLanguageIsSwedish();
    return active;
}

//==============================================================================
namespace
{
// A locale name such as "sv_SE.UTF-8@euro" without its territory, codeset and modifier.
juce::String languagePart (const juce::String& name)
{
    // Each cut keeps only the text before its separator, so "sv_SE.UTF-8@euro" gives "sv" and
    // "en-GB" gives "en".
    return name.upToFirstOccurrenceOf ("_", false, false)
        .upToFirstOccurrenceOf (".", false, false)
        .upToFirstOccurrenceOf ("@", false, false)
        .upToFirstOccurrenceOf ("-", false, false);
}
} // namespace

LanguageEnvironment currentLanguageEnvironment()
{
    // getenv rather than JUCE's locale queries: on Linux they name the language ("Swedish"), and
    // setlocale is not thread-safe.
    LanguageEnvironment env;
    env.lcAll = juce::SystemStats::getEnvironmentVariable ("LC_ALL", {});
    env.lcMessages = juce::SystemStats::getEnvironmentVariable ("LC_MESSAGES", {});
    env.lang = juce::SystemStats::getEnvironmentVariable ("LANG", {});
    env.language = juce::SystemStats::getEnvironmentVariable ("LANGUAGE", {});
    return env;
}

juce::String localeLanguage (const LanguageEnvironment& env)
{
    // Only the first variable that is non-empty after trimming decides: LC_ALL "C" gives "en" even
    // when LANG is Swedish.
    for (const auto* value : { &env.lcAll, &env.lcMessages, &env.lang })
    {
        const auto trimmed = value->trim();
        if (trimmed.isEmpty())
            continue;
        const auto language = languagePart (trimmed);
        // A value that is only territory or codeset, such as ".UTF-8", leaves nothing and counts
        // as unset.
        if (language.isEmpty() || language == "C" || language == "POSIX")
            return "en";
        return language;
    }
    return "en";
}

juce::String firstDisplayLanguage (const LanguageEnvironment& env)
{
    // LANGUAGE "sv_SE:en" gives "sv_SE", then "sv-SE"; an unset LANGUAGE gives the empty text.
    const auto first = env.language.upToFirstOccurrenceOf (":", false, false).trim();
    return first.upToFirstOccurrenceOf (".", false, false)
        .upToFirstOccurrenceOf ("@", false, false)
        .replaceCharacter ('_', '-');
}

bool languageIsSwedish (const juce::String& localeLanguageName, const juce::String& displayLanguage)
{
    return localeLanguageName.startsWith ("sv") || displayLanguage.startsWith ("sv");
}

bool environmentIsSwedish (const LanguageEnvironment& env)
{
    return languageIsSwedish (localeLanguage (env), firstDisplayLanguage (env));
}

bool systemLanguageIsSwedish()
{
#if JUCE_LINUX || JUCE_BSD
    return environmentIsSwedish (currentLanguageEnvironment());
#else
    auto user = juce::SystemStats::getUserLanguage();
    // An empty user language becomes "en", so only the display language can then make it Swedish.
    if (user.isEmpty())
        user = "en";
    return languageIsSwedish (user, juce::SystemStats::getDisplayLanguage());
#endif
}

//==============================================================================
namespace
{
using TranslationMap = std::unordered_map<std::string, const char*>;

TranslationMap buildTranslationMap()
{
    TranslationMap map;
    map.reserve (translationTable.size());
    for (const auto& row : translationTable)
        map.emplace (row.swedish, row.english); // emplace keeps the first row of a repeated key
    return map;
}

const char* lookUp (const TranslationMap& map, const juce::String& text)
{
    // toStdString gives UTF-8 bytes, the same encoding as the table's keys.
    const auto found = map.find (text.toStdString());
    return found != map.end() ? found->second : nullptr;
}
} // namespace

juce::String tr (const juce::String& text)
{
    // Returning first means the map is built only once English is both settled and active.
    if (! languageSettled || ! englishActive() || text.isEmpty())
        return text;

    // Built on the first translating call; C++ makes the static's initialisation happen once even
    // across threads.
    static const TranslationMap map = buildTranslationMap();

    if (const auto* english = lookUp (map, text))
        return juce::String::fromUTF8 (english);

    const auto trimmed = text.trim();
    // Trying the trimmed text again only makes sense when trimming removed blanks.
    if (trimmed.isEmpty() || trimmed == text)
        return text;

    const auto* english = lookUp (map, trimmed);
    if (english == nullptr)
        return text;

    // The trimmed text starts right after the leading blanks, so for " X\n" with a row for "X" the
    // result is " " plus the English plus "\n".
    const auto start = text.indexOf (trimmed);
    return text.substring (0, start) + juce::String::fromUTF8 (english) + text.substring (start + trimmed.length());
}

juce::String tr (const char* utf8Text)
{
    // A null pointer becomes the empty text, which tr returns at once.
    return tr (utf8Text != nullptr ? juce::String (juce::CharPointer_UTF8 (utf8Text)) : juce::String());
}

void retranslateTree (juce::Component* component)
{
    // While Swedish is shown the tree is left alone, since its texts are already written in
    // Swedish.
    if (component == nullptr || ! languageSettled || ! englishActive())
        return;

    if (auto* button = dynamic_cast<juce::Button*> (component))
        button->setButtonText (tr (button->getButtonText()));

    if (auto* label = dynamic_cast<juce::Label*> (component))
        label->setText (tr (label->getText()), juce::dontSendNotification);

    if (auto* combo = dynamic_cast<juce::ComboBox*> (component))
    {
        // Items are renamed by their ID, so their IDs and order stay as they were.
        for (int i = 0; i < combo->getNumItems(); ++i)
            combo->changeItemText (combo->getItemId (i), tr (combo->getItemText (i)));
        combo->setTextWhenNothingSelected (tr (combo->getTextWhenNothingSelected()));
        combo->setTextWhenNoChoicesAvailable (tr (combo->getTextWhenNoChoicesAvailable()));
        // No notification is sent, so retranslating never fires the combo box's change handlers.
        combo->setText (tr (combo->getText()), juce::dontSendNotification);
    }

    if (auto* tooltipClient = dynamic_cast<juce::SettableTooltipClient*> (component))
        tooltipClient->setTooltip (tr (tooltipClient->getTooltip()));

    // A slider's children show its value text, which keeps its own sense: "av" there is off,
    // not the word the row of that spelling translates.
    if (dynamic_cast<juce::Slider*> (component) != nullptr)
        return;

    // Depth first through every child, so one call covers a whole editor.
    for (auto* child : component->getChildren())
        retranslateTree (child);
}

//==============================================================================
juce::PropertiesFile::Options languageSettingsOptions()
{
    juce::PropertiesFile::Options options;
    // applicationName, filenameSuffix and folderName also make up the Linux path in
    // languageSettingsFile.
    options.applicationName = "GJUTERIET";
    options.filenameSuffix = ".settings";
    options.folderName = "Kvarnstorm";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File languageSettingsFile()
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE would put it in ~/Kvarnstorm; the maker's products keep it with the other settings.
    const auto options = languageSettingsOptions();
    // With XDG_CONFIG_HOME unset this is ~/.config/Kvarnstorm/GJUTERIET.settings.
    return gj::appDataFolder()
        .getChildFile (options.folderName)
        .getChildFile (options.applicationName + options.filenameSuffix);
#else
    return languageSettingsOptions().getDefaultFile();
#endif
}

std::unique_ptr<juce::PropertiesFile> openLanguageSettings()
{
    return std::make_unique<juce::PropertiesFile> (languageSettingsFile(), languageSettingsOptions());
}

juce::String storedLanguage()
{
    // The file is opened, read and closed again on each call; a missing key gives the empty
    // default.
    return openLanguageSettings()->getValue ("sprak", {});
}

bool englishFromSetting (const juce::String& stored, bool systemIsSwedish)
{
    // "sv" and "EN" both give Swedish, because only the exact text "en" means English.
    if (stored.isNotEmpty())
        return stored == "en";
    return ! systemIsSwedish;
}

void applyStoredLanguage()
{
    // The system language is read even when a stored value decides, since it is passed in before
    // the test.
    englishActive() = englishFromSetting (storedLanguage(), systemLanguageIsSwedish());
    languageSettled = true;
}

bool toggleLanguage()
{
    // An unsettled language counts as Swedish shown, so the first toggle before settling always
    // switches to English.
    const bool englishShown = languageSettled && englishActive();
    englishActive() = ! englishShown;
    languageSettled = true;

    auto settings = openLanguageSettings();
    const auto file = settings->getFile();

    // The file is shared with the maker's other products: one that cannot be read is kept under
    // a new name rather than overwritten with only our key.
    if (! settings->isValidFile() && file.exists())
    {
        // "GJUTERIET.settings" becomes "GJUTERIET unreadable.settings", or a numbered sibling when
        // that name is taken.
        const auto keep = file.getSiblingFile (file.getFileNameWithoutExtension() + " unreadable"
                                               + file.getFileExtension())
                              .getNonexistentSibling();
        if (! file.moveFileTo (keep))
        {
            // Clearing the flag keeps the destructor from writing over the unreadable file; the
            // flags stay flipped.
            settings->setNeedsToBeSaved (false);
            return false;
        }
    }

    settings->setValue ("sprak", englishActive() ? "en" : "sv");
    // Writes now rather than waiting for the 3000 ms delay set in the options.
    const bool saved = settings->saveIfNeeded();
    settings->setNeedsToBeSaved (false); // a failed save is not retried on destruction
    return saved;
}

//==============================================================================
Knapp::Knapp() : juce::Button ("SV | EN")
{
    setTooltip ("Svenska / English");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void Knapp::paintButton (juce::Graphics& g, bool highlighted, bool /*down*/)
{
    // jmax keeps a zero-sized button from giving negative sizes; one pixel less, drawn from 0.5,
    // puts the one-pixel frame on pixel centres.
    const auto w = (float) juce::jmax (getWidth() - 1, 0);
    const auto h = (float) juce::jmax (getHeight() - 1, 0);

    g.setColour (highlighted ? onColour.withAlpha ((juce::uint8) 0xB2) : frameColour);
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, 3.0f, 1.0f);

    // 72% of the height, at most 11 points: a 20-pixel button gets 11, a 12-pixel one about 7.9.
    g.setFont (juce::Font (juce::FontOptions (juce::jmin (h * 0.72f, 11.0f), juce::Font::bold)));

    // The same test as toggleLanguage, so the lit half matches what tr shows.
    const bool english = languageSettled && englishActive();
    g.setColour (english ? offColour : onColour);
    g.drawText ("SV", juce::Rectangle<float> (0.5f, 0.5f, w / 2.0f, h), juce::Justification::centred, false);
    g.setColour (english ? onColour : offColour);
    g.drawText ("EN", juce::Rectangle<float> (0.5f + w / 2.0f, 0.5f, w / 2.0f, h), juce::Justification::centred, false);
}
} // namespace sprak
