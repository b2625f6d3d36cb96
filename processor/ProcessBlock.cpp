// The audio thread's whole work, once per host block: MIDI map, the copies of patterns and loops
// taken without waiting, transport, chain, the engine, LIVE buttons and scenes, the effect rack,
// LIM and BUSS, the preview, output gain and soft clip, and the published values.
#include "processor/TorvaProcessor.h"

#include "processor/BlockSettings.h"
#include "processor/MidiMap.h"
#include "processor/OutputStage.h"
#include "processor/Rundgang.h"

#include <algorithm>
#include <cmath>

// Splits the host block into pieces no longer than the prepared buffers, renders each through
// renderChunk, and gathers their MIDI into the host buffer. The loudest sample over all pieces
// feeds the output meter. The block goes to capture only when some piece was playing.
void TorvaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    blockCounter.fetch_add (1, std::memory_order_relaxed);

    // Reads the incoming MIDI before the clear below, because the same buffer then carries the
    // engine's notes out.
    handleMidiInput (midi);
    midi.clear(); // incoming MIDI is never passed through; the engine writes its notes here
    // Runs after the clear so the engine can write its notes into storage sized in advance,
    // without growing it on the audio thread.
    makeRoomForNotes (midi);

    const int total = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // An empty block still counts and still reads MIDI, but leaves the meter, the capture and the
    // transport untouched.
    if (total <= 0)
        return;

    // Mono if the buffer has fewer than two channels or the main bus has one output. Only the
    // first mixChannels channels are rendered; any further channels are silenced.
    const bool mono = numChannels < 2 || getMainBusNumOutputChannels() == 1;
    const int mixChannels = std::min (numChannels, mono ? 1 : 2);
    for (int ch = mixChannels; ch < numChannels; ++ch)
        buffer.clear (ch, 0, total);

    // A block longer than prepared is rendered in pieces of the prepared length.
    const int chunkLength = std::min (stepFxBuffer.getNumSamples(), (int) scratch.size());
    // A zero length means the scratch or step-effect buffers have not been sized yet, so the block
    // is silenced rather than rendered.
    if (chunkLength <= 0)
    {
        buffer.clear();
        return;
    }

    // The host position is read once per block, and the transport advances it piece by piece.
    const auto host = tv::HostTransport::read (getPlayHead());
    float peak = 0.0f;
    // Cleared here and OR-ed by each piece, so capture runs if any piece played.
    blockPlaying = false;
    for (int offset = 0; offset < total; offset += chunkLength)
    {
        const int n = std::min (chunkLength, total - offset);
        // The first piece writes straight into the host buffer. Later pieces write into chunkMidi,
        // and their events are shifted by the offset: with total 1024 and chunks of 512, a note at
        // 10 in the second piece lands at 522.
        auto& chunkOut = offset == 0 ? midi : chunkMidi;
        chunkOut.clear();
        // The first-piece flag lets a sound-map audition start at most once per block.
        peak = std::max (peak, renderChunk (buffer, mixChannels, offset, n, host, chunkOut, offset == 0));
        if (offset > 0)
            midi.addEvents (chunkMidi, 0, n, offset);
    }

    // In mono the left channel is passed for both sides.
    if (blockPlaying)
        writeCapture (buffer.getReadPointer (0), buffer.getReadPointer (mixChannels > 1 ? 1 : 0), total, midi);

    const float old = outputLevel.load (std::memory_order_relaxed);
    // The meter holds peaks and decays by 0.85 per block: a stored 1.0 followed by a block peaking
    // at 0.2 reads 0.85.
    outputLevel.store (std::max (old * 0.85f, peak), std::memory_order_relaxed);
}

