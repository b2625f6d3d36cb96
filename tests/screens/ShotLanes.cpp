// The six lane rows of the BEATET section and the inspector, on a pattern that carries every kind
// of step mark: accents, pitch, reverse, ratchets, conditions, start offsets, effect locks, smear,
// rule tags, a muted lane, a lane longer than 16 steps, the play position and the selection.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/Inspector.h"
#include "editor/LaneRow.h"

namespace
{
// Each lane row is 836 by 43 pixels. The lane registration stacks numLanes of them, so its shot is
// 43 * numLanes high.
constexpr int rowWidth = 836, rowHeight = 43;

// Gives a lit step with the given slot, piece and level. Every other field keeps Step's defaults,
// so callers set reverse, ratchet and the rest afterwards.
tv::Step mark (int slot, int piece, float level = 0.85f)
{
    tv::Step s;
    s.on = true;
    s.slot = slot;
    s.piece = piece;
    s.level = level;
    return s;
}

void showcasePattern (TorvaProcessor& p)
{
    tv::Pattern pattern;
    auto& kick = pattern.lanes[0];
    // The kick is on every fourth step at full level, with a half-level step 10 that plays piece
    // 1.
    for (int i : { 0, 4, 8, 12 })
        kick.step[i] = mark (0, 0, 1.0f);
    kick.step[10] = mark (0, 1, 0.5f);

    auto& snare = pattern.lanes[1];
    snare.step[4] = mark (1, 2, 1.0f);
    snare.step[12] = mark (1, 2, 1.0f);
    snare.step[12].reverse = true;
    snare.step[14] = mark (1, 3, 0.45f);
    snare.step[14].ratchet = 3;
    snare.step[15] = mark (1, 3, 0.6f);
    snare.step[15].condition = 1;
    snare.step[7] = mark (1, 2, 0.7f);
    // Step 7 is lit, with condition 7 and a start offset of half. The inspector shot later selects
    // this step and adds more to it.
    snare.step[7].condition = 7;
    snare.step[7].startOffset = 0.5f;

    auto& hat = pattern.lanes[2];
    // A 20-step lane goes past the usual 16.
    hat.steps = 20;
    for (int i = 0; i < 20; i += 2)
        hat.step[i] = mark (2, 4, i % 4 == 0 ? 1.0f : 0.55f);
    hat.step[6].fxA = 7;
    hat.step[6].fxAmountA = 0.8f;
    hat.step[18].ratchet = 2;
    hat.kickLogic = 4;
    hat.echoFill = true;

    auto& perc = pattern.lanes[3];
    // Lane 3 is muted and shortened to 12 steps. Its steps 2, 5 and 9 fall inside that length.
    perc.muted = true;
    perc.steps = 12;
    for (int i : { 2, 5, 9 })
        perc.step[i] = mark (3, 1);
    perc.step[5].smear = 3;

    auto& tone = pattern.lanes[4];
    // Lane 4 has 24 steps, so step 16, with its pitch and effect lock, lies past the first 16.
    tone.steps = 24;
    tone.step[0] = mark (0, 5, 1.0f);
    tone.step[0].smear = 4;
    tone.step[8] = mark (0, 5, 0.8f);
    tone.step[8].semitones = 7;
    tone.step[16] = mark (0, 5, 0.8f);
    tone.step[16].semitones = -5;
    tone.step[16].fxB = 11;
    tone.accentPitch = 12;
    tone.pieceChoice = 1;

    auto& texture = pattern.lanes[5];
    texture.step[0] = mark (2, 6, 0.5f);
    texture.step[0].smear = 8;
    texture.callResponse = 1;
    texture.reverseOffAccent = true;

    {
        // The copy and the version step happen under one lock, so a reader holding patternLock
        // never sees the new pattern with the old version.
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        p.livePattern = pattern;
        ++p.patternVersion;
    }
    // A running clock at step 8 of every lane.
    p.internalPlay.store (true);
    // Every lane's play position is set to step 8 while the internal clock is marked as playing.
    for (auto& step : p.weaveValues.laneStep)
        step.store (8);
}

struct Beat : juce::Component
{
    explicit Beat (TorvaProcessor& p)
    {
        for (int l = 0; l < tv::numLanes; ++l)
        {
            // Each row is built for its own lane index, 0 to numLanes - 1.
            rows.push_back (std::make_unique<LaneRow> (p, l));
            addAndMakeVisible (*rows.back());
        }
        // Selects step 12 of the snare lane, the reversed step, and gives lane 0 a full flash.
        rows[1]->selectedStep = 12;
        rows[0]->flash = 1.0f;
    }
    void resized() override
    {
        for (size_t l = 0; l < rows.size(); ++l)
            rows[l]->setBounds (0, (int) l * rowHeight, rowWidth, rowHeight);
    }
    std::vector<std::unique_ptr<LaneRow>> rows;
};

const screenshots::Registration beat { "lanerow-beat", rowWidth, rowHeight * tv::numLanes,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        showcasePattern (p);
        return std::make_unique<Beat> (p);
    } };

// The inspector shot is 352 by 256 pixels.
const screenshots::Registration inspector { "inspector-step", 352, 256,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        showcasePattern (p);
        {
            // Edits are made to the live pattern after showcasePattern, under the same lock it
            // uses.
            const juce::SpinLock::ScopedLockType lock (p.patternLock);
            auto& s = p.livePattern.lanes[1].step[7];
            s.fxA = 3;
            s.fxAmountA = 0.6f;
            s.smear = 2;
            s.semitones = -3;
            p.livePattern.lanes[1].filter = 0.35f;
            p.livePattern.lanes[1].drive = 0.4f;
            p.livePattern.lanes[1].echo = 0.25f;
        }
        auto view = std::make_unique<Inspector> (p);
        view->selectedLane = 1;
        view->selectedStep = 7;
        // refresh comes after the lane and step are chosen, so the inspector reads step 7 of lane
        // 1.
        view->refresh();
        return view;
    } };
} // namespace
