// The language module: lookup, system language, the stored choice, translating a component tree
// and the language button.
#include "kit/Platform.h"
#include "kit/Sprak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// The same explicit UTF-8 conversion, under a short name for the many calls below.
juce::String sv (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

// Saves and restores the language flags; each test starts unsettled and Swedish, with its own
// application-data folder.
class Sprak : public ::testing::Test
{
protected:
    // Saves the real flags, starts each test unsettled and Swedish, and points the
    // application-data folder at a fresh temp location, so settings written by a test land in a
    // throwaway folder.
    void SetUp() override
    {
        savedEnglish = sprak::englishActive();
        savedSettled = sprak::languageSettled;
        sprak::englishActive() = false;
        sprak::languageSettled = false;

        // createTempFile only picks a name; createDirectory then makes that name a folder.
        appData = juce::File::createTempFile ("sprak");
        ASSERT_TRUE (appData.createDirectory());
        gj::setFolderOverrides ({}, appData);
    }

    // Drops the override before deleting the folder, then puts back the flags saved in SetUp.
    void TearDown() override
    {
        gj::setFolderOverrides ({}, {});
        appData.deleteRecursively();
        sprak::englishActive() = savedEnglish;
        sprak::languageSettled = savedSettled;
    }

    // Sets the language and marks it settled, which is the state in which tr translates.
    static void english (bool on)
    {
        sprak::englishActive() = on;
        sprak::languageSettled = true;
    }

    // Reads the key with a fresh PropertiesFile so the value comes from disk; "<missing>" marks an
    // absent key.
    static juce::String storedInFile()
    {
        juce::PropertiesFile file (sprak::languageSettingsFile(), sprak::languageSettingsOptions());
        return file.getValue ("sprak", "<missing>");
    }

    juce::File appData;
    bool savedEnglish = false, savedSettled = false;
};

// Sets or clears an environment variable for the life of the object.
class ScopedEnv
{
public:
    // Remembers any previous value before changing it; a null value unsets the variable.
    ScopedEnv (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    // Restores the earlier value, or unsets the variable if there was none, so no test leaks
    // environment changes.
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Points at the caller's string, which must outlive the object; the tests pass literals.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

//==============================================================================
TEST_F (Sprak, NothingIsTranslatedUntilTheLanguageIsSettled)
{
    // englishActive alone is not enough: while languageSettled is false, tr returns its input.
    sprak::englishActive() = true;
    sprak::languageSettled = false;
    EXPECT_EQ (sprak::tr ("GULD"), "GULD");
    EXPECT_EQ (sprak::tr (sv ("Läser")), sv ("Läser"));

    // Settled but Swedish also leaves the text unchanged.
    english (false);
    EXPECT_EQ (sprak::tr ("GULD"), "GULD");

    english (true);
    EXPECT_EQ (sprak::tr ("GULD"), "GOLD");
    EXPECT_EQ (sprak::tr (sv ("Läser")), "Reading");
}

// A key containing its own blank matches exactly. Otherwise surrounding whitespace is trimmed for
// the lookup and put back afterwards. Case and punctuation must match, and text with no row comes
// back unchanged.
TEST_F (Sprak, LookupCases)
{
    english (true);
    struct Case
    {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        { "", "" },
        { " takter", " bars" },                        // a key with its own blank: exact row
        { "takter", "takter" },                        // no row
        { "alltid på · senaste ", "always on · last " }, // trailing blank kept
        { "  Läser  ", "  Reading  " },                // blanks on both sides kept
        { "\tLADDA\n", "\tLOAD\n" },
        { "Ladda i plats ", "Load into slot " },
        { "   ", "   " },                              // only blanks
        { "GOLD", "GOLD" },                            // already English
        { " bars", " bars" },
        { "gold", "gold" },                            // case counts
        { "Guld", "Guld" },
        { "GULD!", "GULD!" },
        { "Sparad: ", "Saved: " },
        { "loop-kaos · bygge ", "loop chaos · build " },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (sprak::tr (c.input), sv (c.expected)) << "'" << c.input << "'";
        // The juce::String overload must agree with the const char* one.
        EXPECT_EQ (sprak::tr (sv (c.input)), sv (c.expected)) << "'" << c.input << "'";
    }
    // A null pointer gives an empty string.
    EXPECT_EQ (sprak::tr ((const char*) nullptr), juce::String());
}

// There is no row from English back to Swedish, so a text already shown in English stays English
// after switching back; only Swedish source text changes.
TEST_F (Sprak, SwitchingBackLeavesTranslatedTextsEnglish)
{
    english (true);
    const auto shown = sprak::tr ("KAOS");
    ASSERT_EQ (shown, "CHAOS");
    english (false);
    EXPECT_EQ (sprak::tr (shown), "CHAOS");
    EXPECT_EQ (sprak::tr ("KAOS"), "KAOS");
}

//==============================================================================
TEST (SprakSystemLanguage, ChosenFromTheEnvironment)
{
    struct Case
    {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        bool swedish;
    };
    // The cases show the precedence: LC_ALL, then LC_MESSAGES, then LANG, each used only if not
    // blank, with Swedish meaning a language part of lower-case sv. The first LANGUAGE entry can
    // also make the result Swedish.
    const Case cases[] = {
        { "", "", "", "", false },                           // nothing set: English
        { "", "", "sv_SE.UTF-8", "", true },
        { "", "", "sv_FI", "", true },
        { "", "", "sv", "", true },
        { "", "", "en_US.UTF-8", "", false },
        { "", "", "C", "", false },
        { "", "", "POSIX", "", false },
        { "", "", "SV_SE.UTF-8", "", false },                // the test is case-sensitive
        { "en_GB.UTF-8", "", "sv_SE.UTF-8", "", false },     // LC_ALL wins
        { "", "sv_SE.UTF-8", "en_US.UTF-8", "", true },      // then LC_MESSAGES
        { "", "de_DE.UTF-8", "sv_SE.UTF-8", "", false },
        { "sv_SE.UTF-8@euro", "de_DE", "en_US", "", true },
        { "  ", "", "sv_SE", "", true },                     // blank counts as unset
        { "", "", "en_US.UTF-8", "sv_SE:en", true },         // first display language
        { "", "", "en_US.UTF-8", "sv", true },
        { "", "", "en_US.UTF-8", "en:sv_SE", false },        // only the first one counts
        { "", "", "sv_SE.UTF-8", "en_US:en", true },         // either one is enough
        { "", "", "en", "", false },
    };

    for (const auto& c : cases)
    {
        // LanguageEnvironment takes the four values in the order LC_ALL, LC_MESSAGES, LANG,
        // LANGUAGE, so the choice is tested without touching the process environment.
        const sprak::LanguageEnvironment env { c.lcAll, c.lcMessages, c.lang, c.language };
        EXPECT_EQ (sprak::environmentIsSwedish (env), c.swedish)
            << "LC_ALL=" << c.lcAll << " LC_MESSAGES=" << c.lcMessages << " LANG=" << c.lang
            << " LANGUAGE=" << c.language;
    }
}

// localeLanguage reduces the winning locale to its language, and both nothing set and a C locale
// give en. firstDisplayLanguage takes the first LANGUAGE entry and joins language and region with
// a hyphen.
TEST (SprakSystemLanguage, LanguageNames)
{
    EXPECT_EQ (sprak::localeLanguage ({ "", "", "sv_SE.UTF-8", "" }), "sv");
    EXPECT_EQ (sprak::localeLanguage ({ "", "", "", "" }), "en");
    EXPECT_EQ (sprak::localeLanguage ({ "C.UTF-8", "", "", "" }), "en");
    EXPECT_EQ (sprak::firstDisplayLanguage ({ "", "", "", "sv_SE:en" }), "sv-SE");
    EXPECT_EQ (sprak::firstDisplayLanguage ({ "", "", "", "" }), "");

    // A user locale "en" with the display language "sv-SE" counts as Swedish.
    EXPECT_TRUE (sprak::languageIsSwedish ("en", "sv-SE"));
    // en-SE has Swedish only as its region, which does not count.
    EXPECT_FALSE (sprak::languageIsSwedish ("en", "en-SE"));
}

// systemLanguageIsSwedish reads the real variables. LC_ALL and LC_MESSAGES stay unset for the
// whole test, so only LANG and LANGUAGE decide.
TEST (SprakSystemLanguage, ReadsTheProcessEnvironment)
{
    const ScopedEnv lcAll ("LC_ALL", nullptr), lcMessages ("LC_MESSAGES", nullptr);
    {
        const ScopedEnv lang ("LANG", "sv_SE.UTF-8"), language ("LANGUAGE", nullptr);
        EXPECT_TRUE (sprak::systemLanguageIsSwedish());
    }
    {
        // With English LANG and en_GB first in LANGUAGE, the later sv entry does not count.
        const ScopedEnv lang ("LANG", "en_GB.UTF-8"), language ("LANGUAGE", "en_GB:sv");
        EXPECT_FALSE (sprak::systemLanguageIsSwedish());
    }
}

//==============================================================================
TEST_F (Sprak, SettingsFileOptions)
{
    // Pins every option of the settings file, so its name, folder, XML format and 3000 ms save
    // delay stay fixed for every reader of the same file.
    const auto o = sprak::languageSettingsOptions();
    EXPECT_EQ (o.applicationName, "GJUTERIET");
    EXPECT_EQ (o.filenameSuffix, ".settings");
    EXPECT_EQ (o.folderName, "Kvarnstorm");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_FALSE (o.doNotSave);
    EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.processLock, nullptr);

    // With the override, the file sits in a subfolder of the redirected application-data folder.
    EXPECT_EQ (sprak::languageSettingsFile(), appData.getChildFile ("Kvarnstorm").getChildFile ("GJUTERIET.settings"));

    // Without overrides, the file's grandparent folder is .config in the home directory.
    gj::setFolderOverrides ({}, {});
    EXPECT_EQ (sprak::languageSettingsFile().getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config"));
}

TEST_F (Sprak, ToggleWritesTheChoiceAtOnce)
{
    const auto file = sprak::languageSettingsFile();
    ASSERT_FALSE (file.exists());

    // Not settled yet: Swedish is shown, so the first click chooses English.
    sprak::englishActive() = true;
    // Toggling settles the language and writes the choice to the file at once, with no wait for
    // the save delay.
    ASSERT_TRUE (sprak::toggleLanguage());
    EXPECT_TRUE (sprak::languageSettled);
    EXPECT_TRUE (sprak::englishActive());
    EXPECT_EQ (storedInFile(), "en");

    // The file is XML with a PROPERTIES root, as storeAsXML writes.
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));

    // Each later toggle flips the language and stores it again.
    ASSERT_TRUE (sprak::toggleLanguage());
    EXPECT_FALSE (sprak::englishActive());
    EXPECT_EQ (storedInFile(), "sv");

    ASSERT_TRUE (sprak::toggleLanguage());
    EXPECT_TRUE (sprak::englishActive());
    EXPECT_EQ (storedInFile(), "en");
}

// Toggling reloads the whole file and rewrites it, keeping keys the language code does not own.
TEST_F (Sprak, ToggleKeepsTheOtherProductsKeys)
{
    {
        auto settings = sprak::openLanguageSettings();
        settings->setValue ("kutterZoom", 3);
        // saveIfNeeded writes the key to disk before the scope ends.
        ASSERT_TRUE (settings->saveIfNeeded());
    }
    english (false);
    ASSERT_TRUE (sprak::toggleLanguage());

    juce::PropertiesFile file (sprak::languageSettingsFile(), sprak::languageSettingsOptions());
    EXPECT_EQ (file.getIntValue ("kutterZoom"), 3);
    EXPECT_EQ (file.getValue ("sprak"), "en");
}

TEST_F (Sprak, UnreadableFileIsKeptAside)
{
    const auto file = sprak::languageSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"kutter"));

    // A truncated XML file reads as no stored choice.
    EXPECT_EQ (sprak::storedLanguage(), "");
    english (false);
    ASSERT_TRUE (sprak::toggleLanguage());
    EXPECT_EQ (storedInFile(), "en");

    // On toggle the unreadable file is renamed aside with " unreadable" in its name, keeping its
    // bytes, and a new file holds the choice.
    const auto kept = file.getSiblingFile ("GJUTERIET unreadable.settings");
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_EQ (kept.loadFileAsString(), "<PROPERTIES><VALUE name=\"kutter");
}

