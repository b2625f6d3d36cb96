#pragma once

// Plain records the processor keeps and publishes to the views.
#include "engine/EffectIds.h"
#include "engine/LoopData.h"
#include "engine/Pattern.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// One of the four loop slots: the analysed loop and the folder it was stepped through.
struct LoopSlot
{
    std::shared_ptr<tv::LoopData> loop;   // empty when the slot is empty
    juce::Array<juce::File> files;        // the folder's audio files, sorted
    juce::File folder;                    // the folder files was listed from
    int position = -1;                    // index in files of the file the slot plays or loads;
                                          // -1 when that is none of them
    bool use = true;                      // BYGG BEAT, KORS and the lane dice may take pieces from it
    int loadGeneration = 0;               // a posted load result of another generation is dropped
    juce::String status;                  // name of the file being loaded; empty when none is pending
    juce::String pendingPath;             // full path of that file; meaningful while status is not empty
    bool pendingReplaces = false;         // that load brings a new loop, not the slot's analysed again;
                                          // meaningful while status is not empty
    // The loop and the folder a restore named but could not open (a drive not plugged in), or
    // beside a loop it could not open the folder it named, found or not: every save names them in
    // place of what the slot holds, so the project still finds them once the drive is back. They
    // go when a loop arrives in the slot, when the slot is cleared, or when a restore puts one of
    // these in the slot: a loop, a built-in loop, a folder it lists (with loops or without), or
    // paths it cannot open. Nothing else lets them go: not a failed load, not a folder with no
    // loops loaded by hand, not a restore that names neither a loop nor a folder for the slot
    // (empty texts or no keys, even where its empty loop text takes a built-in loop out), and not
    // a path the restore does not use. Empty when none.
    juce::String missingLoop, missingFolder;
};

// What the views get from a slot.
struct SlotInfo
{
    std::shared_ptr<tv::LoopData> loop;
    juce::String name;
    int position = -1;
    int fileCount = 0;
    bool use = true;
    bool hasStatus = false;
    juce::String missingName;   // the name of the loop the slot keeps for a later restore; empty when none
};

// A loop taken out of a slot, kept alive until the audio thread can no longer be reading it.
struct RetiredLoop
{
    std::shared_ptr<tv::LoopData> loop;
    double time = 0.0;   // seconds on the monotonic clock when it left its slot
};

// The library file preview played on top of the output. buffer, rate and position are guarded
// by the processor's previewLock.
struct PreviewPlayer
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double rate = 1.0;       // source samples per output sample
    double position = 0.0;   // read position in source samples
    std::atomic<bool> stop { false };
    int generation = 0;
};

// Scene A or B: the twelve effect amounts in effectIds order, then "kaos".
struct Scene
{
    static constexpr int numValues = tv::numEffects + 1;
    std::array<std::atomic<float>, numValues> values {};
    std::atomic<bool> stored { false };
};

// A capture position and the live pattern at that moment.
struct Bookmark
{
    uint64_t frame = 0;
    bool stored = false;
    tv::Pattern pattern {};
};

// The knob values one dice throw replaced: parameter ID and its normalised value before the throw.
using ParameterUndoEntry = std::vector<std::pair<juce::String, float>>;

// The engine's per-lane timing figures and the LIM envelope, refreshed every block for the
// timing view.
struct WeaveValues
{
    std::array<std::atomic<int>, tv::numLanes> laneStep {};
    std::array<std::atomic<int>, tv::numLanes> hitCount {};
    std::array<std::atomic<float>, tv::numLanes> dragMs {};
    std::array<std::atomic<float>, tv::numLanes> duckLevel {};
    std::array<std::atomic<int>, tv::numLanes> dwellCount {};
    std::array<std::atomic<int>, tv::numLanes> burstCount {};
    std::array<std::atomic<int>, tv::numLanes> flamCount {};
    std::atomic<float> limEnvelope { 0.0f };
};

// The audio thread's copy of the chain settings and the bank version it copied them at.
struct AudioChain
{
    std::array<int, 16> chain {};
    int length = 0;
    int bars = 1;
    bool on = false;
    int currentPattern = 0;
    int bankVersion = -1;
};
