// Construction, preparation and shutdown of the processor.
#include "processor/TorvaProcessor.h"

#include "processor/Rundgang.h"
#include "processor/Snurran.h"

#include "editor/TorvaEditor.h"
#include "engine/Builder.h"
#include "engine/BuiltinLoops.h"
#include "engine/Groove.h"
#include "kit/Sprak.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* p = state.getRawParameterValue (id);
    jassert (p != nullptr);
    return p;
}
} // namespace

TorvaProcessor::TorvaProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "TORVA", params::createParameterLayout())
{
    formatManager.registerBasicFormats();

    for (int i = 0; i < tv::numEffects; ++i)
        effectParams[(size_t) i] = rawValue (parameters, tv::effectIds()[(size_t) i]);
    kaosParam = rawValue (parameters, "kaos");
    xfadeParam = rawValue (parameters, "xfade");
    limParam = rawValue (parameters, "lim");
    bandParam = rawValue (parameters, "band");
    svangParam = rawValue (parameters, "svang");
    outParam = rawValue (parameters, "out");
    const auto& grooveIds = params::grooveParameterIds();
    for (size_t i = 0; i < grooveParams.size(); ++i)
        grooveParams[i] = rawValue (parameters, grooveIds[(int) i]);

    static_assert (tv::numGrooveTemplates == numGrooveTemplates);
    for (int t = 0; t < numGrooveTemplates; ++t)
        tv::copyGrooveTemplate (tv::grooveDnaTemplates()[(size_t) t], grooveTemplates[t]);
    for (auto& b : bookmarks)
    {
        b.frame = 0;
        b.stored = false;
    }

    const auto& frictionIds = params::frictionParameterIds();
    jassert ((size_t) frictionIds.size() == frictionParams.size());
    for (size_t i = 0; i < frictionParams.size(); ++i)
        frictionParams[i] = rawValue (parameters, frictionIds[(int) i]);

    random.setSeedRandomly();
    initialiseDefaultLoops();
    publishSlotState();
    startTimer (timerIntervalMs);
}

TorvaProcessor::~TorvaProcessor()
{
    stopTimer();
    // Posted callbacks hold weak copies of the token; once it is gone they do nothing.
    aliveToken.reset();
    cancelPendingUpdate();
    pool.removeAllJobs (true, 4000);
}

void TorvaProcessor::initialiseDefaultLoops()
{
    // Sound without any file: every empty slot gets the built-in loop of its number.
    const bool split = rawValue (parameters, "dela")->load() > 0.5f;
    const float sensitivity = rawValue (parameters, "sens")->load();
    bool anyLoop = false;
    for (int i = 0; i < numSlots; ++i)
    {
        if (slots[(size_t) i].loop != nullptr)
            continue;
        if (auto loop = tv::makeSynthLoop (i, sensitivity, split))
        {
            slots[(size_t) i].loop = std::move (loop);
            anyLoop = true;
        }
    }
    // The slots were chopped with this "dela"; the timer must not chop them again for it.
    lastSplitFlag = split;
    if (! anyLoop)
        return;

    publishSlotLoops();

    // A first beat from them (BYGG BEAT), outside the pattern lock like every build.
    const tv::LoopData* loops[numSlots] {};
    bool use[numSlots] {};
    for (int i = 0; i < numSlots; ++i)
    {
        loops[i] = slots[(size_t) i].loop.get();
        use[i] = slots[(size_t) i].use;
    }
    auto beat = tv::buildBeat (loops, use, random, rawValue (parameters, "galen")->load(),
                               rawValue (parameters, "tathet")->load(), false);
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        tv::mergeBuiltBeat (livePattern, beat);
        livePattern = beat;

        // Lanes at sixteenths start in polyrhythm.
        const int lengths[tv::numLanes] { 16, 16, 15, 13, 11, 13 };
        for (int i = 0; i < tv::numLanes; ++i)
            if (livePattern.lanes[i].rate == 0)
                livePattern.lanes[i].steps = lengths[i];

        // The first beat cannot be undone.
        undoRing.clear();
        ++patternVersion;
    }
    for (auto& history : laneHistory)
        history.clear();

    applyStartValues();
    ++stateVersion;
}

double TorvaProcessor::sanitiseSampleRate (double rate, double previous) noexcept
{
    // Every rate an interface really runs at is taken as it is: the clock, the loops' pitch and
    // every time constant follow it.
    return std::isfinite (rate) && rate > 0.0 && rate <= 1536000.0 ? rate : previous;
}

int TorvaProcessor::midiBytesFor (int blockSamples, int chunkSamples) noexcept
{
    constexpr int64_t bytesPerNote = (int64_t) (sizeof (int32_t) + sizeof (uint16_t)) + 3;
    constexpr int64_t notesPerStretch = 2 * tv::BeatEngine::maxEvents + 2 * tv::numLanes;
    const int64_t chunk = std::max (1, chunkSamples);
    const int64_t block = std::max (0, blockSamples);
    const auto stretchesIn = [] (int64_t n) { return (n + tv::BeatEngine::sendLength - 1) / tv::BeatEngine::sendLength; };
    const int64_t stretches = (block / chunk) * stretchesIn (chunk) + stretchesIn (block % chunk);
    return (int) std::min<int64_t> (std::max<int64_t> (1, stretches) * notesPerStretch * bytesPerNote, 1 << 30);
}