TEST_F (Sprak, FailedSaveStillSwitchesTheLanguage)
{
    // The settings folder cannot be made: a plain file stands where it should be.
    ASSERT_TRUE (appData.getChildFile ("Kvarnstorm").replaceWithText ("x"));
    english (false);
    // The save fails because the settings folder cannot be created, yet the language still
    // switches and is settled, and the blocking file is left unchanged.
    EXPECT_FALSE (sprak::toggleLanguage());
    EXPECT_TRUE (sprak::languageSettled);
    EXPECT_TRUE (sprak::englishActive());
    EXPECT_EQ (appData.getChildFile ("Kvarnstorm").loadFileAsString(), "x");
}

TEST_F (Sprak, StoredChoiceDecidesTheLanguage)
{
    struct Case
    {
        const char* stored;
        bool systemSwedish;
        bool english;
    };
    const Case cases[] = {
        { "en", true, true },  { "en", false, true },  { "sv", false, false }, { "EN", false, false },
        { "En", false, false }, { "fr", false, false }, { "", false, true },    { "", true, false },
    };
    // Only the exact "en" selects English, while "sv" or any other non-empty value selects
    // Swedish. An empty value follows the system: Swedish if the system is Swedish, English
    // otherwise.
    for (const auto& c : cases)
        EXPECT_EQ (sprak::englishFromSetting (c.stored, c.systemSwedish), c.english)
            << "'" << c.stored << "' " << c.systemSwedish;

    // Read back from the file by a later editor.
    english (false);
    ASSERT_TRUE (sprak::toggleLanguage()); // stores "en"
    // Clears the flags to the state a newly opened editor starts from, then reads the stored
    // choice back.
    sprak::englishActive() = false;
    sprak::languageSettled = false;
    sprak::applyStoredLanguage();
    EXPECT_TRUE (sprak::languageSettled);
    EXPECT_TRUE (sprak::englishActive());

    {
        auto settings = sprak::openLanguageSettings();
        settings->setValue ("sprak", "EN");
    } // saved when the file object goes
    EXPECT_EQ (sprak::storedLanguage(), "EN");
    // "EN" does not match "en" exactly, so the stored value now selects Swedish.
    sprak::applyStoredLanguage();
    EXPECT_FALSE (sprak::englishActive());
}

