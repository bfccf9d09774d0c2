#include "CZOLGUI.h"
#include "CZOL.h"
#include "CNoteButtonMessage.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "control/EngineControl.h"
#include "ModulePath.h"
#include "NoteEcho.h"
#include "SkinText.h"
#include "UserFolders.h"
#include "Utf8Text.h"
#include <cmath>

namespace
{
// A name shown one byte per character (ISO 8859-1).
juce::String latin1Text(const std::string& text)
{
    return SkinText::fromBytes(text.data(), text.size());
}

// An on-screen key as an engine event: the status kind, the channel (1..16)
// as its nibble, the note and velocity as data bytes, due now.
void queueKey(MInstrument& engine, int kind, int channel, int note, int velocity)
{
    engine.queueMidiEvent(static_cast<uint8_t>(kind), static_cast<uint8_t>((channel - 1) & 0x0F),
                          static_cast<uint8_t>(note & 0x7F), static_cast<uint8_t>(velocity), -1);
}

// A name decoded as UTF-8; bytes that are not UTF-8 are repaired first.
juce::String utf8Text(const std::string& text)
{
    const std::string repaired = Utf8Text::repaired(text.data(), text.size());
    return juce::String::fromUTF8(repaired.data(), static_cast<int>(repaired.size()));
}
}

CZOLGUI::CZOLGUI(CZOL& processor)
    : juce::AudioProcessorEditor(processor),
      plugin(&processor),
      listenerReference(this),
      selfReference(this)
{
    // An editor needs the first instrument: its load starts now if it waits.
    plugin->loadFirstInstrumentNow();
    setSize(defaultWidth, defaultHeight);
    makeBindingsMenusAndChoosers();

    // The player listens to nothing until it is built from a skin.
    player = new CPlayerGUI(&plugin->engine, this);
    addAndMakeVisible(player);

    // Nothing found in the instrument folders: a panel that offers to choose
    // another folder, over the hidden player.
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
        player->setVisible(false);
    }

    loadingOverlay = std::make_unique<CLoadingComponent>();
    const bool loadingAtStart = plugin->isLoading();
    if (loadingAtStart)
        loadingOverlay->showOver(*this);
    else if (plugin->getCurrentPath().isNotEmpty())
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

    awaitingLoad = loadingAtStart || reloadRequested;
    shownForEcho.store(isVisible(), std::memory_order_relaxed);
    registerWithProcessor();
}

void CZOLGUI::makeBindingsMenusAndChoosers()
{
    ControlBindings::Actions actions;
    actions.showInstrumentMenu = [this] { showInstrumentMenu(); };
    actions.showGroupMenu = [this] { showGroupMenu(); };
    actions.chooseInstrumentFile = [this] { choosers->loadInstrument(); };
    actions.numInstruments = [this] { return plugin->getLibrary().getNumPrograms(); };
    actions.currentInstrumentIndex = [this] { return plugin->getCurrentIndex(); };
    actions.loadInstrumentAt = [this](int index) { plugin->loadInstrument(index, {}, {}, false); };
    actions.website = [this] { return player != nullptr ? player->getWebsite() : juce::String(); };
    actions.showOnKeyboard = [this](const juce::MidiMessage& message) {
        if (player == nullptr || player->getKeyboards().empty())
            return;
        const juce::ScopedValueSetter<bool> fed(keyboardFedByEditor, true);
        player->keyboardState.processNextMidiEvent(message);
    };
    actions.postNoteMessage = [this](const juce::MidiMessage& message) { postNoteMessage(message); };
    bindings = std::make_unique<ControlBindings>(plugin->engine, actions);

    EditorMenus::Target menuTarget;
    menuTarget.instrumentPaths = [this] {
        juce::StringArray paths;
        for (const auto& file : plugin->getLibrary().getFiles())
            paths.add(file.getFullPathName());
        return paths;
    };
    menuTarget.displayName = [this](const juce::String& path) { return plugin->getLibrary().getDisplayName(path); };
    menuTarget.currentPath = [this] { return plugin->getCurrentPath(); };
    menuTarget.loadInstrumentAt = [this](int index) { plugin->loadInstrument(index, {}, {}, false); };
    menuTarget.groups = [this](std::vector<std::string>& names, int& current) {
        return bindings->readGroups(names, current);
    };
    menuTarget.selectOnlyGroup = [this](int index) { selectOnlyGroup(index); };
    menuTarget.openInstrumentChooser = [this] { choosers->openInstrument(); };
    menus = std::make_unique<EditorMenus>(menuTarget);

    EditorChoosers::Target chooserTarget;
    chooserTarget.loadInstrument = [this](int index, const juce::String& path) {
        plugin->loadInstrument(index, path, {}, false);
    };
    chooserTarget.scanInstruments = [this](const juce::String& folders) { plugin->scanInstruments(folders); };
    chooserTarget.settings = [this]() -> juce::PropertySet* { return plugin->getSettings(); };
    chooserTarget.moduleFolder = [] {
        return juce::File(juce::String::fromUTF8(ModulePath::ofThisModule().c_str())).getParentDirectory();
    };
    chooserTarget.profileFolder = [] {
        const std::string home = UserFolders::home();
        return home.empty() ? juce::File() : juce::File(juce::String::fromUTF8(home.c_str()));
    };
    choosers = std::make_unique<EditorChoosers>(chooserTarget);
}