void TorvaProcessor::makeRoomForNotes (juce::MidiBuffer& midi)
{
    // grantedMidi remembers the storage already handed out. The same storage means it is already
    // large enough, so nothing is done.
    const auto* storage = midi.data.begin();
    if (storage != nullptr && storage == grantedMidi)
        return;
    // A buffer we have not sized may be too small: the spare takes its place without allocating
    // (the host's old storage is kept in the spare and freed off the audio thread). Only a host
    // that changes buffers again before the next prepareToPlay gets its own one grown here.
    if (spareMidiReady)
    {
        // The spare is used only once per prepare. After that, a new host buffer is grown in
        // place, which may allocate.
        midi.swapWith (spareMidi);
        spareMidiReady = false;
    }
    else
    {
        midi.ensureSize ((size_t) midiOutCapacity);
    }
    grantedMidi = midi.data.begin();
}

// Interleaves audio and notes in sample order. Frames up to each event's position are appended
// first, then the note. An event at 100 in a 512-sample block gives frames 0-99, the note, then
// frames 100-511.
void TorvaProcessor::writeCapture (const float* left, const float* right, int numSamples, const juce::MidiBuffer& midi) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return;
    int done = 0;
    for (const auto meta : midi)
    {
        // Positions are clamped into the block. Frames are appended only when the position moves
        // forward, so nothing is written twice.
        const int pos = std::clamp (meta.samplePosition, 0, numSamples);
        if (pos > done)
        {
            capture.appendFrames (left + done, right + done, pos - done);
            done = pos;
        }
        if (meta.numBytes >= 3)
        {
            const auto* d = meta.data;
            const int note = d[1], velocity = d[2];
            // Only note-ons with nonzero velocity on notes 36-41 are recorded; all other MIDI adds
            // audio boundaries only.
            if ((d[0] & 0xf0) == 0x90 && velocity > 0 && note >= 36 && note <= 41)
                capture.appendNote (note, velocity);
        }
    }
    if (done < numSamples)
        capture.appendFrames (left + done, right + done, numSamples - done);
}

void TorvaProcessor::handleMidiInput (const juce::MidiBuffer& midi)
{
    if (midi.isEmpty())
        return;

    // MidiMap::apply starts from the current fill and button state and returns their new values,
    // plus the activity count and any build or crossfade request.
    const auto r = tv::MidiMap::apply (midi, midiFill.load (std::memory_order_relaxed),
                                       midiButtons.load (std::memory_order_relaxed));
    midiFill.store (r.fill, std::memory_order_relaxed);
    midiButtons.store (r.buttons, std::memory_order_relaxed);
    if (r.activity > 0)
        midiActivity.fetch_add (r.activity, std::memory_order_relaxed);

    // Posting a message can allocate and lock on the audio thread, so the work is flagged and
    // the processor's timer hands it to handleAsyncUpdate.
    bool wantAsync = false;
    if (r.buildRequested)
    {
        buildRequest.store (true);
        wantAsync = true;
    }
    // A negative crossfade means none was requested.
    if (r.crossfade >= 0.0f)
    {
        crossfadeRequest.store (r.crossfade);
        wantAsync = true;
    }
    if (wantAsync)
        asyncRequested.store (true);
}

tv::GrooveSettings TorvaProcessor::grooveSnapshot() const noexcept
{
    return tv::BlockSettings::groove (grooveParams.data(), grooveTemplates);
}

int TorvaProcessor::applyLiveButtons (float* const* lanes, int numSamples, double p, double beatsPerSample, bool playing) noexcept
{
    // Both sources are bitmasks, so a button counts as held if the UI or MIDI holds it. The
    // latched result is published for the views.
    const int held = liveButtons.load (std::memory_order_relaxed) | midiButtons.load (std::memory_order_relaxed);
    const int mask = liveLatch.apply (lanes, numSamples, p, beatsPerSample, playing, held);
    latchedButtons.store (mask, std::memory_order_relaxed);
    return mask;
}

