// The controls of GROOVE, FRIKTION, KNASIGT and LIVE, and the capture timeline.
#include "editor/TorvaContent.h"

#include "engine/Recipes.h"
#include "engine/TextUtil.h"
#include "kit/Sprak.h"

using sprak::tr;
using namespace PanelColours;

namespace
{
// Builds the lower sections of the panel and the capture timeline, binding each control to a
// processor parameter or handler. Most knobs are made by addKnobs from a KnobSpec table and
// attached to the processor's parameter tree by id, so the table order fixes each knob's index in
// frictionKnobs or grooveKnobs, which the layout and caption code read by position. The dice set
// the same lastDiceWas flags that the undo handler reads, and the LIVE buttons set and clear bits
// of an atomic mask in the processor. buildGuld gives guld callbacks that pass bookmark requests
// to the processor.
struct KnobSpec
{
    const char* caption;   // UTF-8
    const char* id;
    juce::Colour accent;
    const char* tooltip;   // UTF-8, null for none
};

// Appends one knob per spec, in spec order, attaches it by id with its UTF-8 caption, and adds it
// to the panel as a visible child.
void addKnobs (TorvaContent& panel, std::vector<std::unique_ptr<Knob>>& knobs, std::initializer_list<KnobSpec> specs)
{
    for (const auto& spec : specs)
    {
        knobs.push_back (std::make_unique<Knob>());
        auto& knob = *knobs.back();
        knob.attach (panel.processor->parameters, spec.id, tv::utf8 (spec.caption));
        knob.setAccent (spec.accent);
        // Null tooltips are skipped, as in the GROOVE table, where every entry is null.
        if (spec.tooltip != nullptr)
            knob.slider.setTooltip (tr (spec.tooltip));
        panel.addAndMakeVisible (knob);
    }
}
} // namespace

void TorvaContent::buildGroove()
{
    recipeBox.setTooltip (tr ("Färdiga lägen för GROOVE, KNASIGT och BUSS. Ljuden kommer från dina loopar. Ett nytt beat byggs direkt."));
    recipeBox.setTextWhenNothingSelected ("RECEPT");
    // Recipes are listed group by group: a row joins a group when its translated category equals
    // the group's translated heading.
    const auto& table = tv::recipeTable();
    for (const auto& group : tv::recipeGroups())
    {
        const auto heading = tr (group);
        // An empty heading adds no section heading, but rows whose category also translates to an
        // empty string are still listed under it.
        if (heading.isNotEmpty())
            recipeBox.addSectionHeading (heading);
        for (size_t row = 0; row < table.size(); ++row)
            if (tr (table[row].category) == heading)
                recipeBox.addItem (tr (table[row].name), (int) row + 1);
    }
    recipeBox.onChange = [this] {
        const int id = recipeBox.getSelectedId();
        // Id 0, meaning nothing selected, applies nothing.
        if (id > 0)
            processor->applyRecipe (id - 1);
    };
    addAndMakeVisible (recipeBox);
}

