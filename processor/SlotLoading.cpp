// The four loop slots: listing, background loading on the pool, installing and retiring loops.
#include "processor/FolderListing.h"
#include "processor/TorvaProcessor.h"

#include "engine/AudioFileCheck.h"
#include "engine/Builder.h"
#include "engine/BuiltinLoops.h"
#include "engine/ForcedUnwind.h"
#include "engine/MathUtil.h"
#include "engine/TextUtil.h"
#include "kit/Sprak.h"

#include <algorithm>

namespace
{
// Another loop has arrived in the slot, or it was cleared: what a restore could not open is no
// longer the slot's.
void forgetMissingPaths (LoopSlot& slot)
{
    slot.missingLoop = {};
    slot.missingFolder = {};
}

bool anyStepOn (const tv::Pattern& pattern) noexcept
{
    for (const auto& lane : pattern.lanes)
        for (const auto& step : lane.step)
            if (step.on)
                return true;
    return false;
}
} // namespace

float TorvaProcessor::rawParameter (const char* id) const
{
    if (auto* p = parameters.getRawParameterValue (id))
        return p->load();
    return 0.0f;
}

// One load or re-chop of a slot on the pool. Its own class, so a newer request for the slot can
// take it out of the queue before it starts.
class TorvaProcessor::SlotLoadJob : public juce::ThreadPoolJob
{
public:
    SlotLoadJob (TorvaProcessor& p, int s, int g, const juce::String& path, float sensitivity, bool split)
        : juce::ThreadPoolJob ("slot load"), processor (p), alive (p.aliveToken), slot (s), generation (g),
          path (path), sensitivity (sensitivity), split (split)
    {
    }

    // Picks the queued jobs of one slot; one already running finishes, and its result is dropped
    // by its generation.
    struct QueuedFor : juce::ThreadPool::JobSelector
    {
        explicit QueuedFor (int s) : slot (s) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* load = dynamic_cast<SlotLoadJob*> (job);
            return load != nullptr && load->slot == slot && ! job->isRunning();
        }
        int slot;
    };

    JobStatus runJob() override
    {
        std::shared_ptr<tv::LoopData> loop;
        try
        {
            int k = 0;
            if (tv::parseSynthPath (path, k))
            {
                loop = tv::makeSynthLoop (k, sensitivity, split);
            }
            else
            {
                juce::AudioFormatManager formats;
                formats.registerBasicFormats();
                loop = tv::loadLoopFile (juce::File (path), formats, sensitivity, split);
            }
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
            // Out of memory or a throwing decoder: an unreadable file.
            loop.reset();
        }
        try
        {
            juce::MessageManager::callAsync ([p = &processor, alive = alive, s = slot, g = generation, loop, path = path]
            {
                if (alive.expired())
                    return;
                p->onLoadResult (s, g, loop, path);
            });
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
            // Nothing may leave the pool thread; the slot then shows its status until the next load.
        }
        return jobHasFinished;
    }

private:
    TorvaProcessor& processor;   // used only on the message thread, while alive holds
    const std::weak_ptr<int> alive;
    const int slot, generation;
    const juce::String path;
    const float sensitivity;
    const bool split;
};

void TorvaProcessor::loadSlotAsync (int s, const juce::File& file)
{
    requestSlotLoad (s, file, false);
}

void TorvaProcessor::requestSlotLoad (int s, const juce::File& file, bool replaces)
{
    auto& slot = slots[(size_t) s];
    const auto path = file.getFullPathName();
    slot.status = slotfiles::loadingName (path);
    slot.pendingPath = path;
    slot.pendingReplaces = replaces;
    queueSlotLoad (s, path);
}

void TorvaProcessor::queueSlotLoad (int s, const juce::String& path)
{
    auto& slot = slots[(size_t) s];
    supersedeKitLoad (s);
    const int generation = ++slot.loadGeneration;
    ++stateVersion;

    // A request still waiting for the pool would only be dropped when it arrives: it goes now,
    // so a drag of KÄNSLIGHET leaves one analysis per slot to run, not one per step.
    SlotLoadJob::QueuedFor older (s);
    pool.removeAllJobs (false, 0, &older);
    pool.addJob (new SlotLoadJob (*this, s, generation, path, rawParameter ("sens"), rawParameter ("dela") > 0.5f), true);
}

