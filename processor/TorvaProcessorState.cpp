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

// A loop or folder path of a state that the restore looks at: absolute, and no longer than any the
// file system opens.
bool isUsableSlotPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && tv::pathFitsFileSystem (path);
}

// Whether the restore takes a state's folder text for the slot: it lists the folder when it is
// there and keeps the path when it is not. Never the root of the file system, which would walk
// every disk. The save made while a restore is queued asks the same, without touching the disk.
bool restoreTakesFolder (const juce::String& path)
{
    return isUsableSlotPath (path) && ! isFileSystemRoot (juce::File (path));
}

// The longest parameter value text a restore keeps as it came: the parameter tree writes a float in
// about twenty characters.
constexpr size_t longestValueText = 64;

// The root keys of ours in a state, as the restore will take them, for a save made while it is
// queued. JUCE's writer escapes again whatever such a save copies (a character beyond ASCII as a
// reference of six bytes or more, a '"' as "&quot;"), so copies of the values as they came turned a
// 4 MiB state of "ä" into a 12 MB save, which the next restore refused, and every setting with it.
// What the restore reads goes in as it will read it: patterns it can read as written back, the
// numbers as it bounds them, the chain as it keeps it. A pattern it cannot read is left out, as a
// missing one does the same; so are slot paths it does not use, relative or longer than any the
// file system opens (the restore leaves that slot as it is, and the save writes what the slot
// holds).
juce::ValueTree queuedKeysOf (const juce::ValueTree& tree)
{
    juce::ValueTree keys (tree.getType());
    const auto copy = [&] (const juce::String& key, auto&& asRestored)
    {
        if (! tree.hasProperty (key))
            return;
        const auto value = asRestored (tree.getProperty (key));
        if (! value.isVoid())
            keys.setProperty (key, value, nullptr);
    };
    const auto pattern = [] (const juce::var& v) -> juce::var
    {
        tv::Pattern read {};
        return tv::readPatternText (read, v.toString()) ? juce::var (tv::writePatternText (read)) : juce::var();
    };

    const auto path = [] (const juce::var& v) -> juce::var
    {
        const auto text = v.toString();
        return text.isEmpty() || isUsableSlotPath (text) ? juce::var (text) : juce::var();
    };
    for (int i = 0; i < TorvaProcessor::numSlots; ++i)
    {
        const auto loop = tree.getProperty (slotKey ("loop", i)).toString();
        int n = 0;
        if (loop.startsWith ("synth:"))
            keys.setProperty (slotKey ("loop", i), "synth:" + juce::String (tv::parseSynthPath (loop, n) ? n : 0),
                              nullptr);
        else
            copy (slotKey ("loop", i), path);
        // Past a loop path it does not use, the restore looks no further at the slot's folder.
        if (! tree.hasProperty (slotKey ("loop", i)) || keys.hasProperty (slotKey ("loop", i)))
            copy (slotKey ("folder", i), path);
        copy (slotKey ("use", i), [] (const juce::var& v) { return juce::var (readBool (v, true)); });
    }
    copy ("pattern", pattern);
    for (int j = 0; j < TorvaProcessor::numBankPatterns; ++j)
        copy (slotKey ("bank", j), pattern);
    copy ("bankSel", [] (const juce::var& v)
          { return juce::var (juce::jlimit (0, TorvaProcessor::numBankPatterns - 1, readInt (v, 0))); });
    copy ("chainOn", [] (const juce::var& v) { return juce::var (readBool (v, false)); });
    copy ("chainBars", [] (const juce::var& v) { return juce::var (juce::jlimit (1, 16, readInt (v, 1))); });
    copy ("chain", [] (const juce::var& v) { return juce::var (TorvaProcessor::chainLettersOf (v.toString())); });
    return keys;
}
} // namespace

