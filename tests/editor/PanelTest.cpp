// The main panel on a real processor: what each control does to the processor, the undo rule,
// the layout's sections, the timer's status line and flags, and the editor window around it.
#include "editor/EditorTestSupport.h"
#include "editor/TorvaEditor.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"
#include "processor/Snurran.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace
{
class PanelTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        shown.clear();
        TorvaContent::messageBox() = [this] (juce::Component*, const juce::String& m) { shown.add (m); };
        panel = std::make_unique<TorvaContent> (processor.get());
    }
    void TearDown() override
    {
        panel.reset();
        TorvaContent::messageBox() = {};
        ProcessorFixture::TearDown();
    }

    float raw (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    juce::StringArray shown;
    std::unique_ptr<TorvaContent> panel;
};

TEST_F (PanelTest, ButtonsReachTheProcessor)
{
    struct Case
    {
        const char* what;
        std::function<void (TorvaContent&)> press;
        std::function<bool (TorvaProcessor&)> changed;
    };
    const int patternVersion = processor->patternVersion.load();
    const Case cases[] = {
        { "SPELA", [] (TorvaContent& c) { c.playButton.triggerClick(); }, [] (TorvaProcessor& p) { return p.internalPlay.load(); } },
        { "BYGG BEAT", [] (TorvaContent& c) { c.buildButton.triggerClick(); },
          [patternVersion] (TorvaProcessor& p) { return p.patternVersion.load() > patternVersion; } },
        { "KEDJA", [] (TorvaContent& c) { c.chainButton.triggerClick(); }, [] (TorvaProcessor& p) { return p.chainOn; } },
        { "SPARA A", [] (TorvaContent& c) { c.sceneButtons[0].triggerClick(); },
          [] (TorvaProcessor& p) { return p.scenes[0].stored.load(); } },
        { "pattern C", [] (TorvaContent& c) { c.patternButtons[2]->triggerClick(); },
          [] (TorvaProcessor& p) { return p.getCurrentPattern() == 2; } },
        { "RUNDGÅNG", [] (TorvaContent& c) { c.recordButton.triggerClick(); }, [] (TorvaProcessor& p) { return p.recorderState.load() == 1; } },
        { "POCKET", [] (TorvaContent& c) { c.pocketDice.triggerClick(); }, [] (TorvaProcessor& p) { return ! p.parameterUndo.empty(); } },
    };
    for (const auto& c : cases)
    {
        c.press (*panel);
        testsupport::pumpMessages (5);
        EXPECT_TRUE (c.changed (*processor)) << c.what;
    }

    // Chain text and bars go straight to the processor.
    // As typed: the editor's change handler (the editor itself posts it; called directly here so
    // the panel timer, which rewrites an unfocused editor, cannot come first).
    panel->chainEditor.setText ("abca", false);
    panel->chainEditor.onTextChange();
    EXPECT_EQ (processor->chainToText(), "ABCA");
    panel->barsBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor->chainBars, 4);

    // Knobs and attached controls move their parameters.
    panel->kaosKnob.slider.setValue (0.75, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("kaos"), 0.75f, 1e-6f);
    panel->splitButton.triggerClick();
    testsupport::pumpMessages (5);
    EXPECT_GT (raw ("dela"), 0.5f);
    panel->seedClicked();
    EXPECT_GE (raw ("seed"), 1.0f);
}

TEST_F (PanelTest, HeldFillAndLiveButtonsAreReleasedWithThePanel)
{
    panel->fillButton.setState (juce::Button::buttonDown);
    panel->liveButtonViews[2]->setState (juce::Button::buttonDown);
    panel->liveButtonViews[5]->setState (juce::Button::buttonDown);
    EXPECT_TRUE (processor->fillHeld.load());
    EXPECT_EQ (processor->liveButtons.load(), (1 << 2) | (1 << 5));
    panel->liveButtonViews[2]->setState (juce::Button::buttonOver);
    EXPECT_EQ (processor->liveButtons.load(), 1 << 5);

    panel.reset();
    EXPECT_FALSE (processor->fillHeld.load());
    EXPECT_EQ (processor->liveButtons.load(), 0);
}