// With no settings file, applyStoredLanguage follows the system language and settles it without
// creating the file.
TEST_F (Sprak, MissingFileFollowsTheSystemLanguage)
{
    const ScopedEnv lcAll ("LC_ALL", "sv_SE.UTF-8");
    sprak::applyStoredLanguage();
    EXPECT_TRUE (sprak::languageSettled);
    EXPECT_FALSE (sprak::englishActive());
    EXPECT_FALSE (sprak::languageSettingsFile().exists()); // reading writes nothing

    // A second ScopedEnv on the same variable changes it again. Destructors run in reverse, so the
    // first one restores the original value last.
    const ScopedEnv lcAllEnglish ("LC_ALL", "en_US.UTF-8");
    sprak::applyStoredLanguage();
    EXPECT_TRUE (sprak::englishActive());
}

//==============================================================================
namespace
{
// A small panel with every kind of component the translation touches.
struct Panel : juce::Component
{
    // Holds each kind of text retranslateTree rewrites: label text, button text and tooltip,
    // toggle text, combo items and placeholders, a tooltip on a nested component, and a slider's
    // tooltip and shown value.
    Panel()
    {
        label.setText (sv ("Läser"), juce::dontSendNotification);
        unknown.setText ("TORVA", juce::dontSendNotification);
        button.setButtonText ("LADDA");
        button.setTooltip (sv ("Töm platsen"));
        toggle.setButtonText (sv ("LÅS"));
        // Item ids 7 and 9 let the test see that translation keeps each item's id and the
        // selection.
        combo.addItem ("Av", 7);
        combo.addItem (sv ("På"), 9);
        combo.setSelectedId (9, juce::dontSendNotification);
        combo.setTextWhenNothingSelected ("Bitval");
        combo.setTextWhenNoChoicesAvailable ("Bit");
        empty.setTextWhenNothingSelected ("Bitval");
        empty.setTextWhenNoChoicesAvailable ("Bit");
        inner.setTooltip ("KAOS");
        // A value text that happens to be a key of another sense ("av" as in "of").
        valued.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
        valued.textFromValueFunction = [] (double) { return juce::String ("av"); };
        // Pushes the value text into the slider's text box now, before any translation runs.
        valued.updateText();
        valued.setTooltip (sv ("Töm platsen"));

        addAndMakeVisible (label);
        addAndMakeVisible (unknown);
        addAndMakeVisible (button);
        addAndMakeVisible (combo);
        addAndMakeVisible (empty);
        addAndMakeVisible (nested);
        nested.addAndMakeVisible (toggle);
        nested.addAndMakeVisible (inner);
        addAndMakeVisible (valued);

        // Counters for change callbacks; the test expects zero, so retranslation must not fire
        // them.
        label.onTextChange = [this] { ++notifications; };
        combo.onChange = [this] { ++notifications; };
    }