void TorvaProcessor::publishSlotState()
{
    std::array<SlotStateEntry, numSlots> entries;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = slots[(size_t) i];
        // What a restore could not open is saved again, so that unplugging a drive for a while
        // never takes the loops off a project.
        entries[(size_t) i].loop = slot.missingLoop.isNotEmpty() ? slot.missingLoop
                                   : slot.loop != nullptr       ? slot.loop->path
                                                                : juce::String();
        const bool keepsMissing = slot.missingLoop.isNotEmpty() || slot.missingFolder.isNotEmpty();
        entries[(size_t) i].folder = keepsMissing ? slot.missingFolder : slot.folder.getFullPathName();
        entries[(size_t) i].use = slot.use;
        entries[(size_t) i].keepsLoop = slot.missingLoop.isNotEmpty();
        entries[(size_t) i].keepsFolder = keepsMissing;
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

    juce::ValueTree pending, queued;
    std::array<SlotStateEntry, numSlots> slotState;
    {
        const juce::ScopedLock lock (stateLock);
        pending = pendingRestore;
        queued = queuedKeys;
        slotState = slotStateCache;
    }

    if (pending.isValid())
    {
        // A restore is still queued: save what it will restore, not a mixture with the old slots
        // and patterns. Keys it lacks stay out, so restoring this block does the same as it. A
        // slot path it has that the restore will not use leaves the slot as it is: that is saved.
        const auto copyKey = [&] (const juce::String& key, const juce::var& slotHolds)
        {
            if (queued.hasProperty (key))
                state.setProperty (key, queued.getProperty (key), nullptr);
            else if (pending.hasProperty (key) && ! slotHolds.isVoid())
                state.setProperty (key, slotHolds, nullptr);
        };
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& slot = slotState[(size_t) i];
            const auto loopKey = slotKey ("loop", i), folderKey = slotKey ("folder", i);
            // Paths a slot keeps from an earlier restore stay unless this one puts a loop or paths
            // of its own there: with no loop to use, only a folder it takes does that, listed or
            // kept as missing.
            const bool keeps = slot.keepsFolder && queued.getProperty (loopKey).toString().isEmpty()
                               && ! restoreTakesFolder (queued.getProperty (folderKey).toString());
            if (keeps && slot.keepsLoop)
                state.setProperty (loopKey, slot.loop, nullptr);
            else
                copyKey (loopKey, slot.loop);
            // A folder the restore passes over leaves the slot's list, but not a kept folder it
            // replaces: that one is left out.
            if (keeps)
                state.setProperty (folderKey, slot.folder, nullptr);
            else
                copyKey (folderKey, slot.keepsFolder ? juce::var() : juce::var (slot.folder));
            copyKey (slotKey ("use", i), {});
        }
        for (const auto& key : ownKeys())
            if (! state.hasProperty (key)) // the slots' keys are in already
                copyKey (key, {});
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
    const auto xml = tv::checkedXmlFromBinary (data, sizeInBytes, tv::stateXmlRules);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // The parameters at once, from the last PARAM child naming each of ours, as JUCE's own restore
    // took it: a state saved by an earlier version after restoring a parameter named twice holds
    // the stale value first and the live one last. Any other child would stay in the parameter
    // tree and be written again by every later save: a block of a hundred thousand foreign children
    // made each save of the project cost a third of a second. A kept child holds only the id and
    // the value JUCE's parameter tree reads. A value that is not a finite number takes the
    // parameter's default; one whose text runs on past any number we write is kept as the number it
    // reads as. Every save writes the tree again, escaping each character beyond ASCII in six
    // bytes: a value or a foreign attribute of two million "ä" saved a state three times the size
    // the next restore takes.
    juce::ValueTree paramTree (tree.getType());
    std::set<const juce::RangedAudioParameter*> taken;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto found = tree.getChild (i);
        if (! found.hasType (paramType))
            continue;
        auto* param = parameters.getParameter (found.getProperty ("id").toString());
        if (param == nullptr || ! taken.insert (param).second)
            continue;
        juce::ValueTree child (paramType);
        child.setProperty ("id", param->paramID, nullptr);
        child.setProperty ("value", found.getProperty ("value"), nullptr);
        paramTree.addChild (child, 0, nullptr);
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
        else if (utf8.size() > longestValueText)
            child.setProperty ("value", value, nullptr);
        else if (cut)
            child.setProperty ("value", juce::String (juce::CharPointer_UTF8 (utf8.c_str())), nullptr);
    }
    parameters.replaceState (paramTree);

    // The slots, patterns, bank and chain on the message thread. Only the newest queued restore runs.
    int generation = 0;
    auto keys = queuedKeysOf (tree);
    {
        const juce::ScopedLock lock (stateLock);
        pendingRestore = tree;
        queuedKeys = std::move (keys);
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
        const bool synth = path.startsWith ("synth:");
        const bool filePath = path.isNotEmpty() && ! synth;

        // What a restore put in the slot and could not open stays until this one puts a loop, a
        // built-in loop, a folder it lists or paths it cannot open there: a state that names
        // neither a loop nor a folder for the slot, or paths it does not use, leaves those too.
        bool replaced = false;
        juce::String missingLoop, missingFolder;

        if (synth)
        {
            int n = 0;
            if (! tv::parseSynthPath (path, n))
                n = 0;
            if (auto loop = tv::makeSynthLoop (n, sensitivity, split))
            {
                if (slot.loop != nullptr)
                    retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
                slot.loop = std::move (loop);
                replaced = true;
            }
        }
        else if (path.isEmpty())
        {
            int n = 0;
            if (slot.loop != nullptr && tv::parseSynthPath (slot.loop->path, n))
            {
                retiredLoops.push_back ({ std::move (slot.loop), monotonicClock() });
                slot.loop.reset();
            }
        }
        else if (! isUsableSlotPath (path))
        {
            continue;
        }

        // Only plain files: a device, a pipe or a folder named in a state is never opened.
        bool loaded = false;
        if (filePath && tv::isRegularFile (path))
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
                loaded = replaced = true;
            }
        }

        // The folder beside a built-in loop too: every save names the slot's folder, and the
        // restore of that save must list what this one lists. A folder it lists is a path of the
        // slot's own, with or without loops in it. The slot's place in the list is the loop it now
        // plays, or none when that is no file of the list.
        const auto folderPath = tree.getProperty (slotKey ("folder", i)).toString();
        if (restoreTakesFolder (folderPath))
        {
            replaced = true;
            const juce::File folder (folderPath);
            if (! folder.isDirectory())
            {
                missingFolder = folderPath;
            }
            else
            {
                const bool playsFile = slot.loop != nullptr && ! slot.loop->path.startsWith ("synth:");
                listFolderIntoSlot (i, folder, playsFile ? juce::File (slot.loop->path) : juce::File());
            }
        }

        // The slot plays what it held, but the project goes on naming the loop it could not open,
        // with the folder it named beside it rather than one the slot kept from before.
        if (filePath && ! loaded)
        {
            replaced = true;
            missingLoop = path;
            missingFolder = isUsableSlotPath (folderPath) ? folderPath : juce::String();
        }
        if (replaced)
        {
            slot.missingLoop = missingLoop;
            slot.missingFolder = missingFolder;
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