void TorvaProcessor::copySharedState() noexcept
{
    {
        // A try-lock: when the message thread holds it, the audio thread keeps the previous
        // block's loops rather than waiting.
        ScopedTrySpinFlag lock (loopsLock);
        if (lock.isLocked())
            blockLoops = audioLoops;
    }

    if (patternLock.tryEnter())
    {
        audioPattern = livePattern;
        // The bank and chain are copied only when the bank version changes. The clamps keep chain
        // length, bars and the current pattern inside the arrays the audio thread indexes.
        if (bankVersion != audioChain.bankVersion)
        {
            audioBank = bank;
            audioChain.chain = chain;
            audioChain.length = std::clamp (chainLength, 0, maxChain);
            audioChain.bars = std::clamp (chainBars, 1, 16);
            audioChain.on = chainOn;
            audioChain.currentPattern = std::clamp (currentPattern, 0, numBankPatterns - 1);
            audioChain.bankVersion = bankVersion;
        }
        patternLock.exit();
    }
}

float TorvaProcessor::renderChunk (juce::AudioBuffer<float>& buffer, int mixChannels, int offset, int n,
                                   const tv::HostTransport& host, juce::MidiBuffer& midiOut, bool firstChunk)
{
    // 2-3: loops and patterns, one attempt each.
    copySharedState();

    // 4: transport.
    const auto t = transport.advance (host, internalPlay.load (std::memory_order_relaxed), n, sampleRate);
    hostPlaying.store (t.hostPlaying, std::memory_order_relaxed);
    ppqPosition.store (t.start, std::memory_order_relaxed);
    bpm.store (t.tempo, std::memory_order_relaxed);
    capture.bpm.store (t.tempo, std::memory_order_relaxed);
    // t.playing is OR-ed across pieces so a block that starts in one piece still counts as
    // playing.
    blockPlaying = blockPlaying || t.playing;

    // 5: chain and the pattern that plays.
    int wanted = audioChain.currentPattern;
    int chainIndex = -1;
    if (audioChain.on && audioChain.length > 0)
    {
        // The chain step comes from the position at the end of the piece, so a step boundary
        // inside the piece already selects the next pattern.
        chainIndex = tv::Transport::chainIndex (t.end, audioChain.bars, audioChain.length);
        wanted = audioChain.chain[(size_t) chainIndex];
    }
    wanted = std::clamp (wanted, 0, numBankPatterns - 1);
    int playing = playingPattern.load (std::memory_order_relaxed);
    // While stopped the wanted pattern takes over at once; while playing, only on a bar line.
    if (wanted != playing && (! t.playing || t.barLine))
        playing = wanted;
    playingPattern.store (playing, std::memory_order_relaxed);
    playingChainIndex.store (chainIndex, std::memory_order_relaxed);
    // The pattern being edited plays from its live copy, so edits are heard before they reach the
    // bank. Other patterns play from the bank copy.
    const tv::Pattern& pattern = playing == audioChain.currentPattern ? audioPattern : audioBank[(size_t) playing];

    // 6: snapshots.
    const float swing = tv::BlockSettings::read (svangParam);
    const auto groove = grooveSnapshot();
    const auto friction = tv::BlockSettings::friction (frictionParams.data());
    const bool fill = fillHeld.load (std::memory_order_relaxed) || midiFill.load (std::memory_order_relaxed);

    // Transport and chain still advance when there is no channel to render.
    if (mixChannels <= 0)
        return 0.0f;

    // 8: a one-shot audition from the sound map.
    if (firstChunk)
    {
        // exchange consumes the request so it plays once. The upper 16 bits hold the slot and the
        // lower ones the piece plus one, leaving 0 to mean no request: slot 2, piece 5 arrives as
        // (2<<16)|6.
        const int request = auditionRequest.exchange (0);
        if (request != 0)
        {
            const int slot = request >> 16;
            const int piece = (request & 0xffff) - 1;
            if (slot >= 0 && slot < numSlots && blockLoops[(size_t) slot] != nullptr && piece >= 0
                && piece < (int) blockLoops[(size_t) slot]->pieces.size())
            {
                tv::HitEvent e;
                e.sampleOffset = 0;
                // The piece's class picks the lane, clamped into the lane range.
                e.lane = juce::jlimit (0, tv::numLanes - 1, (int) blockLoops[(size_t) slot]->pieces[(size_t) piece].cls);
                e.loop = blockLoops[(size_t) slot];
                e.piece = piece;
                e.level = 0.9f;
                engine.startVoice (e, 0);
            }
        }
    }

    // 9: render the lanes. A mono bus renders the right side into scratch and averages.
    float* left = buffer.getWritePointer (0, offset);
    // With one mix channel the right side renders into scratch, then is averaged into the left,
    // and right becomes null so later stages treat the signal as mono.
    float* right = mixChannels > 1 ? buffer.getWritePointer (1, offset) : scratch.data();
    engine.renderBlock (left, right, n, blockLoops.data(), pattern, t.start, t.beatsPerSample, t.playing, swing, groove,
                        &midiOut, fill, stepFx.data(), friction);
    if (mixChannels == 1)
    {
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;
        right = nullptr;
    }

    // 10: LIVE buttons over the step locks.
    applyLiveButtons (stepFx.data(), n, t.start, t.beatsPerSample, t.playing);

    // 11: scene crossfade of the twelve amounts and KAOS.
    const float x = tv::BlockSettings::read (xfadeParam);
    float amounts[tv::numEffects];
    for (int j = 0; j < tv::numEffects; ++j)
        amounts[j] = tv::BlockSettings::crossfade (tv::BlockSettings::read (effectParams[(size_t) j]),
                                                   scenes[0].stored.load(), scenes[0].values[(size_t) j].load(),
                                                   scenes[1].stored.load(), scenes[1].values[(size_t) j].load(), x);
    // KAOS is stored after the twelve amounts in each scene, at index numEffects.
    const float kaos = tv::BlockSettings::crossfade (tv::BlockSettings::read (kaosParam), scenes[0].stored.load(),
                                                     scenes[0].values[tv::numEffects].load(), scenes[1].stored.load(),
                                                     scenes[1].values[tv::numEffects].load(), x);

    // 12-13: the rack, LIM and BUSS.
    float meters[tv::numEffects] {};
    chaosRack.process (left, right, n, t.start, t.beatsPerSample, amounts, kaos, meters, stepFx.data());
    for (int j = 0; j < tv::numEffects; ++j)
        effectMeters[(size_t) j].store (meters[j], std::memory_order_relaxed);

    namespace BS = tv::BlockSettings;
    // Entries 11-15 of the FRIKTION/LIM cache drive LIM.
    limMaster.process (left, right, n, BS::read (frictionParams[11]), BS::read (frictionParams[12]),
                       BS::read (frictionParams[13]), BS::read (frictionParams[14]), BS::read (frictionParams[15]));
    weaveValues.limEnvelope.store (limMaster.meter(), std::memory_order_relaxed);
    buss.process (left, right, n, BS::read (limParam), BS::read (bandParam));

    // 14: the library preview on top.
    mixPreview (left, right, n);

    // 15: output gain and soft clip.
    const float gain = tv::OutputStage::gainFromDb (BS::read (outParam));
    // The piece's peak is taken after gain and soft clip, across both sides.
    float peak = tv::OutputStage::process (left, n, gain);
    if (right != nullptr)
        peak = std::max (peak, tv::OutputStage::process (right, n, gain));

    // 17: RUNDGÅNG records the final output.
    if (tv::rundgang::recordBlock (recorderState, { recorderBuffer, recorderLength, recorderPosition, recorderBpm, recorderRate },
                                   left, right, n, t.start, t.tempo, sampleRate, t.playing))
        asyncRequested.store (true);

    // 18: published values.
    publishEngineState();
    return peak;
}