void TorvaProcessor::onLoadResult (int s, int generation, std::shared_ptr<tv::LoopData> loop, const juce::String& path)
{
    auto& slot = slots[(size_t) s];
    if (slot.loadGeneration != generation)
        return;   // a later request or a clear came first; its kit count was settled then
    // Only a loop that arrived takes the place of the paths a restore kept: the slot still plays
    // what it held when the file does not decode.
    const bool replaces = slot.status.isNotEmpty() && slot.pendingReplaces;
    slot.status = {};
    const bool kitLoad = kitGeneration[(size_t) s] == generation;
    if (kitLoad)
        kitGeneration[(size_t) s] = 0;

    if (loop != nullptr)
    {
        if (replaces)
            forgetMissingPaths (slot);
        installLoop (s, std::move (loop));
    }
    else
    {
        // The slot keeps its loop; the user learns why nothing changed.
        pendingMessage = sprak::tr ("Kunde inte läsa ") + path;
        ++stateVersion;
    }

    if (kitLoad)
        finishKitLoad();
}

void TorvaProcessor::supersedeKitLoad (int s)
{
    if (kitGeneration[(size_t) s] == 0)
        return;
    kitGeneration[(size_t) s] = 0;
    finishKitLoad();
}

void TorvaProcessor::finishKitLoad()
{
    if (pendingLoads <= 0)
        return;
    if (--pendingLoads == 0)
        rebuildBeat (0);
}

void TorvaProcessor::installLoop (int s, std::shared_ptr<tv::LoopData> loop)
{
    auto& slot = slots[(size_t) s];
    if (slot.loop != nullptr)
        retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
    slot.loop = std::move (loop);
    publishSlotLoops();
    purgeRetiredLoops();

    bool hadSteps = false;
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        hadSteps = anyStepOn (livePattern);
        if (hadSteps && slot.loop != nullptr)
        {
            tv::remapSlotPieces (livePattern, s, *slot.loop, random);
            ++patternVersion;
        }
    }

    // During SLUMPA KIT the kit's last load builds the beat (finishKitLoad).
    if (pendingLoads <= 0 && ! hadSteps)
        rebuildBeat (0);
    ++stateVersion;
}

void TorvaProcessor::publishSlotLoops()
{
    const ScopedSpinFlag lock (loopsLock);
    for (int i = 0; i < numSlots; ++i)
        audioLoops[(size_t) i] = slots[(size_t) i].loop.get();
}

void TorvaProcessor::purgeRetiredLoops()
{
    const double now = monotonicClock();
    auto inUse = [this] (const tv::LoopData* loop)
    {
        for (const auto& entry : loopsInUse)
            if (entry.load() == loop)
                return true;
        return false;
    };
    retiredLoops.erase (std::remove_if (retiredLoops.begin(), retiredLoops.end(),
                                        [&] (const RetiredLoop& r)
                                        { return now - r.time >= 1.0 && ! inUse (r.loop.get()); }),
                        retiredLoops.end());
}

int TorvaProcessor::listFolderIntoSlot (int s, const juce::File& folder, const juce::File& select)
{
    auto& slot = slots[(size_t) s];
    slot.folder = folder;
    slot.files = slotfiles::listFolderRecursive (folder, folderFileLimit);
    // A slot whose loop is none of the listed files names no place in the list, so that the next
    // step starts at the first file and the previous one at the last.
    slot.position = slot.files.indexOf (select);
    return slot.position;
}

bool TorvaProcessor::canLoadIntoSlot (const juce::String& path)
{
    // A FIFO, device or socket is no loop file, whatever its name; the pool job tests again as it
    // opens, since the entry may change before the load runs. A path that is no UTF-8 is refused
    // like an unreadable one: JUCE would read it back from a state as another path, or as none.
    return tv::isKeepablePath (path) && juce::File::isAbsolutePath (path) && tv::isRegularFile (path);
}