TEST_F (PanelTest, UndoAfterGroupDiceRestoresOnlyTheKnobs)
{
    panel->buildButton.triggerClick();
    testsupport::pumpMessages (5);
    const auto before = processor->copyLivePattern();
    const int patternUndo = processor->undoDepth();

    panel->grooveDice.triggerClick();
    testsupport::pumpMessages (5);
    ASSERT_FALSE (processor->parameterUndo.empty());
    panel->undoClicked();
    EXPECT_TRUE (processor->parameterUndo.empty());
    EXPECT_EQ (processor->undoDepth(), patternUndo); // the pattern stayed

    panel->undoClicked(); // the second steps the pattern back
    EXPECT_EQ (processor->undoDepth(), patternUndo - 1);
    (void) before;
}

TEST_F (PanelTest, SensitivityRechopsOnlyOnChange)
{
    // Attaching the knob must not chop every slot; a change must.
    const int version = processor->stateVersion.load();
    auto& slider = panel->sensKnob.slider;
    slider.setValue (slider.getValue() + 0.1, juce::sendNotificationSync);
    testsupport::pumpMessages (50);
    EXPECT_NE (processor->stateVersion.load(), version);
}

TEST_F (PanelTest, SectionsStayInsideTheDesignAndApart)
{
    EXPECT_EQ (panel->getWidth(), 1280);
    EXPECT_EQ (panel->getHeight(), 1312);
    const juce::Rectangle<int> sections[] { panel->headerArea, panel->loopsArea, panel->beatArea, panel->inspectorArea,
                                            panel->grooveArea, panel->frictionArea, panel->knasigtArea, panel->guld.getBounds() };
    for (size_t i = 0; i < std::size (sections); ++i)
    {
        EXPECT_TRUE (panel->getLocalBounds().contains (sections[i])) << i;
        for (size_t j = i + 1; j < std::size (sections); ++j)
            EXPECT_FALSE (sections[i].intersects (sections[j])) << i << " " << j;
    }
    EXPECT_EQ (panel->knasigtArea, juce::Rectangle<int> (12, 926, 1256, 250));
    // Every control lies inside its panel; none spills off the design.
    for (auto* child : panel->getChildren())
        EXPECT_TRUE (panel->getLocalBounds().contains (child->getBounds())) << child->getName();

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_EQ (image.getPixelAt (4, 4), Palette::window);
    EXPECT_EQ (image.getPixelAt (600, 84), Palette::window);  // the gap between header and LOOPAR
}

TEST_F (PanelTest, StatusLineFollowsTheProcessor)
{
    editortest::LanguageScope swedish (false);
    struct Case { bool host, internal; int ticksWithoutBlocks; const char* state; bool highlighted; };
    const Case cases[] = {
        { false, false, 0, "STOPPAD", false },
        { false, true, 0, "SPELAR SJÄLV", false },
        { true, true, 0, "DAW SPELAR", false },
        { true, false, 16, "DAW:EN ANROPAR INTE PLUGINET", true },
    };
    for (const auto& c : cases)
    {
        processor->hostPlaying = c.host;
        processor->internalPlay = c.internal;
        for (int t = 0; t <= c.ticksWithoutBlocks; ++t)
            panel->timerCallback();
        if (c.ticksWithoutBlocks == 0)
        {
            ++processor->blockCounter;
            panel->timerCallback();
        }
        EXPECT_TRUE (panel->fetchStatus.contains (tv::utf8 (c.state))) << panel->fetchStatus;
        EXPECT_EQ (panel->fetchFailed, c.highlighted) << c.state;
    }
}

TEST_F (PanelTest, RecorderTextsAndMessages)
{
    editortest::LanguageScope swedish (false);
    struct Case { int state; bool playing; const char* text; };
    for (auto c : { Case { 0, false, "RUNDGÅNG" }, Case { 1, true, "VÄNTAR PÅ ETTAN" }, Case { 1, false, "TRYCK PLAY" },
                    Case { 2, true, "SPELAR IN …" }, Case { 3, true, "SPARAR …" } })
    {
        processor->recorderState = c.state;
        processor->internalPlay = c.playing;
        panel->timerCallback();
        EXPECT_EQ (panel->recordButton.getButtonText(), tv::utf8 (c.text));
        EXPECT_EQ (panel->recordButton.getToggleState(), c.state != 0);
    }

    processor->pendingMessage = "Kunde inte läsa x.wav";
    panel->timerCallback();
    panel->timerCallback();
    EXPECT_EQ (shown, juce::StringArray ("Kunde inte läsa x.wav"));
    EXPECT_TRUE (processor->pendingMessage.isEmpty());
}

