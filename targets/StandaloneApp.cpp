// The standalone program's application object. It is JUCE's standalone holder with three changes:
// the settings file lives in a folder of its own, <app data>/TORVA-DEMO/TORVA-DEMO.settings,
// next to the maker's other settings, instead of loose in the config folder; the signals that
// end a program from outside quit it the way its window's close button does, saving its state;
// and the window's Options menu never opens JUCE's own file browser.
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <iterator>
#include <memory>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/FileChoice.h"
#include "kit/Platform.h"

namespace
{
// Ctrl+C in the terminal (SIGINT), kill or a shutdown (SIGTERM), and the terminal closing or the
// user logging out (SIGHUP) ask the program to quit; by default the last two end it at once and
// the session's state is lost. JUCE turns only SIGINT into a quit, with its own handler; this
// takes over all three, so every one goes the same way. A handler may do next to nothing, so it
// only notes the signal, and the message thread, looking every tenth of a second, asks the
// application to quit as the system would.
class QuitOnSignal : private juce::Timer
{
public:
    QuitOnSignal()
    {
        struct sigaction action {};
        action.sa_handler = [] (int) { requested = 1; };
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A signal the program was started ignoring (under nohup) stays ignored.
        for (size_t i = 0; i < std::size (signals); ++i)
            if (sigaction (signals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler != SIG_IGN)
                sigaction (signals[i], &action, nullptr);
        startTimer (100);
    }

    ~QuitOnSignal() override
    {
        for (size_t i = 0; i < std::size (signals); ++i)
            sigaction (signals[i], &previous[i], nullptr);
    }

private:
    static constexpr int signals[] { SIGINT, SIGTERM, SIGHUP };
    static inline volatile std::sig_atomic_t requested = 0;
    struct sigaction previous[std::size (signals)] {};

    void timerCallback() override
    {
        if (requested == 0)
            return;
        stopTimer();
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

// JUCE's window offers to save and load the state through a file chooser, which falls back to
// JUCE's own browser where the system has no file dialog; that browser's folder listing writes
// past a string's block on names that are no UTF-8. The menu leaves those two out then.
class TorvaStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

private:
    void buttonClicked (juce::Button*) override
    {
        FileChoice::standaloneOptionsMenu().showMenuAsync (
            juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<TorvaStandaloneWindow> (this)] (int result)
            {
                if (safe != nullptr && result != 0)
                    safe->handleMenuResult (result);
            });
    }
};

class TorvaStandaloneApp : public juce::JUCEApplication
{
public:
    TorvaStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = gj::appDataFolder().getChildFile (getApplicationName()).getFullPathName();
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // JUCE's message manager exists by now and has put its own SIGINT handler in place.
        quitOnSignal = std::make_unique<QuitOnSignal>();
        mainWindow = std::make_unique<TorvaStandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // Every way out saves the state, not only the close button and the system's request.
        quitOnSignal = nullptr;
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<TorvaStandaloneWindow> mainWindow;
    std::unique_ptr<QuitOnSignal> quitOnSignal;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TorvaStandaloneApp(); }
