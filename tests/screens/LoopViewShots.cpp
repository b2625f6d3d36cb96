// The loop and live views as they look with the built-in loops in the slots.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/RingView.h"
#include "editor/SlotView.h"
#include "editor/SoundMap.h"
#include "editor/Style.h"
#include "editor/WeaveView.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

namespace
{
std::unique_ptr<juce::Component> slotView (TorvaProcessor& p, int slot)
{
    auto view = std::make_unique<SlotView> (p, slot);
    sprak::retranslateTree (view.get());   // as the panel does for its children
    view->refresh();
    return view;
}

const screenshots::Registration slotShot { "slotview-loaded", 300, 136,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component> { return slotView (p, 0); } };

const screenshots::Registration slotOffShot { "slotview-excluded", 300, 136,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        p.setSlotUse (2, false);
        return slotView (p, 2);
    } };

const screenshots::Registration slotEmptyShot { "slotview-empty", 300, 136,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        p.clearSlot (3);
        return slotView (p, 3);
    } };

// A project restored while its loop's drive was unplugged: the slot plays its built-in loop and
// shows the name of the one the project keeps.
const screenshots::Registration slotMissingShot { "slotview-missing", 300, 136,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        p.slots[1].missingLoop = "/media/usb/Loops/amen break 160.wav";
        return slotView (p, 1);
    } };

// Slot 1's built-in loop beside a listed folder of three files, at the given place in the list.
std::unique_ptr<juce::Component> slotBesideFolder (TorvaProcessor& p, int position)
{
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        p.slots[1].files.add (juce::File ("/media/usb/Kit").getChildFile (name));
    p.slots[1].position = position;
    return slotView (p, 1);
}

// A built-in loop beside a folder a project listed has no place in the list, though the list is
// there to step through; a loop of the folder shows its place.
const screenshots::Registration slotFolderShot { "slotview-folder", 300, 136,
    [] (TorvaProcessor& p) { return slotBesideFolder (p, -1); } };
const screenshots::Registration slotPlaceShot { "slotview-place", 300, 136,
    [] (TorvaProcessor& p) { return slotBesideFolder (p, 1); } };

const screenshots::Registration soundMapShot { "soundmap-loops", 864, 300,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        auto map = std::make_unique<SoundMap> (p);
        map->setSize (864, 300);
        map->rebuild();
        map->caption = juce::String (laneNames[1]) + sprak::tr (" steg ") + "5";
        map->markedSlot = map->points.empty() ? -1 : map->points[3].slot;
        map->markedPiece = map->points.empty() ? -1 : map->points[3].piece;
        map->hoverIndex = map->points.empty() ? -1 : 7;
        return map;
    } };

const screenshots::Registration ringShot { "ringview-playing", 116, 116,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        auto ring = std::make_unique<RingView> (p);
        ring->pattern = p.copyLivePattern();
        ring->pattern.lanes[3].muted = true;
        p.internalPlay.store (true);
        for (size_t l = 0; l < (size_t) tv::numLanes; ++l)
            p.weaveValues.laneStep[l].store (4);
        return ring;
    } };

const screenshots::Registration weaveShot { "weaveview-live", 212, 130,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
    {
        auto weave = std::make_unique<WeaveView> (p);
        weave->setSize (212, 130);
        auto& published = p.weaveValues;
        const float drags[6][6] { { 0, 0, 0, 0, 0, 0 }, { 12, 18, 9, 22, 15, 19 }, { 4, 7, 30, 8, 6, 9 },
                                  { 25, 31, 40, 28, 35, 44 }, { 8, 11, 60, 9, 14, 10 }, { 50, 55, 62, 48, 71, 90 } };
        for (int tick = 0; tick < 6; ++tick)
        {
            for (size_t l = 0; l < (size_t) tv::numLanes; ++l)
            {
                if (l == 4 && tick < 5)
                    continue;   // TON hit only once
                published.hitCount[l].fetch_add (1);
                published.dragMs[l].store (drags[l][tick]);
            }
            if (tick == 5)
            {
                published.dwellCount[1].fetch_add (1);
                published.flamCount[3].fetch_add (1);
                published.duckLevel[2].store (0.9f);
                published.limEnvelope.store (0.45f);
            }
            weave->timerCallback();
        }
        return weave;
    } };
} // namespace
