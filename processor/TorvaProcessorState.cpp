// The plug-in state: the parameter tree's XML (root "TORVA") in JUCE's binary XML form, with the
// slots, the live pattern, the bank, the chain and the scenes as attributes of the root.
#include "processor/TorvaProcessor.h"

#include "engine/AudioFileCheck.h"
#include "engine/BuiltinLoops.h"
#include "engine/ForcedUnwind.h"
#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"

#include <cmath>
#include <limits>
#include <set>

namespace
{
const juce::Identifier paramType ("PARAM");

// The root and its parameter children; nothing of ours nests deeper.
constexpr int stateDepth = 2;

juce::String slotKey (const char* name, int slot)
{
    return juce::String (name) + juce::String (slot);
}

// Every root attribute of the state, in the order it is written.
juce::StringArray ownKeys()
{
    juce::StringArray keys;
    for (int i = 0; i < TorvaProcessor::numSlots; ++i)
        keys.addArray ({ slotKey ("loop", i), slotKey ("folder", i), slotKey ("use", i) });
    keys.add ("pattern");
    for (int j = 0; j < TorvaProcessor::numBankPatterns; ++j)
        keys.add (slotKey ("bank", j));
    keys.addArray ({ "bankSel", "chainOn", "chainBars", "chain", "sceneA", "sceneB" });
    return keys;
}

juce::String sceneText (const Scene& scene)
{
    if (! scene.stored.load())
        return {};
    juce::StringArray values;
    for (const auto& v : scene.values)
        values.add (juce::String (v.load(), 4));
    return values.joinIntoString (",");
}

bool readBool (const juce::var& v, bool fallback)
{
    if (v.isVoid())
        return fallback;
    const auto text = v.toString().trim();
    return text == "1" || text.equalsIgnoreCase ("true");
}

int readInt (const juce::var& v, int fallback)
{
    if (v.isVoid())
        return fallback;
    return v.toString().trim().getIntValue();
}

bool isFileSystemRoot (const juce::File& folder)
{
    return folder.getParentDirectory() == folder;
}
} // namespace

void TorvaProcessor::publishSlotState()
{
    std::array<SlotStateEntry, numSlots> entries;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = slots[(size_t) i];
        entries[(size_t) i].loop = slot.loop != nullptr ? slot.loop->path : juce::String();
        entries[(size_t) i].folder = slot.folder.getFullPathName();
        entries[(size_t) i].use = slot.use;
    }
    const juce::ScopedLock lock (stateLock);
    slotStateCache = std::move (entries);
}

void TorvaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (const auto& key : ownKeys())
        state.removeProperty (key, nullptr);

    // The slot table belongs to the message thread; another thread reads its last published copy.
    if (juce::MessageManager::existsAndIsCurrentThread())
        publishSlotState();

    juce::ValueTree pending;
    std::array<SlotStateEntry, numSlots> slotState;
    {
        const juce::ScopedLock lock (stateLock);
        pending = pendingRestore;
        slotState = slotStateCache;
    }

    if (pending.isValid())
    {
        // A restore is still queued: save what it will restore, not a mixture with the old slots
        // and patterns. Keys it lacks stay out, so restoring this block does the same as it.
        for (const auto& key : ownKeys())
            if (key != "sceneA" && key != "sceneB" && pending.hasProperty (key))
                state.setProperty (key, pending.getProperty (key), nullptr);
    }
    else
    {
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& s = slotState[(size_t) i];
            state.setProperty (slotKey ("loop", i), s.loop, nullptr);
            state.setProperty (slotKey ("folder", i), s.folder, nullptr);
            state.setProperty (slotKey ("use", i), s.use, nullptr);
        }

        state.setProperty ("pattern", tv::writePatternText (copyLivePattern()), nullptr);

        std::array<tv::Pattern, numBankPatterns> banks;
        int selected = 0, bars = 1;
        bool on = false;
        {
            const juce::SpinLock::ScopedLockType lock (patternLock);
            selected = juce::jlimit (0, numBankPatterns - 1, currentPattern);
            for (int j = 0; j < numBankPatterns; ++j)
                banks[(size_t) j] = j == selected ? livePattern : bank[(size_t) j];
            on = chainOn;
            bars = chainBars;
        }
        for (int j = 0; j < numBankPatterns; ++j)
            state.setProperty (slotKey ("bank", j), tv::writePatternText (banks[(size_t) j]), nullptr);
        state.setProperty ("bankSel", selected, nullptr);
        state.setProperty ("chainOn", on, nullptr);
        state.setProperty ("chainBars", bars, nullptr);
        state.setProperty ("chain", chainToText(), nullptr);
    }
    state.setProperty ("sceneA", sceneText (scenes[0]), nullptr);
    state.setProperty ("sceneB", sceneText (scenes[1]), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TorvaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maxStateBytes)
        return;
    // Checked before JUCE's parser sees it: some texts make that parser hang or read past its end.
    const auto xml = tv::checkedXmlFromBinary (data, sizeInBytes, stateDepth);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // The parameters at once, from the first PARAM child naming each of ours. Any other child
    // would stay in the parameter tree and be written again by every later save: a block of a
    // hundred thousand foreign children made each save of the project cost a third of a second.
    // A value that is not a finite number takes the parameter's default.
    juce::ValueTree paramTree (tree.getType());
    std::set<const juce::RangedAudioParameter*> taken;
    for (const auto& found : tree)
    {
        if (! found.hasType (paramType))
            continue;
        auto* param = parameters.getParameter (found.getProperty ("id").toString());
        if (param == nullptr || ! taken.insert (param).second)
            continue;
        auto child = found.createCopy();
        paramTree.appendChild (child, nullptr);
        // Judged as JUCE's reader will take it next, its exponent cut so that it cannot overflow
        // that reader ("0e400" is zero to strtod but infinite there), and as the float the
        // parameter keeps: 1e39 is a finite double but an infinite float.
        auto utf8 = child.getProperty ("value").toString().toStdString();
        const bool cut = tv::cutLongExponents (utf8);
        const auto start = juce::CharPointer_UTF8 (utf8.c_str()).findEndOfWhitespace();
        auto end = start;
        const double value = juce::CharacterFunctions::readDoubleValue (end);
        if (end == start || ! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
            child.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
        else if (cut)
            child.setProperty ("value", juce::String (juce::CharPointer_UTF8 (utf8.c_str())), nullptr);
    }
    parameters.replaceState (paramTree);

    // The slots, patterns, bank and chain on the message thread. Only the newest queued restore runs.
    int generation = 0;
    {
        const juce::ScopedLock lock (stateLock);
        pendingRestore = tree;
        generation = ++restoreGeneration;
    }
    RestoreRequest request { this, tree, aliveToken };
    juce::MessageManager::callAsync ([request, generation]
    {
        if (request.alive.lock() == nullptr)
            return;
        {
            const juce::ScopedLock lock (request.processor->stateLock);
            if (generation != request.processor->restoreGeneration)
                return;
        }
        request.processor->restoreState (request);
    });
}