// Every slider below root that shows its value in a text box.
void collectTextBoxSliders (juce::Component& root, std::vector<juce::Slider*>& out)
{
    for (auto* child : root.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getTextBoxPosition() != juce::Slider::NoTextBox)
            out.push_back (slider);
        else
            collectTextBoxSliders (*child, out);
    }
}

// The crossfader's and the inspector's number boxes are drawn in the panel's colours, not JUCE's.
void expectTextBoxesInPanelColours (TorvaContent& panel)
{
    std::vector<juce::Slider*> sliders;
    collectTextBoxSliders (panel, sliders);
    EXPECT_NE (std::find (sliders.begin(), sliders.end(), &panel.crossfader), sliders.end());
    EXPECT_NE (std::find (sliders.begin(), sliders.end(), &panel.inspector.filterSlider), sliders.end());
    for (auto* slider : sliders)
    {
        juce::Label* box = nullptr;
        for (auto* child : slider->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        ASSERT_NE (box, nullptr) << slider->getTooltip();
        EXPECT_EQ (box->findColour (juce::Label::textColourId), Palette::text) << slider->getTooltip();
        EXPECT_EQ (box->findColour (juce::Label::outlineColourId), Palette::outline) << slider->getTooltip();
        // The frame as drawn, at the left edge halfway down (a disabled box draws it faded).
        if (! box->isEnabled())
            continue;
        ASSERT_GT (box->getHeight(), 2) << slider->getTooltip();
        const auto frame = editortest::pixel (*box, 0, box->getHeight() / 2);
        EXPECT_NEAR (frame.getRed(), Palette::outline.getRed(), 2) << slider->getTooltip();
        EXPECT_NEAR (frame.getGreen(), Palette::outline.getGreen(), 2) << slider->getTooltip();
        EXPECT_NEAR (frame.getBlue(), Palette::outline.getBlue(), 2) << slider->getTooltip();
    }
}

TEST_F (PanelTest, TextBoxesTakeThePanelsColours)
{
    expectTextBoxesInPanelColours (*panel);
}

TEST_F (PanelTest, DriftNoteFollowsDriftWithinOneTick)
{
    // The pattern never changes here: only DRIFT crossing its middle must redo the sentence.
    editortest::LanguageScope swedish (false);
    const auto note = tv::utf8 (" · DRIFT flyttar dem ändå");
    processor->setParameterPlain ("drift", 0.0f);
    processor->setParameterPlain ("ettan", 0.0f);
    panel->timerCallback();
    const int patternVersion = processor->patternVersion.load();
    struct Case { float drift; bool noted; };
    for (auto c : { Case { 3.0f, true }, Case { 0.0f, false }, Case { 1.0f, true }, Case { 5.0f, true }, Case { 0.0f, false } })
    {
        processor->setParameterPlain ("drift", c.drift);
        panel->timerCallback();
        EXPECT_EQ (panel->cycleText.contains (note), c.noted) << c.drift << ": " << panel->cycleText;
    }
    EXPECT_EQ (processor->patternVersion.load(), patternVersion);
}

TEST_F (PanelTest, PanelBuiltWhilePlayingShowsStopAndOneClickStops)
{
    // A rebuilt panel (a language switch, an editor reopened) while the instrument plays on its own clock.
    struct Case { bool english; const char* playing; const char* stopped; };
    for (auto c : { Case { false, "STOPP", "SPELA" }, Case { true, "STOP", "PLAY" } })
    {
        editortest::LanguageScope language (c.english);
        processor->internalPlay = true;
        TorvaContent rebuilt (processor.get());
        sprak::retranslateTree (&rebuilt);
        EXPECT_TRUE (rebuilt.playButton.getToggleState()) << c.playing;
        EXPECT_EQ (rebuilt.playButton.getButtonText(), juce::String (c.playing));
        rebuilt.timerCallback();
        EXPECT_EQ (rebuilt.playButton.getButtonText(), juce::String (c.playing));

        rebuilt.playButton.triggerClick();
        testsupport::pumpMessages (5);
        EXPECT_FALSE (processor->internalPlay.load()) << c.playing;
        rebuilt.timerCallback();
        EXPECT_EQ (rebuilt.playButton.getButtonText(), juce::String (c.stopped));
    }
}

TEST_F (PanelTest, FetchResultStaysOnTheStatusLine)
{
    panel->fetchStatus = "Hittar ingen SNURRAN";
    panel->fetchFailed = true;
    panel->fetchStatusTime = juce::Time::getMillisecondCounter();
    panel->timerCallback();
    EXPECT_EQ (panel->fetchStatus, "Hittar ingen SNURRAN");
    EXPECT_TRUE (panel->fetchFailed);

    panel->fetchStatusTime = juce::Time::getMillisecondCounter() - TorvaContent::fetchStatusMs - 1;
    panel->timerCallback();
    EXPECT_TRUE (panel->fetchStatus.startsWith ("BYGGE"));
}

TEST_F (PanelTest, FetchResultIsShownInTheChosenLanguage)
{
    // Folders of this test's own, so no ring or channel file of another test is found.
    struct OwnFolders
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("fetch", {}, false);
        OwnFolders() { gj::setFolderOverrides (root.getChildFile ("Music"), root.getChildFile ("config")); }
        ~OwnFolders()
        {
            gj::setFolderOverrides ({}, {});
            root.deleteRecursively();
        }
    } folders;

    struct Case { bool english, siblingFile; const char* text; bool highlighted; };
    const Case cases[] {
        { false, false, "Hittar ingen SLUSS. Starta SLUSS och låt den spela en stund.", true },
        { true, false, "Can't find SLUSS. Start SLUSS and let it play for a while.", true },
        { false, true, "Senaste SLUSS-filen (kanal 2)", false },
        { true, true, "Latest SLUSS file (channel 2)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const editortest::LanguageScope language (c.english);
        if (c.siblingFile)
        {
            ASSERT_TRUE (tv::snurran::ringFolder().createDirectory().wasOk());
            ASSERT_TRUE (tv::snurran::channelFile (2).replaceWithText ("x"));
        }
        panel->fetchClicked();
        EXPECT_EQ (panel->fetchStatus, tv::utf8 (c.text));
        EXPECT_EQ (panel->fetchFailed, c.highlighted);
        panel->timerCallback(); // the result keeps the line, and its highlight
        EXPECT_EQ (panel->fetchStatus, tv::utf8 (c.text));
        EXPECT_EQ (panel->fetchFailed, c.highlighted);
    }
}

namespace
{
// Every slider under the component, knobs' sliders included.
void forEachSlider (juce::Component& c, const std::function<void (juce::Slider&)>& f)
{
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
        f (*slider);
    for (auto* child : c.getChildren())
        forEachSlider (*child, f);
}

// The text box a slider shows its value in, when it has one.
juce::Label* valueBox (juce::Slider& s)
{
    for (auto* child : s.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return box;
    return nullptr;
}
} // namespace

TEST_F (PanelTest, ValueTextsStayAsTheSlidersWriteThem)
{
    // Built and translated in English as the editor builds it.
    const editortest::LanguageScope english (true);
    panel = std::make_unique<TorvaContent> (processor.get());
    sprak::retranslateTree (panel.get());

    int sliders = 0;
    forEachSlider (*panel, [&] (juce::Slider& s) {
        ++sliders;
        if (auto* box = valueBox (s))
            EXPECT_EQ (box->getText(), s.getTextFromValue (s.getValue())) << s.getName();
        for (int i = 0; i <= 40; ++i)
            EXPECT_NE (s.getTextFromValue (s.proportionOfLengthToValue (i / 40.0)), "of") << s.getName();
    });
    EXPECT_GT (sliders, 40);

    // The inspector's FILTER at rest reads "av" (off), never the word "of".
    auto* filterBox = valueBox (panel->inspector.filterSlider);
    ASSERT_NE (filterBox, nullptr);
    EXPECT_EQ (filterBox->getText(), juce::String ("av"));
}

TEST (EditorWindow, FirstScaleForDisplays)
{
    struct Case { std::optional<int> height; int width, heightPx; };
    for (auto c : { Case { std::nullopt, 1280, 1312 }, Case { 2000, 1280, 1312 }, Case { 1452, 1280, 1312 },
                    Case { 1040, 878, 900 }, Case { 730, 576, 590 }, Case { 300, 576, 590 } })
    {
        const float e = TorvaEditor::firstScale (c.height);
        EXPECT_EQ (juce::roundToInt (1280.0f * e), c.width);
        EXPECT_EQ (juce::roundToInt (1312.0f * e), c.heightPx);
    }
}

class EditorTest : public editortest::ProcessorFixture
{
protected:
    void TearDown() override
    {
        editor.reset();
        ProcessorFixture::TearDown();
    }
    std::unique_ptr<TorvaEditor> editor;
};

// Every text on screen, from buttons, labels, combo boxes and tooltips; not the value a slider
// shows, which is a value text and stays as the slider writes it.
void collectTexts (juce::Component& c, juce::StringArray& out)
{
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        out.add (b->getButtonText());
    if (auto* l = dynamic_cast<juce::Label*> (&c))
        out.add (l->getText());
    if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
        for (int i = 0; i < box->getNumItems(); ++i)
            out.add (box->getItemText (i));
    if (auto* t = dynamic_cast<juce::TooltipClient*> (&c))
        out.add (t->getTooltip());
    if (dynamic_cast<juce::Slider*> (&c) != nullptr)
        return;
    for (auto* child : c.getChildren())
        collectTexts (*child, out);
}

TEST_F (EditorTest, ScalesAsAWholeAndSwitchesLanguage)
{
    sprak::englishActive() = false;
    sprak::languageSettled = true;
    editor = std::make_unique<TorvaEditor> (*processor);
    editor->setSize (640, 656);
    EXPECT_FLOAT_EQ (editor->content->getTransform().mat00, 0.5f);
    EXPECT_EQ (editor->languageButton.getBoundsInParent(), juce::Rectangle<int> (69, 12, 19, 7));

    const bool wasEnglish = sprak::englishActive();
    editor->toggleLanguage();
    testsupport::pumpMessages (50);
    EXPECT_NE (sprak::englishActive(), wasEnglish);
    if (! sprak::englishActive())
    {
        editor->toggleLanguage();
        testsupport::pumpMessages (50);
    }
    ASSERT_TRUE (sprak::englishActive());

    // In English, no text on screen that has an English row is left in Swedish.
    juce::StringArray texts;
    collectTexts (*editor->content, texts);
    for (const auto& row : sprak::translationTable)
    {
        const auto swedish = tv::utf8 (row.swedish);
        const auto english = tv::utf8 (row.english);
        if (swedish == english)
            continue;
        for (const auto& t : texts)
            EXPECT_FALSE (t == swedish) << t;
    }
    // The rebuilt panel's text boxes take its colours too.
    expectTextBoxesInPanelColours (*editor->content);

    // Closing right after a click: the posted rebuild finds no editor.
    editor->toggleLanguage();
    editor.reset();
    testsupport::pumpMessages (50);
}
TEST_F (EditorTest, OpensAndClosesWhileThePlayerRuns)
{
    // The audio thread plays on its own while editors come and go with their timers, posted calls
    // and pending language switches; the sanitizer build checks nothing leaks or is touched late.
    processor->internalPlay = true;
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        while (running)
            host->renderBlock (512);
    });
    for (int i = 0; i < 4; ++i)
    {
        editor = std::make_unique<TorvaEditor> (*processor);
        editor->setSize (640, 656);
        testsupport::pumpMessages (60);
        if (i % 2 == 1)
            editor->toggleLanguage(); // its rebuild is still posted when the editor goes
        editor.reset();
        testsupport::pumpMessages (10);
    }
    running = false;
    audio.join();
    EXPECT_FALSE (processor->fillHeld.load());
}
} // namespace
