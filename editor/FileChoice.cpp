/*
 * Opens a file or folder choice through the platform dialog when that is wanted and available, and
 * otherwise through a LoopChooser laid over the owner's panel. A process-wide flag, set by
 * usePlatformDialog, gates the platform route both here and in the standalone Options menu.
 * Answers from the platform dialog pass through checkedDialogResult before they reach onResult,
 * while the own chooser is handed onResult directly.
 */
#include "editor/FileChoice.h"

#include "editor/TorvaContent.h"
#include "engine/TextUtil.h"
#include "kit/Sprak.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace
{
// Starts true, so the platform dialog is used wherever JUCE reports one until usePlatformDialog
// (false) is called.
std::atomic<bool> platformDialogWanted { true };

// A semicolon-separated wildcard list in the form juce::FileChooser takes, used only in
// loopOrFolder mode.
const char* const loopPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg";
} // namespace

bool FileChoice::platformDialogAvailable()
{
    return platformDialogWanted.load() && juce::FileChooser::isPlatformDialogAvailable();
}

void FileChoice::usePlatformDialog (bool use)
{
    platformDialogWanted = use;
}

juce::Component& FileChoice::panelOf (juce::Component& from)
{
    auto* panel = &from;
    // Climbs until the next parent is an AudioProcessorEditor, which stops at the editor's direct
    // child. With no editor above, the climb ends at the top-level component, and a component with
    // no parent returns itself.
    while (auto* parent = panel->getParentComponent())
    {
        if (dynamic_cast<juce::AudioProcessorEditor*> (parent) != nullptr)
            break;
        panel = parent;
    }
    return *panel;
}

juce::PopupMenu FileChoice::standaloneOptionsMenu()
{
    juce::PopupMenu menu;
    // The item numbers stay fixed even when items 2 and 3 are left out, so the window's handler
    // can match items by number.
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    if (platformDialogAvailable())
    {
        menu.addItem (2, TRANS ("Save current state..."));
        menu.addItem (3, TRANS ("Load a saved state..."));
        menu.addSeparator();
    }
    menu.addItem (4, TRANS ("Reset to default state"));
    return menu;
}

FileChoice::FileChoice (juce::Component& owner, const juce::String& title, Mode mode, const juce::File& dialogStart,
                        const juce::File& browseStart, std::function<void (const juce::File&)> onResult)
{
    if (platformDialogAvailable())
    {
        // In loop mode the dialog filters to the audio patterns and accepts files or folders. In
        // other modes it has no filter and accepts only folders.
        const bool loops = mode == Mode::loopOrFolder;
        dialog = std::make_unique<juce::FileChooser> (title, dialogStart, loops ? juce::String (loopPatterns) : juce::String());
        const int flags = juce::FileBrowserComponent::openMode
                          | (loops ? juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectDirectories
                                   : juce::FileBrowserComponent::canSelectDirectories);
        // owner is captured as a SafePointer, so checkedDialogResult receives null rather than a
        // dangling pointer if the owner is deleted while the dialog is open.
        dialog->launchAsync (flags, [done = std::move (onResult), owner = juce::Component::SafePointer<juce::Component> (&owner)]
                                    (const juce::FileChooser& fc) { done (checkedDialogResult (fc.getResult(), owner)); });
        return;
    }

    // The own chooser covers the whole panel. Its list takes keyboard focus only if the chooser is
    // actually showing.
    own = std::make_unique<LoopChooser> (title, mode, browseStart, std::move (onResult));
    auto& panel = panelOf (owner);
    panel.addAndMakeVisible (*own);
    own->setBounds (panel.getLocalBounds());
    own->toFront (false);
    if (own->isShowing())
        own->list.grabKeyboardFocus();
}

FileChoice::~FileChoice() = default;

juce::File FileChoice::checkedDialogResult (const juce::File& result, juce::Component* owner)
{
    const auto path = result.getFullPathName();
    // An empty path means the dialog was cancelled; it reaches onResult as juce::File() with no
    // message.
    if (path.isEmpty())
        return {};
    // JUCE reads the dialog's answer as UTF-8 only when it is valid UTF-8, and as Windows-1252
    // otherwise, so a name that is no UTF-8 comes back as a path to another name, which is not
    // there. Such a choice loads nothing, and the user is told so.
    if (result.exists() && tv::isKeepablePath (path))
        return result;
    // When no message box handler is set, the refused path is dropped silently.
    if (auto& show = TorvaContent::messageBox())
        show (owner != nullptr ? &panelOf (*owner) : nullptr, sprak::tr ("Kunde inte läsa ") + path);
    return {};
}