void TorvaProcessor::mixPreview (float* left, float* right, int n) noexcept
{
    // A try-lock, so the audio thread never waits on the message thread; if the lock is busy, the
    // preview skips this piece.
    ScopedTrySpinFlag lock (previewLock);
    if (! lock.isLocked() || preview.buffer == nullptr)
        return;

    // The audio thread never frees the buffer: it goes to retiredPreview, which the timer empties.
    // While that is still full the ended buffer stays, silent, and is handed over next block.
    auto finish = [this]
    {
        if (retiredPreview == nullptr)
            retiredPreview = std::move (preview.buffer);
        else
            preview.position = preview.buffer != nullptr ? (double) preview.buffer->getNumSamples() : 0.0;
        previewPlaying.store (false, std::memory_order_relaxed);
    };

    // exchange consumes a stop request so it is acted on once.
    if (preview.stop.exchange (false))
    {
        finish();
        return;
    }

    const auto& source = *preview.buffer;
    const int len = source.getNumSamples();
    const double rate = preview.rate;
    if (source.getNumChannels() <= 0 || ! (rate > 0.0) || ! std::isfinite (rate))
    {
        finish();
        return;
    }

    const float* a = source.getReadPointer (0);
    // A one-channel source reads channel 0 for both sides.
    const float* c = source.getReadPointer (std::min (1, source.getNumChannels() - 1));
    for (int k = 0; k < n; ++k)
    {
        const double pos = preview.position;
        // Any position outside the buffer maps to len, which ends the preview below.
        const int i = pos >= 0.0 && pos < (double) len ? (int) pos : len;
        // Interpolation reads i+1, so the preview ends one sample before the buffer does.
        if (i + 1 >= len)
        {
            finish();
            return;
        }
        const float t = (float) (pos - i);
        // The last 2000 source samples fade out linearly: at 1000 from the end the gain is 0.5.
        const float fade = std::min (1.0f, (float) (len - i) / 2000.0f);
        const float l = (a[i] + (a[i + 1] - a[i]) * t) * 0.8f * fade;
        const float r = (c[i] + (c[i + 1] - c[i]) * t) * 0.8f * fade;
        if (right != nullptr)
        {
            left[k] += l;
            right[k] += r;
        }
        else
        {
            // In mono both sides are summed, not averaged.
            left[k] += l + r;
        }
        // rate is source samples per output sample, so a 48 kHz file on a 96 kHz output advances
        // 0.5 per sample.
        preview.position = pos + rate;
    }
}