void TorvaContent::buildFriction()
{
    // This order fixes the indices that layoutKnobGroup reads: 0 to 4 in the first group, 5 to 10
    // in the second, 11 to 15 in the third.
    addKnobs (*this, frictionKnobs, {
        { "VIRVEL", "drag1", laneColour (1), "Hur sent virveln landar bakom rutnätet. Kicken släpar aldrig, den är ankaret." },
        { "HAT", "drag2", laneColour (2), "Hur sent hatten landar bakom rutnätet." },
        { "PERC", "drag3", laneColour (3), "Hur sent percussion landar bakom rutnätet." },
        { "TON", "drag4", laneColour (4), "Hur sent tonen landar bakom rutnätet." },
        { "TEXTUR", "drag5", laneColour (5), "Hur sent texturen landar bakom rutnätet." },
        { "TRÖGHET", "troghet", Palette::accent, "Täta slag i följd släpar mer och mer: +8, +18, +30 ms. Som att dras genom sirap. Kicken rörs inte." },
        { "JITTER", "jitter", grey, "1-3 ms fladder per slag, så att inget slag landar exakt likadant två gånger." },
        { "INTERLOCK", "interlock", Palette::cyan, "Spåren lyssnar på varandra. Ett starkare spår duckar de svagare och skär ur sitt eget band ur dem. Över 50 % flyttas krockande slag 1/32 eller 1/64 bakåt som spökslag. Över 60 % klipps svansar av. Ordning: KICK, VIRVEL, HAT, PERC, TON, TEXTUR." },
        { "DWELL", "dwell", Palette::accent, "Chans att nålen hakar upp sig på en 1/32 eller 1/64 av biten, 2-4 gånger, och att nästa slag sedan rusar ikapp som en kvintol." },
        { "TURING", "turing", violet, "Chans att biten byts mot en granne i samma grupp, eller spelas baklänges, en oktav ner eller från ett annat ställe. LÅS GROOVET fryser det." },
        { "SVANS", "svans", teal, "Chans att slaget får en slumpad svans: från torra 35 ms klick till 350 ms rumssvansar som läser vidare in i loopen." },
        { "FILTER", "gfilter", Palette::accent, "LIM-masterns filter. Helt öppet = av." },
        { "RESO", "greso", Palette::accent, "Resonans. Längst upp tjuter filtret av sig självt." },
        { "FORM", "gform", Palette::cyan, "Lågpass, bandpass eller högpass, och allt däremellan." },
        { "KUVERT", "genv", Palette::cyan, "Slagen öppnar (plus) eller stänger (minus) filtret. Hela beatet andas." },
        { "TEJP", "gtejp", lightOrange, "Varm, asymmetrisk bandmättnad som lyfter fram rumssvansar och mikrodetaljer." },
    });

    pocketDice.setTooltip (tr ("Nya polyrytmiska längder (11, 13, 15, 16), nya euklidiska slag och nytt släp, som svänger utan att spåra ur. Låsta spår rörs inte. ÅNGRA tar tillbaka både rattar och mönster."));
    pocketDice.onClick = [this] {
        processor->rollPocket();
        // The pocket flag makes the next undo pop both the knob undo and the pattern undo.
        lastDiceWasPocket = true;
        lastDiceWasGroup = false;
    };
    addAndMakeVisible (pocketDice);

    lockGrooveButton.setClickingTogglesState (true);
    lockGrooveButton.setColour (juce::TextButton::buttonOnColourId, Palette::cyan);
    lockGrooveButton.setTooltip (tr ("Fryser all slump (TURING, DWELL, jitter, mutationer, RULLEN) till en loop som upprepas exakt. Tryck när du hör ett guld-groove."));
    // Toggles on click, so the attachment keeps lasgroove and the button in step.
    lockGrooveAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor->parameters, "lasgroove", lockGrooveButton);
    addAndMakeVisible (lockGrooveButton);
    addAndMakeVisible (weaveView);
}

void TorvaContent::buildKnasigt()
{
    // One accent per effect, in effectIds order, so knob i, its caption in paint and its live
    // amount in paintOverChildren all share index i.
    const juce::Colour accents[tv::numEffects] { grey, Palette::cyan, amber, Palette::accent, lightOrange, Palette::cyan,
                                                 teal, Palette::accent, teal, lightOrange, Palette::accent, Palette::cyan };
    for (int i = 0; i < tv::numEffects; ++i)
    {
        effectKnobs.push_back (std::make_unique<Knob>());
        auto& knob = *effectKnobs.back();
        knob.attach (processor->parameters, tv::effectIds()[(size_t) i], tv::effectName (i));
        knob.setAccent (accents[i]);
        addAndMakeVisible (knob);
    }
    kaosKnob.attach (processor->parameters, "kaos", "KAOS");
    addAndMakeVisible (kaosKnob);
}

