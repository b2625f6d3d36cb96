#pragma once

#include "library/Library.h"
#include "kit/GuldCapture.h"
#include "processor/LockProtocol.h"
#include "processor/Parameters.h"
#include "processor/ProcessorRecords.h"
#include "processor/LiveButtons.h"
#include "processor/Transport.h"
#include "engine/BeatEngine.h"
#include "engine/BussStage.h"
#include "engine/ChaosRack.h"
#include "engine/Groove.h"
#include "engine/LimMaster.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The one object of a plug-in instance, the same in the VST3 module and the standalone program.
// It publishes its state to the views through the plain members below: single-word atomics for
// status and controls, two version counters, and spin locks for the patterns and slot loops.
// Views read them directly; the processor never refers to a view.
class TorvaProcessor : public juce::AudioProcessor,
                       public juce::AsyncUpdater,
                       public juce::Timer
{
public:
    TorvaProcessor();
    ~TorvaProcessor() override;

    const juce::String getName() const override { return "TORVA DEMO"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;
    void timerCallback() override;
    // Puts a failed library save into pendingMessage (message thread; part of the timer).
    void reportLibrarySaveFailure();

    // Sets a parameter to a plain value as a user edit would (snapped, host notified).
    bool setParameterPlain (const juce::String& id, float plainValue);

    // Sets the twelve start values of params::startValues (after the first beat is built).
    void applyStartValues();

    // Sizes prepareToPlay accepts; hosts may hand anything. A rate that is not finite, not
    // above 0 or beyond any real converter (above 1.536 MHz) leaves the previous one in place.
    static double sanitiseSampleRate (double rate, double previous) noexcept;
    static int sanitiseBlockSize (int samples) noexcept;

    // Loop slots (SlotLoading.cpp). Message thread; slot indices 0-3.
    void loadSlotAsync (int slot, const juce::File& file);
    void loadFileIntoSlot (int slot, const juce::File& file);
    // Whether loadFileIntoSlot takes the path: an absolute path of a regular file, in strict UTF-8.
    static bool canLoadIntoSlot (const juce::String& path);

    // The RUNDGÅNG button (message thread): arms when idle, cancels when armed or recording.
    void clickRecorder() noexcept;
    // HÄMTA SLUSS (message thread): the last bars of the sibling's live ring channel into slot 4;
    // returns the status text for the panel.
    juce::String fetchSiblingBars();
    void loadPathIntoSlot (int slot, const juce::File& folder);
    int listFolderIntoSlot (int slot, const juce::File& folder, const juce::File& select);
    void stepSlotFile (int slot, int delta);
    void clearSlot (int slot);
    void setSlotUse (int slot, bool on);
    void rechopAllSlots();
    void installLoop (int slot, std::shared_ptr<tv::LoopData> loop);
    void publishSlotLoops();
    void purgeRetiredLoops();
    SlotInfo getSlotInfo (int slot) const;
    // Takes the current "dela" as already applied, e.g. after a restore that loaded the slots
    // with it, so the timer does not chop them a second time.
    void syncSplitFlag();

    // Library preview (Preview.cpp): the first ten seconds of a file on top of the output.
    void previewFile (const juce::File& file);
    void stopPreview() noexcept { preview.stop.store (true); }

    // Beat commands (BeatCommands.cpp). Message thread.
    void pushUndo();   // call inside patternLock
    void rebuildBeat (int mode);   // 0 BYGG BEAT, 1 KORS
    void rebuildLane (int lane);
    void setLaneFlag (int lane, bool value);
    tv::Pattern copyLivePattern();
    void applyRecipe (int index);
    int loadRandomKit();
    bool euclidFromLoops (int lane);
    void fillLaneEuclid (int lane, int hits, int rotation, int length);

    // Seconds on a monotonic clock; tests replace it to age retired loops.
    std::function<double()> monotonicClock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    // The most files a listed folder keeps; tests lower it.
    int folderFileLimit = 20000;

    // Undo and dice (Dice.cpp). Message thread.
    bool popUndo();
    int undoDepth();
    void randomiseGroup (int group);   // 0 GROOVE, 1 KNASIGT, 2 BUSS, 3 POCKET
    bool popParameterUndo();
    void rollPocket();
    static void rollPocketPattern (juce::Random& random, const tv::LoopData* const loops[4], const bool use[4],
                                   tv::Pattern& pattern);

    // Bank, chain, scenes and bookmarks (Banks.cpp). Message thread; bad indices change nothing.
    void selectPattern (int index);
    void copyCurrentPatternTo (int index);
    void clearPattern (int index);
    bool patternHasSteps (int index);
    int getCurrentPattern();
    void chainFromText (const juce::String& text);
    juce::String chainToText();
    // The chain text chainFromText keeps of text: its letters A-H, upper-cased, at most maxChain.
    static juce::String chainLettersOf (const juce::String& text);
    void setChainOn (bool on);
    void setChainBars (int bars);
    void storeScene (int s);
    bool clearScene (int s);
    void applyCrossfadeRequest();   // MIDI controller 1 moves "xfade"
    uint64_t storeBookmark();
    bool recallBookmark (int p);
    std::pair<uint64_t, bool> getBookmark (int p) const;

    // Plug-in state (TorvaProcessorState.cpp).
    struct RestoreRequest
    {
        TorvaProcessor* processor = nullptr;
        juce::ValueTree state;
        std::weak_ptr<int> alive;
    };
    // Applies the slots, patterns, bank and chain of a state tree. Message thread only.
    void restoreState (const RestoreRequest& request);
    // Copies the slot table for a host that asks for the state off the message thread.
    void publishSlotState();

    static constexpr int timerIntervalMs = 33;
    static constexpr int numSlots = 4;
    static constexpr int numBankPatterns = 8;
    static constexpr int maxChain = 16;
    static constexpr int numBookmarks = 16;
    static constexpr int numLoopsInUse = 20;
    static constexpr int numLiveButtons = 8;
    static constexpr int numGrooveTemplates = 8;
    static constexpr int grooveTemplateValues = 48;
    static constexpr int maxUndo = 20;
    // The largest state block setStateInformation takes. The largest we write, every slot path at
    // its longest (4095 bytes) and each byte written at most six ("&quot;", or a character beyond
    // ASCII as a reference), is under 400 KB; a block ten times that is no state of ours, and the
    // work of restoring and saving grows with it.
    static constexpr int maxStateBytes = 4 << 20;
    static constexpr int largestPlannedBlock = 65536; // the longest host block the MIDI room is sized for
    // Bytes of outgoing MIDI a block of blockSamples, rendered in pieces of chunkSamples, can
    // hold at most: every engine stretch starts at most one full queue of hits, each with its
    // note-on and the note-off before it, and ends with at most one note-off per lane.
    static int midiBytesFor (int blockSamples, int chunkSamples) noexcept;

    //==========================================================================================
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<int> mutationCount { 0 };
    std::atomic<int> lastMutatedLane { -1 };
    std::atomic<int> playingPattern { 0 };
    std::atomic<int> playingChainIndex { -1 };
    std::atomic<int> recorderState { 0 };   // 0 idle, 1 armed, 2 recording, 3 full
    juce::String pendingMessage;            // message thread
    std::atomic<int> stateVersion { 0 };
    std::atomic<int> patternVersion { 0 };
    WeaveValues weaveValues;
    std::atomic<float> outputLevel { 0.0f };
    std::array<std::atomic<float>, tv::numEffects> effectMeters {};
    std::atomic<bool> internalPlay { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> fillHeld { false };
    std::atomic<bool> midiFill { false };
    std::atomic<int> liveButtons { 0 };
    std::atomic<int> midiButtons { 0 };
    std::atomic<int> latchedButtons { 0 };
    std::atomic<int> midiActivity { 0 };
    std::atomic<int> blockCounter { 0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<double> bpm { 128.0 };
    std::atomic<int> voiceCount { 0 };
    std::atomic<int> recipeIndex { -1 };
    std::shared_ptr<tv::Library> library = tv::sharedLibrary();   // shared by every processor of the process
    int librarySaveFailuresSeen = library->saveFailures.load();    // the timer reports any later ones
    std::atomic<bool> previewPlaying { false };
    gj::GuldCapture capture;   // the last ten minutes of output; written by writeCapture only
    std::vector<ParameterUndoEntry> parameterUndo;
    bool lastSplitFlag = false;
    double lastMutationBar = -1.0;
    std::array<std::deque<tv::Lane>, tv::numLanes> laneHistory;
    float grooveTemplates[numGrooveTemplates][grooveTemplateValues] {};
    std::array<Bookmark, numBookmarks> bookmarks;
    int nextBookmark = 0;
    int pendingLoads = 0;
    SpinFlag previewLock;
    PreviewPlayer preview;
    std::atomic<int> auditionRequest { 0 };   // slot << 16 | (piece index + 1)
    std::atomic<bool> buildRequest { false };
    std::atomic<float> crossfadeRequest { -1.0f };
    std::array<Scene, 2> scenes;
    std::atomic<float>* xfadeParam = nullptr;
    tv::LiveButtonLatch liveLatch;   // LIVE button latching: latchedMask and liveRelease
    juce::AudioBuffer<float> recorderBuffer;
    int recorderLength = 0;
    int recorderPosition = 0;
    double recorderBpm = 128.0;
    double recorderRate = 48000.0;   // the rate the waiting bar was recorded at
    std::array<std::atomic<float>*, 17> frictionParams {};
    std::array<std::atomic<float>*, 12> grooveParams {};
    std::array<LoopSlot, numSlots> slots;
    std::vector<RetiredLoop> retiredLoops;
    std::array<std::atomic<tv::LoopData*>, numLoopsInUse> loopsInUse {};
    juce::AudioFormatManager formatManager;
    juce::ThreadPool pool { 1 };
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);
    SpinFlag loopsLock;
    juce::SpinLock patternLock;
    std::array<tv::LoopData*, numSlots> audioLoops {};
    tv::Pattern livePattern {};
    std::deque<tv::Pattern> undoRing;
    std::array<tv::Pattern, numBankPatterns> bank {};
    int currentPattern = 0;
    int chainLength = 0;
    int chainBars = 1;
    int bankVersion = 0;
    std::array<int, maxChain> chain {};
    bool chainOn = false;
    std::array<tv::Pattern, numBankPatterns> audioBank {};
    AudioChain audioChain;
    juce::Random random;   // seeded randomly at construction, and again at its end
    std::atomic<float>* limParam = nullptr;
    std::atomic<float>* bandParam = nullptr;
    juce::AudioBuffer<float> stepFxBuffer;
    std::array<float*, tv::numEffects> stepFx {};
    std::array<std::atomic<float>*, tv::numEffects> effectParams {};
    std::atomic<float>* kaosParam = nullptr;
    std::array<tv::LoopData*, numSlots> blockLoops {};
    tv::Pattern audioPattern {};
    std::vector<float> scratch;   // spare right channel for a mono output
    double sampleRate = 48000.0;
    tv::Transport transport;         // the internal clock: internalPpq, lastHostPpq, internalRunning

    tv::LimMaster limMaster;
    tv::BeatEngine engine;
    tv::ChaosRack chaosRack;
    tv::BussStage buss;
    std::atomic<float>* svangParam = nullptr;
    std::atomic<float>* outParam = nullptr;
    bool blockPlaying = false;       // whether the beat ran in any piece of the current block
    juce::MidiBuffer chunkMidi;      // outgoing notes of the later pieces of a block longer than prepared
    // Room for a block's notes, sized by prepareToPlay. The host's buffer is used as it is once
    // it is known to hold that much; otherwise the spare is swapped in (no allocation), and the
    // host keeps it from then on.
    int midiOutCapacity = 0;
    juce::MidiBuffer spareMidi;
    bool spareMidiReady = false;
    const juce::uint8* grantedMidi = nullptr;   // storage known to hold midiOutCapacity bytes
    void makeRoomForNotes (juce::MidiBuffer& midi);
    // An ended preview buffer handed back by the audio thread; the timer frees it (previewLock).
    std::shared_ptr<juce::AudioBuffer<float>> retiredPreview;
    // What the state writes of each slot, published by the message thread (stateLock).
    struct SlotStateEntry
    {
        juce::String loop, folder;   // as a save names them
        bool use = true;
        bool keepsLoop = false;      // loop is one a restore could not open (LoopSlot::missingLoop)
        bool keepsFolder = false;    // folder is the one kept beside it, or one that restore could not open
    };
    juce::CriticalSection stateLock;
    std::array<SlotStateEntry, numSlots> slotStateCache;
    juce::ValueTree pendingRestore;   // a restore posted but not yet applied (stateLock)
    // The root keys of ours in pendingRestore as the restore will take them, for a save made while
    // it is queued (stateLock).
    juce::ValueTree queuedKeys;
    int restoreGeneration = 0;        // stateLock
    // Set by the audio thread when handleAsyncUpdate has work; the timer triggers it, because
    // posting a message from the audio thread can allocate and lock.
    std::atomic<bool> asyncRequested { false };

    // Appends one finished block and its lane notes to the capture (audio thread; no allocation).
    void writeCapture (const float* left, const float* right, int numSamples, const juce::MidiBuffer& midi) noexcept;

    // Steps of the block (ProcessBlock.cpp).
    void handleMidiInput (const juce::MidiBuffer& midi);
    tv::GrooveSettings grooveSnapshot() const noexcept;
    int applyLiveButtons (float* const* lanes, int numSamples, double p, double beatsPerSample, bool playing) noexcept;

private:
    void saveRecordedBar();
    void initialiseDefaultLoops();
    class SlotLoadJob;
    // loadSlotAsync, saying whether the loop is asked for in place of the slot's (a load, a step, a
    // kit) rather than as the same loop analysed again; only such a loop, once it arrives, takes
    // the place of the paths a restore kept.
    void requestSlotLoad (int slot, const juce::File& file, bool replaces);
    // Reads a file or renders a built-in ("synth:") loop for a slot on the pool, replacing a
    // request of the slot still queued; the result arrives as onLoadResult.
    void queueSlotLoad (int slot, const juce::String& path);
    void onLoadResult (int slot, int generation, std::shared_ptr<tv::LoopData> loop, const juce::String& path);
    void onPreviewResult (std::shared_ptr<juce::AudioBuffer<float>> buffer, double rate, int generation);
    void supersedeKitLoad (int slot);
    void finishKitLoad();
    void slotSources (const tv::LoopData* loops[numSlots], bool use[numSlots]) const;
    float rawParameter (const char* id) const;

    // Generation of a slot's pending SLUMPA KIT load, 0 when none; each such load counts down
    // pendingLoads exactly once, whether it installs, fails or is superseded.
    std::array<int, numSlots> kitGeneration {};

    void copySharedState() noexcept;
    float renderChunk (juce::AudioBuffer<float>& buffer, int mixChannels, int offset, int n, const tv::HostTransport& host,
                       juce::MidiBuffer& midiOut, bool firstChunk);
    void mixPreview (float* left, float* right, int n) noexcept;
    void releaseRetiredPreview();
    void publishEngineState() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvaProcessor)
};