    // A plain component with a settable tooltip, so tooltips are checked on components that are
    // neither buttons nor labels.
    struct Tipped : juce::Component, juce::SettableTooltipClient
    {
    };

    juce::Label label, unknown;
    juce::TextButton button;
    juce::ToggleButton toggle;
    juce::ComboBox combo, empty;
    juce::Component nested;
    Tipped inner;
    juce::Slider valued;
    int notifications = 0;
};
} // namespace

// Rewrites the texts of the whole component tree in place, only once the language is settled.
TEST_F (Sprak, RetranslateTreeTranslatesEveryKindOfText)
{
    Panel panel;
    sprak::retranslateTree (&panel); // not settled: nothing changes
    EXPECT_EQ (panel.label.getText(), sv ("Läser"));
    EXPECT_EQ (panel.button.getButtonText(), "LADDA");

    english (true);
    // The second pass runs on texts that are already English and must leave them unchanged.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass);
        sprak::retranslateTree (&panel);
        EXPECT_EQ (panel.label.getText(), "Reading");
        EXPECT_EQ (panel.unknown.getText(), "TORVA");
        EXPECT_EQ (panel.button.getButtonText(), "LOAD");
        EXPECT_EQ (panel.button.getTooltip(), "Empty the slot");
        EXPECT_EQ (panel.toggle.getButtonText(), "LOCK");
        EXPECT_EQ (panel.inner.getTooltip(), "CHAOS");

        ASSERT_EQ (panel.combo.getNumItems(), 2);
        EXPECT_EQ (panel.combo.getItemText (0), "Off");
        EXPECT_EQ (panel.combo.getItemText (1), "On");
        EXPECT_EQ (panel.combo.getItemId (0), 7);
        EXPECT_EQ (panel.combo.getItemId (1), 9);
        EXPECT_EQ (panel.combo.getSelectedId(), 9);
        EXPECT_EQ (panel.combo.getText(), "On");
        // Placeholder texts are translated too, both in a combo with items and in an empty one.
        EXPECT_EQ (panel.combo.getTextWhenNothingSelected(), "Piece choice");
        EXPECT_EQ (panel.combo.getTextWhenNoChoicesAvailable(), "Piece");

        EXPECT_EQ (panel.empty.getTextWhenNothingSelected(), "Piece choice");
        EXPECT_EQ (panel.empty.getTextWhenNoChoicesAvailable(), "Piece");

        // A slider's tooltip is translated; the value it shows is its own text, left as it is.
        EXPECT_EQ (panel.valued.getTooltip(), "Empty the slot");
        juce::StringArray shown;
        // The slider's text box is found among its child components as a label.
        for (auto* child : panel.valued.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                shown.add (box->getText());
        EXPECT_EQ (shown.joinIntoString ("|"), juce::String ("av"));
    }
    // Neither pass fired onTextChange or onChange.
    EXPECT_EQ (panel.notifications, 0);

    // A null root must be accepted.
    sprak::retranslateTree (nullptr);
}