int TorvaProcessor::sanitiseBlockSize (int samples) noexcept
{
    // Longer host blocks are rendered in pieces of at most this size.
    return juce::jlimit (0, 65536, samples);
}

void TorvaProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = sanitiseSampleRate (newSampleRate, sampleRate);
    const int blockSize = sanitiseBlockSize (samplesPerBlock);

    const int scratchLength = juce::jmax (8192, 2 * blockSize);
    scratch.assign ((size_t) scratchLength, 0.0f);

    // Arming and recording are cancelled; a full bar waiting for its save keeps its buffer
    // untouched (the save resizes it afterwards) and is saved at the rate it was recorded at.
    int state = recorderState.load();
    while (state != tv::rundgang::full && ! recorderState.compare_exchange_weak (state, tv::rundgang::idle))
    {
    }
    const int recorderSamples = tv::rundgang::bufferSamples (sampleRate);
    if (state != tv::rundgang::full
        && (recorderBuffer.getNumChannels() != 2 || recorderBuffer.getNumSamples() != recorderSamples))
        recorderBuffer.setSize (2, recorderSamples);

    if (stepFxBuffer.getNumChannels() != tv::numEffects || stepFxBuffer.getNumSamples() != scratchLength)
        stepFxBuffer.setSize (tv::numEffects, scratchLength);
    stepFxBuffer.clear();

    for (int i = 0; i < tv::numEffects; ++i)
        stepFx[(size_t) i] = stepFxBuffer.getWritePointer (i);

    engine.prepare (sampleRate);
    capture.prepare (sampleRate);
    chaosRack.prepare (sampleRate, scratchLength);
    limMaster.prepare (sampleRate, scratchLength);
    buss.prepare (sampleRate, scratchLength);
    // Room for the notes of a whole block and of the later pieces of a long one, so writing
    // notes never grows a buffer on the audio thread.
    chunkMidi.ensureSize ((size_t) midiBytesFor (scratchLength, scratchLength));
    midiOutCapacity = midiBytesFor (std::max (blockSize, largestPlannedBlock), scratchLength);
    spareMidi.clear();
    spareMidi.ensureSize ((size_t) midiOutCapacity);
    spareMidiReady = true;
    grantedMidi = nullptr;
}

double TorvaProcessor::getTailLengthSeconds() const
{
    // The echo and the capture keep going; JUCE's VST3 wrapper reports this as an infinite tail.
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessorEditor* TorvaProcessor::createEditor()
{
    return new TorvaEditor (*this);
}

const juce::String TorvaProcessor::getProgramName (int)
{
    // Some VST3 validators refuse an empty program name.
    return "TORVA DEMO";
}

bool TorvaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void TorvaProcessor::handleAsyncUpdate()
{
    // Three independent requests: one call may serve all of them.
    applyCrossfadeRequest();

    if (buildRequest.exchange (false))
        rebuildBeat (0);

    if (recorderState.load() == tv::rundgang::full)
        saveRecordedBar();
}

void TorvaProcessor::saveRecordedBar()
{
    const auto file = tv::rundgang::save (recorderBuffer, recorderLength, recorderRate, recorderBpm,
                                          juce::Time::getCurrentTime());

    // The buffer was left alone while the bar waited; a rate change since then sizes it now,
    // before the state lets the audio thread use it again.
    const int wanted = tv::rundgang::bufferSamples (sampleRate);
    if (recorderBuffer.getNumChannels() != 2 || recorderBuffer.getNumSamples() != wanted)
        recorderBuffer.setSize (2, wanted);

    int expected = tv::rundgang::full;
    recorderState.compare_exchange_strong (expected, tv::rundgang::idle);

    if (file != juce::File())
        loadFileIntoSlot (3, file);
    else
        pendingMessage = sprak::tr ("Kunde inte spara takten i ") + tv::rundgang::folder().getFullPathName();
    ++stateVersion;
}

void TorvaProcessor::clickRecorder() noexcept
{
    tv::rundgang::click (recorderState);
}

juce::String TorvaProcessor::fetchSiblingBars()
{
    tv::snurran::FetchOptions options;
    options.nowMs = tv::snurran::systemNowMs();
    options.localTime = juce::Time::getCurrentTime();
    const auto result = tv::snurran::fetchSiblingBars (bpm.load(), options,
                                                       [this] (const juce::File& f) { loadFileIntoSlot (3, f); });
    if (result.failure.isNotEmpty())
        pendingMessage = result.failure;
    return result.status;
}

bool TorvaProcessor::setParameterPlain (const juce::String& id, float plainValue)
{
    return params::setPlainValue (parameters, id, plainValue);
}

void TorvaProcessor::applyStartValues()
{
    for (const auto& v : params::startValues())
        setParameterPlain (v.id, v.value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorvaProcessor();
}