void CZOLGUI::registerWithProcessor()
{
    plugin->registerEditor(this);
    // A load that ended between the constructor's checks and this moment
    // told no editor: finish it here (a second finish, when the load saw this
    // editor after all, only builds the player again).
    if (awaitingLoad && !plugin->isLoading())
        loadFinished(plugin->hasLoadSucceeded());
}

CZOLGUI::~CZOLGUI()
{
    // Out of the other threads' reach before anything is torn down.
    plugin->unregisterEditor(this);
    stopTimer(meterTimer);
    stopTimer(overlayTimer);
    cancelPendingUpdate();
    // A note button held while the editor closes still ends its note; menus
    // and choosers still open find nothing when they close.
    if (player != nullptr)
        bindings->releaseHeldNoteButtons(player->getButtons());
    menus.reset();
    choosers.reset();

    loadingOverlay.reset();
    while (getNumChildComponents() > 0)
    {
        auto* child = getChildComponent(getNumChildComponents() - 1);
        removeChildComponent(child);
        if (child != player)
            child->deleteAllChildren();
        delete child;
    }
    player = nullptr;
}

void CZOLGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFD3D3D3));
}

void CZOLGUI::visibilityChanged()
{
    shownForEcho.store(isVisible(), std::memory_order_relaxed);
}

void CZOLGUI::parentSizeChanged()
{
    // A host that follows a new size later: the window now has it.
    repaint();
}

//==== Keyboard ===============================================================

void CZOLGUI::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // Echoed host notes only light the keys: the engine has them already; so
    // do a note button's notes, which the button queued.
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || keyboardFedByEditor)
        return;
    queueKey(plugin->engine, 0x90, channel, note, juce::jlimit(0, 127, static_cast<int>(velocity * 127.0f)));
}

void CZOLGUI::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || keyboardFedByEditor)
        return;
    queueKey(plugin->engine, 0x80, channel, note, 0);
}

//==== Refresh, messages, timers ==============================================

void CZOLGUI::showOnKeyboard(const juce::MidiMessage& message)
{
    if (player == nullptr)
        return;
    const juce::ScopedValueSetter<bool> fed(keyboardFedByEditor, true);
    player->keyboardState.processNextMidiEvent(message);
}

void CZOLGUI::handleAsyncUpdate()
{
    // Dropped while a load runs: the rebuild after it refreshes everything.
    if (plugin->isLoading() || player == nullptr)
        return;
    refreshAllControls();
}

void CZOLGUI::refreshAllControls()
{
    if (player == nullptr)
        return;
    // Each part reads the engine's newest snapshot when it can be had at
    // once; a part that could not is read again shortly (a load in progress
    // is followed by a rebuild instead).
    bool complete = bindings->refreshKnobsAndFaders(player->getKnobs(), player->getFaders());
    complete = bindings->refreshComboBoxes(player->getComboBoxes()) && complete;
    complete = bindings->refreshButtons(player->getButtons()) && complete;
    complete = refreshInstrumentLabels() && complete;
    complete = refreshGroupLabels() && complete;
    if (!complete && !plugin->isLoading() && !plugin->isEngineLoading())
        plugin->refreshAgainLater();
}