void TorvaContent::buildLive()
{
    // Scenes first: they sit in the KNASIGT section beside the LIVE buttons.
    for (int s = 0; s < 2; ++s)
    {
        auto& button = sceneButtons[s];
        const juce::String letter = s == 0 ? "A" : "B";
        // Scene 0 is A and scene 1 is B, in the tooltip and in both handlers.
        button.setTooltip (tr ("Klick: spara de knasiga rattarna och KAOS som scen ") + letter
                           + tr (". Högerklick: töm. En tom scen följer rattarna som de står."));
        button.onClick = [this, s] { processor->storeScene (s); };
        button.onRightClick = [this, s] { processor->clearScene (s); };
        addAndMakeVisible (button);
    }
    crossfader.setTooltip (tr ("Glider från scen A till scen B. MIDI CC1 (modhjulet) styr den också."));
    crossfader.setColour (juce::Slider::trackColourId, Palette::accent);
    crossfader.setColour (juce::Slider::thumbColourId, Palette::cyan);
    crossfader.setColour (juce::Slider::backgroundColourId, Palette::window);
    crossfaderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor->parameters, "xfade", crossfader);
    addAndMakeVisible (crossfader);

    const auto& table = tv::liveButtons();
    for (int i = 0; i < tv::numLiveButtons; ++i)
    {
        const auto& entry = table[(size_t) i];
        auto button = std::make_unique<juce::TextButton> (tr (entry.label));
        // Button 6 lights teal when down; the others light amber.
        button->setColour (juce::TextButton::buttonOnColourId, i == 6 ? teal : amber);
        // The MIDI note in the tooltip is 49 + i: button 0 shows 49 and button 7 shows 56,
        // matching the hint that paint draws.
        button->setTooltip (tr ("Håll inne: ") + tr (entry.hint) + tr (". Släpper på nästa 16-del. MIDI-not ")
                            + juce::String (49 + i) + ".");
        // onStateChange fires on both press and release, so updateLiveButton sees both edges.
        button->onStateChange = [this, i] { updateLiveButton (i); };
        addAndMakeVisible (*button);
        liveButtonViews.push_back (std::move (button));
    }

    // GROOVE's knobs and buttons, then the group dice, as the sections are filled in this order.
    addKnobs (*this, grooveKnobs, {
        { "RULLEN", "rulle", Palette::accent, nullptr },
        { "DRIFT", "drift", Palette::cyan, nullptr },
        { "RATCHET", "ratchet", Palette::accent, nullptr },
        { "FYLL", "fyll", lightOrange, nullptr },
        { "MUTERA", "mutera", teal, nullptr },
        { "ACCENT", "accent", grey, nullptr },
        { "PUMP", "pump", amber, nullptr },
        { "ETTAN", "ettan", Palette::accent, nullptr },
        { "DÉJÀ VU", "dejavu", violet, nullptr },
        { "DNA", "dnamangd", Palette::cyan, nullptr },
    });
    seedButton.setTooltip (tr ("Ny seed = nya ratchets, mutationer och fills. Samma seed låter alltid likadant, så en bra variant kommer tillbaka."));
    seedButton.onClick = [this] { seedClicked(); };
    addAndMakeVisible (seedButton);
    recordButton.setColour (juce::TextButton::buttonOnColourId, Palette::cyan);
    recordButton.setTooltip (tr ("Spelar in nästa takt av TORVA själv (med effekterna) och laddar den som loop 4. Filen sparas i Musik/TORVA/Rundgang. Klicka igen för att avbryta."));
    // Compare-and-exchange in the processor: a bar the audio thread has just filled is still saved.
    recordButton.onClick = [this] { processor->clickRecorder(); };
    addAndMakeVisible (recordButton);
    addAndMakeVisible (ringView);

    grooveDice.setTooltip (tr ("Slumpa GROOVE: sväng, DNA, RULLEN, ratchet, fyll ... alltid något som svänger, aldrig allt på max. ÅNGRA tar tillbaka."));
    knasigtDice.setTooltip (tr ("Slumpa KNASIGT: två eller tre effekter i taget, resten av. ÅNGRA tar tillbaka."));
    bussDice.setTooltip (tr ("Slumpa BUSS: LIM och BAND. ÅNGRA tar tillbaka."));
    int group = 0;
    // group is captured by value before the increment, so the three dice call randomiseGroup with
    // 0, 1 and 2 in this order.
    for (auto* dice : { &grooveDice, &knasigtDice, &bussDice })
    {
        dice->onClick = [this, group] {
            processor->randomiseGroup (group);
            lastDiceWasGroup = true;
        };
        addAndMakeVisible (*dice);
        ++group;
    }
}

void TorvaContent::updateLiveButton (int index)
{
    // Each button owns one bit: index 3 is bit 8. fetch_or sets the bit while the button is held,
    // and fetch_and with the inverted mask clears it on release, leaving the other buttons' bits
    // untouched.
    const int bit = 1 << index;
    if (liveButtonViews[(size_t) index]->getState() == juce::Button::buttonDown)
        processor->liveButtons.fetch_or (bit);
    else
        processor->liveButtons.fetch_and (~bit);
}

void TorvaContent::buildGuld()
{
    guld.name = "TORVA";
    guld.numMidiTracks = tv::numLanes;
    // Track numbers are clamped to 0 to 5 before indexing laneNames: track 7 gets the name of
    // track 5, and -1 gets that of track 0.
    guld.trackName = [] (int track) { return juce::String (laneNames[(size_t) juce::jlimit (0, 5, track)]); };
    guld.numBookmarks = TorvaProcessor::numBookmarks;
    // The bookmark index i passes straight through to the processor.
    guld.getBookmark = [this] (int i) { return processor->getBookmark (i); };
    guld.onBookmark = [this] { processor->storeBookmark(); };
    guld.onRecall = [this] (int i) { processor->recallBookmark (i); };
    addAndMakeVisible (guld);
}
