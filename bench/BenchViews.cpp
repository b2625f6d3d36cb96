// Paint time of the loop and live views at their panel sizes, at scale 1 and 2. The panel
// repaints the ring and timing views every 33 ms tick and the slot views and the sound map when
// the state moves; together they should stay well under 2 ms a tick at scale 1.
#include "bench/BenchPaint.h"

#include "editor/RingView.h"
#include "editor/SlotView.h"
#include "editor/SoundMap.h"
#include "editor/Style.h"
#include "editor/WeaveView.h"
#include "processor/TorvaProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct LoopViews
{
    LoopViews()
    {
        for (int i = 0; i < TorvaProcessor::numSlots; ++i)
        {
            slots[(size_t) i] = std::make_unique<SlotView> (processor, i);
            slots[(size_t) i]->setLookAndFeel (&lnf);   // the buttons as the panel draws them
            slots[(size_t) i]->setSize (300, 136);
        }
        map.setSize (864, 300);
        map.rebuild();
        map.hoverIndex = 0;
        ring.setSize (116, 116);
        ring.pattern = processor.copyLivePattern();
        processor.internalPlay.store (true);
        weave.setSize (212, 130);
        // Every lane with a full history and everything flashing: the most the view draws.
        auto& published = processor.weaveValues;
        for (int tick = 0; tick < 8; ++tick)
        {
            for (size_t l = 0; l < (size_t) tv::numLanes; ++l)
            {
                published.hitCount[l].fetch_add (1);
                published.dragMs[l].store ((float) (tick * 9 + (int) l * 5));
                published.dwellCount[l].fetch_add (1);
                published.duckLevel[l].store (0.5f);
            }
            published.limEnvelope.store (0.4f);
            weave.timerCallback();
        }
    }

    ~LoopViews()
    {
        for (auto& s : slots)
            s->setLookAndFeel (nullptr);
    }

    TorvaProcessor processor;
    TvLnF lnf;
    std::array<std::unique_ptr<SlotView>, TorvaProcessor::numSlots> slots;
    SoundMap map { processor };
    RingView ring { processor };
    WeaveView weave { processor };
};

LoopViews& views()
{
    static LoopViews v;
    return v;
}

void BM_PaintSlotView (benchmark::State& state) { benchpaint::paintFrames (state, *views().slots[0]); }
void BM_PaintSoundMap (benchmark::State& state) { benchpaint::paintFrames (state, views().map); }
void BM_PaintRingView (benchmark::State& state) { benchpaint::paintFrames (state, views().ring); }
void BM_PaintWeaveView (benchmark::State& state) { benchpaint::paintFrames (state, views().weave); }
BENCHMARK (BM_PaintSlotView)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintSoundMap)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintRingView)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintWeaveView)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

// Everything one tick can repaint: four slot views, the sound map, the ring and the timing view.
void BM_PaintAllLoopViews (benchmark::State& state)
{
    auto& v = views();
    const int scale = (int) state.range (0);
    std::vector<std::pair<juce::Component*, juce::Image>> targets;
    for (auto& s : v.slots)
        targets.emplace_back (s.get(), juce::Image());
    for (juce::Component* c : { (juce::Component*) &v.map, (juce::Component*) &v.ring, (juce::Component*) &v.weave })
        targets.emplace_back (c, juce::Image());
    for (auto& [c, image] : targets)
        image = juce::Image (juce::Image::ARGB, c->getWidth() * scale, c->getHeight() * scale, true);

    for (auto _ : state)
        for (auto& [c, image] : targets)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            c->paintEntireComponent (g, true);
        }
    state.SetLabel ("scale " + std::to_string (scale));
}
BENCHMARK (BM_PaintAllLoopViews)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