void CZOLGUI::handleMessage(const juce::Message& message)
{
    // Echoed host events and note-button notes; the keyboard is lit by the
    // processor (host events) or the button (its own) directly.
    if (player == nullptr)
        return;
    if (const auto* note = dynamic_cast<const CNoteButtonMessage*>(&message))
        NoteEcho::reflect(note->midi, player->getButtons(), player->getKnobs());
}

void CZOLGUI::postNoteMessage(const juce::MidiMessage& message)
{
    postMessage(new CNoteButtonMessage(message));
}

//==== Controls, menus and choosers ===========================================

void CZOLGUI::sliderValueChanged(juce::Slider* slider)
{
    bindings->sliderValueChanged(*slider);
}

void CZOLGUI::buttonClicked(juce::Button* button)
{
    bindings->buttonClicked(*button);
}

void CZOLGUI::buttonStateChanged(juce::Button* button)
{
    bindings->buttonStateChanged(*button);
}

void CZOLGUI::comboBoxChanged(juce::ComboBox* comboBox)
{
    bindings->comboBoxChanged(*comboBox);
}

void CZOLGUI::faderValueChanged(RFader* fader, bool)
{
    bindings->faderValueChanged(*fader);
}

void CZOLGUI::mouseDown(const juce::MouseEvent& e)
{
    menus->mouseDown(e);
}

void CZOLGUI::mouseDoubleClick(const juce::MouseEvent& e)
{
    menus->mouseDoubleClick(e);
}

void CZOLGUI::showInstrumentMenu()
{
    menus->showInstrumentMenu();
}

void CZOLGUI::showGroupMenu()
{
    menus->showGroupMenu();
}

void CZOLGUI::selectOnlyGroup(int index)
{
    bindings->selectOnlyGroup(index);
}

void CZOLGUI::timerCallback(int timerId)
{
    if (timerId == meterTimer)
        updateMeters();
    else if (timerId == overlayTimer)
    {
        // The framework's timers may fire early (by as much as its timer
        // thread last slept), so the delay is measured here: a load shorter
        // than the delay never shows the overlay.
        const double leftMs = overlayDueMs - juce::Time::getMillisecondCounterHiRes();
        if (leftMs > 0.0)
        {
            startTimer(overlayTimer, juce::jmax(1, static_cast<int>(std::ceil(leftMs))));
            return;
        }
        if (plugin->isLoading())
            loadingOverlay->showOver(*this);
        stopTimer(overlayTimer);
    }
}

void CZOLGUI::updateMeters()
{
    // All 34 peaks are taken and cleared in one step each, whether or not a
    // meter shows them, so every tick shows the peaks since the last one.
    float peaks[CZOL::numPeaks];
    plugin->takePeaks(peaks);
    if (player == nullptr)
        return;
    for (const auto& meter : player->getMeters())
    {
        const int id = ControlBindings::rowIdOf(*meter);
        meter->setLevel(id >= 1 && id <= CZOL::numPeaks ? peaks[id - 1] : 0.0f);
    }
}

bool CZOLGUI::refreshInstrumentLabels()
{
    if (player == nullptr)
        return true;
    juce::String name;
    if (!plugin->engine.getControl().tryRead([&name](const EngineSnapshot&, const MInstrument& structure)
                                             { name = latin1Text(structure.getName()); }))
        return false;
    for (const auto& label : player->getLabels())
        if (ControlBindings::rowIdOf(*label) == 1)
            label->setText(name, juce::dontSendNotification);
    return true;
}

