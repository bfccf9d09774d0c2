#include "CZOLGUI.h"
#include "CZOL.h"
#include "CNoteButtonMessage.h"

CZOLGUI::CZOLGUI(CZOL& processor)
    : juce::AudioProcessorEditor(processor),
      plugin(&processor),
      listenerReference(this),
      selfReference(this)
{
    setSize(defaultWidth, defaultHeight);
    keyboardState.addListener(this);

    // Nothing found in the instrument folders: a panel that offers to choose
    // another folder.
    if (plugin->getLibrary().getFiles().isEmpty())
    {
        noInstrumentPanel = new juce::Component();
        noInstrumentPanel->setBounds(0, 0, getWidth(), getHeight());

        panelLabel = new juce::Label({}, "Cannot find any instruments.");
        panelLabel->setJustificationType(juce::Justification::centred);
        panelLabel->setBounds(0, 0, getWidth(), getHeight() - 60);
        noInstrumentPanel->addAndMakeVisible(panelLabel);

        panelButton = new juce::TextButton("Choose folder...");
        panelButton->onClick = [this] { chooseInstrumentFolder(); };
        noInstrumentPanel->addAndMakeVisible(panelButton);
        panelButton->centreWithSize(150, 30);

        addAndMakeVisible(noInstrumentPanel);
    }

    const bool loadingAtStart = plugin->isLoading();
    if (!loadingAtStart && plugin->getCurrentPath().isNotEmpty())
        rebuildPlayer();

    // The last load failed: ask for the instrument that loaded before it.
    bool reloadRequested = false;
    if (!plugin->hasLoadSucceeded())
    {
        const juce::String current = plugin->getCurrentPath();
        if (current.isNotEmpty())
        {
            plugin->loadInstrument(-1, current, {}, false);
            reloadRequested = true;
        }
    }

    shownForEcho.store(isVisible(), std::memory_order_relaxed);
    plugin->registerEditor(this);

    // A load that ended between the checks above and the registration told
    // no editor: finish it here (a second finish, when the load saw this
    // editor after all, only builds the player again).
    if ((loadingAtStart || reloadRequested) && !plugin->isLoading())
        loadFinished(plugin->hasLoadSucceeded());
}

CZOLGUI::~CZOLGUI()
{
    // Out of the other threads' reach before anything is torn down.
    plugin->unregisterEditor(this);
    stopTimer(meterTimer);
    stopTimer(overlayTimer);
    cancelPendingUpdate();
    keyboardState.removeListener(this);

    while (getNumChildComponents() > 0)
    {
        auto* child = getChildComponent(getNumChildComponents() - 1);
        removeChildComponent(child);
        child->deleteAllChildren();
        delete child;
    }
}

void CZOLGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFD3D3D3));
}

void CZOLGUI::visibilityChanged()
{
    shownForEcho.store(isVisible(), std::memory_order_relaxed);
}

//==== Keyboard ===============================================================

void CZOLGUI::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    const auto status = static_cast<uint8_t>(0x90 | ((channel - 1) & 0x0F));
    plugin->engine.queueMidiEvent(static_cast<uint8_t>(status & 0xF0), static_cast<uint8_t>(status & 0x0F),
                                  static_cast<uint8_t>(note & 0x7F),
                                  static_cast<uint8_t>(juce::jlimit(0, 127, static_cast<int>(velocity * 127.0f))), -1);
}

void CZOLGUI::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    const auto status = static_cast<uint8_t>(0x80 | ((channel - 1) & 0x0F));
    plugin->engine.queueMidiEvent(static_cast<uint8_t>(status & 0xF0), static_cast<uint8_t>(status & 0x0F),
                                  static_cast<uint8_t>(note & 0x7F), 0, -1);
}

//==== Refresh, messages, timers ==============================================

void CZOLGUI::handleAsyncUpdate()
{
    // Dropped while a load runs: the rebuild after it refreshes everything.
    if (plugin->isLoading())
        return;
}

void CZOLGUI::handleMessage(const juce::Message&)
{
}

void CZOLGUI::timerCallback(int timerId)
{
    if (timerId == meterTimer)
        updateMeters();
    else if (timerId == overlayTimer)
        stopTimer(overlayTimer);
}

void CZOLGUI::updateMeters()
{
    float peaks[CZOL::numPeaks];
    plugin->takePeaks(peaks);
}

//==== Loading ================================================================

void CZOLGUI::loadRequested(juce::int32 colour, int delayMs)
{
    setLoadingColour(juce::Colour(static_cast<juce::uint32>(colour)));
    showLoadingOverlay(delayMs);
}

void CZOLGUI::setLoadProgressAsync(float)
{
}

void CZOLGUI::loadFinished(bool succeeded)
{
    hideLoadingOverlay();
    if (succeeded)
        rebuildPlayer();
}

void CZOLGUI::rebuildPlayer()
{
    setResizable(false, false);
    startTimer(meterTimer, meterIntervalMs);
    if (noInstrumentPanel != nullptr)
        noInstrumentPanel->setVisible(false);
}

void CZOLGUI::setLoadingColour(juce::Colour)
{
}

void CZOLGUI::showLoadingOverlay(int delayMs)
{
    if (delayMs != 0)
    {
        stopTimer(overlayTimer);
        startTimer(overlayTimer, delayMs);
    }
}

void CZOLGUI::hideLoadingOverlay()
{
    stopTimer(overlayTimer);
}

void CZOLGUI::chooseInstrumentFolder()
{
    // Asynchronous: a plug-in must not run a modal loop inside its host.
    folderChooser = std::make_unique<juce::FileChooser>("Locate instrument folder",
                                                        juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    folderChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                               [safe = selfReference](const juce::FileChooser& chooser)
                               {
                                   if (safe == nullptr)
                                       return;
                                   const juce::File chosen = chooser.getResult();
                                   const juce::String path = chosen.getFullPathName();
                                   if (path.isNotEmpty() && chosen.exists())
                                       safe->plugin->scanInstruments(path);
                               });
}