void TorvaProcessor::loadFileIntoSlot (int s, const juce::File& file)
{
    if (! canLoadIntoSlot (file.getFullPathName()))
        return;
    auto& slot = slots[(size_t) s];
    const auto parent = file.getParentDirectory();
    if (parent.getFullPathName() != slot.folder.getFullPathName() || ! slot.files.contains (file))
    {
        slot.folder = parent;
        slot.files = slotfiles::listFolderFlat (parent);
    }
    slot.position = slot.files.indexOf (file);
    requestSlotLoad (s, file, true);
}

void TorvaProcessor::loadPathIntoSlot (int s, const juce::File& folder)
{
    if (! tv::isKeepablePath (folder.getFullPathName()) || ! folder.isDirectory())
        return;
    listFolderIntoSlot (s, folder, juce::File());
    auto& slot = slots[(size_t) s];
    if (slot.files.isEmpty())
    {
        ++stateVersion;
        return;
    }
    slot.position = 0;
    requestSlotLoad (s, slot.files.getReference (0), true);
}

void TorvaProcessor::stepSlotFile (int s, int delta)
{
    auto& slot = slots[(size_t) s];
    const int n = slot.files.size();
    if (n == 0)
        return;
    // From no place in the list, next is the first file and previous the last.
    const int from = slot.position >= 0 ? slot.position : (delta > 0 ? -1 : n);
    slot.position = tv::wrapMod (from + delta, n);
    requestSlotLoad (s, slot.files.getReference (slot.position), true);
}

void TorvaProcessor::clearSlot (int s)
{
    auto& slot = slots[(size_t) s];
    supersedeKitLoad (s);
    ++slot.loadGeneration;
    if (slot.loop != nullptr)
        retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
    slot.loop.reset();
    slot.files.clearQuick();
    slot.files.minimiseStorageOverheads();
    slot.position = -1;
    slot.status = {};
    forgetMissingPaths (slot);
    publishSlotLoops();

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        for (auto& lane : livePattern.lanes)
            for (auto& step : lane.step)
                if (step.slot == s)
                    step.on = false;
        ++patternVersion;
    }
    ++stateVersion;
}

void TorvaProcessor::setSlotUse (int s, bool on)
{
    slots[(size_t) s].use = on;
    ++stateVersion;
}

void TorvaProcessor::rechopAllSlots()
{
    // Every slot is analysed again on the pool, built-in loops as well: their analysis takes tens of
    // milliseconds, and a drag of KÄNSLIGHET asks for it at every step.
    for (int s = 0; s < numSlots; ++s)
    {
        const auto& slot = slots[(size_t) s];
        // A pending load decides what the slot will hold; it was asked for with the old settings,
        // so that file is the one to read again, not the loop it is about to replace.
        if (slot.status.isNotEmpty())
            requestSlotLoad (s, juce::File (slot.pendingPath), slot.pendingReplaces);
        else if (int k = 0; slot.loop != nullptr && tv::parseSynthPath (slot.loop->path, k))
            queueSlotLoad (s, slot.loop->path);   // keeps showing its loop meanwhile, without a status
        else if (slot.loop != nullptr)
            loadSlotAsync (s, juce::File (slot.loop->path));
    }
}

SlotInfo TorvaProcessor::getSlotInfo (int s) const
{
    const auto& slot = slots[(size_t) s];
    SlotInfo info;
    info.loop = slot.loop;
    info.position = slot.position;
    info.fileCount = slot.files.size();
    info.use = slot.use;
    info.hasStatus = slot.status.isNotEmpty();
    if (info.hasStatus)
        info.name = slot.status;
    else if (slot.loop != nullptr)
        info.name = slot.loop->name;
    if (slot.missingLoop.isNotEmpty())
        info.missingName = slotfiles::loadingName (slot.missingLoop);
    return info;
}

void TorvaProcessor::syncSplitFlag()
{
    lastSplitFlag = rawParameter ("dela") > 0.5f;
}