//==============================================================================
namespace
{
// Makes the protected paintButton public so tests can render the button into an image.
struct PaintableKnapp : sprak::Knapp
{
    using sprak::Knapp::paintButton;
};

// Pixels close to a colour in the left or right half of an image.
int countNear (const juce::Image& image, juce::Colour colour, bool rightHalf)
{
    // Counts pixels within 24 of the colour on each of red, green and blue, over the left or right
    // half split at width / 2.
    int n = 0;
    const int half = image.getWidth() / 2;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = rightHalf ? half : 0; x < (rightHalf ? image.getWidth() : half); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) < 24 && std::abs (p.getGreen() - colour.getGreen()) < 24
                && std::abs (p.getBlue() - colour.getBlue()) < 24)
                ++n;
        }
    return n;
}

juce::Image paint (PaintableKnapp& knapp, bool highlighted)
{
    // A black RGB image at the button's size; highlighted is passed through and the button is
    // never drawn pressed.
    juce::Image image (juce::Image::RGB, knapp.getWidth(), knapp.getHeight(), true);
    juce::Graphics g (image);
    knapp.paintButton (g, highlighted, false);
    return image;
}
} // namespace

TEST_F (Sprak, KnappConstruction)
{
    // The default button has a fixed name, text, tooltip, colours and pointing cursor; clicking
    // does not toggle its own state.
    sprak::Knapp knapp;
    EXPECT_EQ (knapp.getName(), "SV | EN");
    EXPECT_EQ (knapp.getButtonText(), "SV | EN");
    EXPECT_EQ (knapp.getTooltip(), "Svenska / English");
    EXPECT_FALSE (knapp.getClickingTogglesState());
    EXPECT_EQ (knapp.onColour, juce::Colour (0xffff8a1fu));
    EXPECT_EQ (knapp.offColour, juce::Colour (0xff8b8e91u));
    EXPECT_EQ (knapp.frameColour, juce::Colour (0xff34383bu));
    EXPECT_EQ (knapp.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

// The lit half shows the active language: left for Swedish, right for English, following the flags
// at paint time.
TEST_F (Sprak, KnappLightsTheActiveLanguage)
{
    PaintableKnapp knapp;
    knapp.setBounds (0, 0, 76, 28);

    const auto litLeft = [&] {
        const auto image = paint (knapp, false);
        const int left = countNear (image, knapp.onColour, false), right = countNear (image, knapp.onColour, true);
        // Only one half may contain the on colour at all.
        EXPECT_TRUE (left == 0 || right == 0) << left << " " << right;
        return left > right;
    };

    sprak::englishActive() = true; // English chosen but not settled: Swedish is shown as active
    EXPECT_TRUE (litLeft());

    english (true);
    EXPECT_FALSE (litLeft());

    // A click toggles, stores the choice at once and the button follows the flags.
    knapp.onClick = [] { sprak::toggleLanguage(); };
    // Calling onClick directly runs the handler without a mouse event.
    knapp.onClick();
    EXPECT_TRUE (litLeft());
    EXPECT_EQ (storedInFile(), "sv");
    knapp.onClick();
    EXPECT_FALSE (litLeft());
    EXPECT_EQ (storedInFile(), "en");

    // The frame is lit while the mouse is over the button.
    const auto framePixel = [&] (bool highlighted) { return paint (knapp, highlighted).getPixelAt (0, 14); };
    // The highlighted frame must be more than 60 units redder than the plain one.
    EXPECT_GT (framePixel (true).getRed(), framePixel (false).getRed() + 60);
}
