#pragma once

// Choosing a loop or a folder: through the platform's file dialog where there is one, else through
// the program's own LoopChooser laid over the panel. JUCE 7 would fall back to its own browser,
// whose folder listing writes past a string's block on names that are no UTF-8.
#include "editor/LoopChooser.h"

#include <functional>
#include <memory>

class FileChoice
{
public:
    using Mode = LoopChooser::Mode;

    // Opens the choice at once. The platform dialog starts in dialogStart (juce::File() for its own
    // default), the own chooser in browseStart. onResult gets the chosen file or folder, or
    // juce::File() when the choice is cancelled; it is never called once this object is gone.
    // The own chooser covers the panel that holds owner (see panelOf).
    FileChoice (juce::Component& owner, const juce::String& title, Mode mode, const juce::File& dialogStart,
                const juce::File& browseStart, std::function<void (const juce::File&)> onResult);
    // Closes whichever is still open.
    ~FileChoice();

    // Whether choices go through the platform's dialog: on Linux when zenity or kdialog is on the
    // PATH (JUCE reads either's answer with a length-bounded conversion) and the process has not
    // turned it off.
    static bool platformDialogAvailable();
    // Process-wide: false sends every later choice to the own chooser even where a platform
    // dialog exists (tests; a host's machine is simply without one).
    static void usePlatformDialog (bool use);

    // The component the own chooser covers: the outermost ancestor of `from` below the editor
    // window, which is the main panel, drawn at the panel's scale; outside an editor the top-level
    // component.
    static juce::Component& panelOf (juce::Component& from);

    // The standalone window's Options menu, with the item numbers its window answers to: 1 audio
    // and MIDI settings, 2 save the state to a file, 3 load it from one, 4 reset. Saving and
    // loading go through a juce::FileChooser of JUCE's standalone holder, which without a platform
    // dialog would browse with JUCE's own listing, so those two are left out then; the program
    // still keeps its state across runs by itself.
    static juce::PopupMenu standaloneOptionsMenu();

    juce::FileChooser* platformDialog() const noexcept { return dialog.get(); }
    LoopChooser* ownChooser() const noexcept { return own.get(); }

private:
    // What the platform dialog's answer gives to onResult: the file or folder when it is there and
    // its path is strict UTF-8; otherwise juce::File(), with a message shown over owner's panel.
    static juce::File checkedDialogResult (const juce::File& result, juce::Component* owner);

    std::unique_ptr<juce::FileChooser> dialog;
    std::unique_ptr<LoopChooser> own;

    JUCE_DECLARE_NON_COPYABLE (FileChoice)
};