void TorvaProcessor::releaseRetiredPreview()
{
    std::shared_ptr<juce::AudioBuffer<float>> old;
    {
        ScopedSpinFlag lock (previewLock);
        old = std::move (retiredPreview);
    }
    // old is freed here, on the message thread and outside the lock.
}

void TorvaProcessor::publishEngineState() noexcept
{
    int v = 0;
    // The first entries hold active voices' loops (inactive voices give null), up to the room left
    // after numSlots. The slot loops follow directly after.
    for (; v < tv::BeatEngine::numVoices && v < numLoopsInUse - numSlots; ++v)
    {
        const auto& voice = engine.voice (v);
        loopsInUse[(size_t) v].store (voice.active ? const_cast<tv::LoopData*> (voice.loop) : nullptr,
                                      std::memory_order_relaxed);
    }
    for (int s = 0; s < numSlots; ++s)
        loopsInUse[(size_t) (v + s)].store (blockLoops[(size_t) s], std::memory_order_relaxed);

    voiceCount.store (engine.activeVoiceCount(), std::memory_order_relaxed);
    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        const auto l = (size_t) lane;
        weaveValues.laneStep[l].store (engine.laneStep[lane], std::memory_order_relaxed);
        weaveValues.hitCount[l].store (engine.hitCount[lane], std::memory_order_relaxed);
        weaveValues.dragMs[l].store (engine.dragMs[lane], std::memory_order_relaxed);
        weaveValues.duckLevel[l].store (engine.duckLevel[lane], std::memory_order_relaxed);
        weaveValues.dwellCount[l].store (engine.dwellCount[lane], std::memory_order_relaxed);
        weaveValues.burstCount[l].store (engine.burstCount[lane], std::memory_order_relaxed);
        weaveValues.flamCount[l].store (engine.flamCount[lane], std::memory_order_relaxed);
    }
}