bool CZOLGUI::refreshGroupLabels()
{
    if (player == nullptr)
        return true;
    bool needsCurrent = false, needsActive = false;
    for (const auto& label : player->getLabels())
    {
        needsCurrent = needsCurrent || ControlBindings::rowIdOf(*label) == 2;
        needsActive = needsActive || ControlBindings::rowIdOf(*label) == 3;
    }
    if (!needsCurrent && !needsActive)
        return true;

    bool hasCurrent = false;
    bool selectFirst = false;
    uint64_t generation = 0;
    juce::String current, active;
    const bool read = plugin->engine.getControl().tryRead(
        [&](const EngineSnapshot& snapshot, const MInstrument& structure)
        {
            int index = snapshot.currentGroup;
            // A label of the current group makes the first group current when
            // there is none.
            if (needsCurrent && index < 0 && structure.getNumGroups() > 0)
            {
                index = 0;
                selectFirst = true;
                generation = snapshot.groupListGeneration;
            }
            if (auto* group = structure.getGroup(index))
            {
                hasCurrent = true;
                current = latin1Text(group->getName());
            }
            // In group order, not in order of activation.
            for (int i = 0; i < structure.getNumGroups(); ++i)
                if (auto* group = structure.getGroup(i); group != nullptr && snapshot.isGroupActive(i))
                    active << utf8Text(group->getName()) << " ";
        });
    if (!read)
        return false;
    if (selectFirst)
        plugin->engine.getControl().postSelectGroup(0, generation);
    for (const auto& label : player->getLabels())
    {
        const int id = ControlBindings::rowIdOf(*label);
        if (id == 2 && hasCurrent)
            label->setText(current, juce::dontSendNotification);
        else if (id == 3)
            label->setText(active, juce::dontSendNotification);
    }
    return true;
}

//==== Loading ================================================================

void CZOLGUI::loadRequested(juce::int32 colour, int delayMs)
{
    loadingOverlay->resetProgress();
    setLoadingColour(juce::Colour(static_cast<juce::uint32>(colour)));
    showLoadingOverlay(delayMs);
}

void CZOLGUI::setLoadProgressAsync(float fraction)
{
    // The pointer was made on the message thread; copying it here only
    // shares its weak reference.
    juce::MessageManager::callAsync([safe = selfReference, fraction]
                                    {
                                        if (auto* editor = safe.getComponent())
                                            editor->loadingOverlay->setProgress(fraction);
                                    });
}

void CZOLGUI::loadFinished(bool succeeded)
{
    awaitingLoad = false;
    hideLoadingOverlay();
    if (succeeded)
        rebuildPlayer();
}

void CZOLGUI::rebuildPlayer()
{
    if (player == nullptr)
        return;
    // A note button held now loses its button: its note ends here.
    bindings->releaseHeldNoteButtons(player->getButtons());
    // The audio thread lights keys through the player's keyboard state, whose
    // listeners are the keyboards being replaced: it keeps away meanwhile
    // (the engine still plays its notes; only their keys stay dark).
    const bool registered = plugin->getRegisteredEditor() == static_cast<CEditorLink*>(this);
    if (registered)
        plugin->unregisterEditor(this);
    // A skin the player refuses leaves it at its previous size: a player
    // never built before has the editor's, not none (the editor would shrink
    // to a dot around the alert).
    if (player->getWidth() <= 0 || player->getHeight() <= 0)
        player->setSize(getWidth(), getHeight());
    player->buildFromSkin();
    if (registered)
        plugin->registerEditor(this);
    // A skin's size is outside input: the editor stays within sane bounds.
    // Repainted whole once the size has changed: the repaints that the
    // resize itself asks for are cut to the window's old size (a host resizes
    // the plug-in's window only after the editor has taken its new size), so
    // a part that the old size did not cover would stay unpainted.
    const auto previousSize = getLocalBounds();
    setBounds(0, 0, juce::jlimit(1, maxSide, player->getWidth()), juce::jlimit(1, maxSide, player->getHeight()));
    if (getLocalBounds() != previousSize)
        repaint();
    refreshAllControls();
    setResizable(false, false);
    startTimer(meterTimer, meterIntervalMs);
    player->setVisible(true);
    if (noInstrumentPanel != nullptr)
        noInstrumentPanel->setVisible(false);
}

void CZOLGUI::setLoadingColour(juce::Colour colour)
{
    loadingOverlay->setBaseColour(colour);
    loadingOverlay->repaint();
}

void CZOLGUI::showLoadingOverlay(int delayMs)
{
    if (delayMs != 0)
    {
        overlayDueMs = juce::Time::getMillisecondCounterHiRes() + delayMs;
        stopTimer(overlayTimer);
        startTimer(overlayTimer, delayMs);
    }
    else if (plugin->isLoading())
        loadingOverlay->showOver(*this);
}

void CZOLGUI::hideLoadingOverlay()
{
    loadingOverlay->hide();
    stopTimer(overlayTimer);
}

void CZOLGUI::chooseInstrumentFolder()
{
    choosers->locateInstrumentFolder();
}