void TorvaProcessor::restoreState (const RestoreRequest& request)
{
    const auto& tree = request.state;
    const float sensitivity = rawParameter ("sens");
    const bool split = rawParameter ("dela") > 0.5f;

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[(size_t) i];
        // The state decides the slot: a load requested before it must not land afterwards.
        supersedeKitLoad (i);
        ++slot.loadGeneration;
        slot.status = {};

        slot.use = readBool (tree.getProperty (slotKey ("use", i)), true);
        const auto path = tree.getProperty (slotKey ("loop", i)).toString();

        if (path.startsWith ("synth:"))
        {
            int n = 0;
            if (! tv::parseSynthPath (path, n))
                n = 0;
            if (auto loop = tv::makeSynthLoop (n, sensitivity, split))
            {
                if (slot.loop != nullptr)
                    retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
                slot.loop = std::move (loop);
            }
            continue;
        }

        if (path.isEmpty())
        {
            int n = 0;
            if (slot.loop != nullptr && tv::parseSynthPath (slot.loop->path, n))
            {
                retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
                slot.loop.reset();
            }
        }
        else if (! juce::File::isAbsolutePath (path) || ! tv::pathFitsFileSystem (path))
        {
            continue;
        }

        const auto folderPath = tree.getProperty (slotKey ("folder", i)).toString();
        if (juce::File::isAbsolutePath (folderPath) && tv::pathFitsFileSystem (folderPath))
        {
            const juce::File folder (folderPath);
            // The root of the file system would walk every disk; a state never gets that.
            if (folder.isDirectory() && ! isFileSystemRoot (folder))
                listFolderIntoSlot (i, folder, path.isNotEmpty() ? juce::File (path) : juce::File());
        }

        // Only plain files: a device, a pipe or a folder named in a state is never opened.
        if (path.isNotEmpty() && tv::isRegularFile (path))
        {
            std::shared_ptr<tv::LoopData> loop;
            try
            {
                loop = tv::loadLoopFile (juce::File (path), formatManager, sensitivity, split);
            }
            catch (...)
            {
                tv::rethrowIfCancelled();
                loop.reset();   // out of memory or a throwing decoder: the slot keeps its loop
            }
            if (loop != nullptr)
            {
                if (slot.loop != nullptr)
                    retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
                slot.loop = std::move (loop);
            }
        }
    }
    publishSlotLoops();
    purgeRetiredLoops();
    syncSplitFlag();

    if (tree.hasProperty ("pattern"))
    {
        // Read into a fresh pattern: a lane text that names fewer fields or steps must not leave
        // the current live pattern's values showing through.
        tv::Pattern pattern {};
        if (tv::readPatternText (pattern, tree.getProperty ("pattern").toString()))
        {
            const juce::SpinLock::ScopedLockType lock (patternLock);
            livePattern = pattern;
            ++patternVersion;
        }
    }

    const int selected = juce::jlimit (0, numBankPatterns - 1, readInt (tree.getProperty ("bankSel"), 0));
    std::array<tv::Pattern, numBankPatterns> banks {};
    for (int j = 0; j < numBankPatterns; ++j)
    {
        const auto key = slotKey ("bank", j);
        tv::Pattern pattern {};
        if (tree.hasProperty (key) && tv::readPatternText (pattern, tree.getProperty (key).toString()))
            banks[(size_t) j] = pattern;
        else if (j == selected)
            banks[(size_t) j] = copyLivePattern();
    }

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        bank = banks;
        currentPattern = selected;
        livePattern = bank[(size_t) selected];
        chainOn = readBool (tree.getProperty ("chainOn"), false);
        chainBars = juce::jlimit (1, 16, readInt (tree.getProperty ("chainBars"), 1));
        ++bankVersion;
        ++patternVersion;
    }
    chainFromText (tree.getProperty ("chain").toString());
    ++stateVersion;

    publishSlotState();
    const juce::ScopedLock lock (stateLock);
    if (pendingRestore == tree)
        pendingRestore = {};
}
