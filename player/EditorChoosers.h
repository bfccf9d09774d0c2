#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

// The editor's file choosers: "Open Instrument" (a double click on the
// instrument label; remembers its folder), "Load Instrument" (button 3) and
// "Locate instrument folder" (the no-instrument panel).
//
// Each is asynchronous (a plug-in runs no modal loop inside its host) and uses
// the framework's own browser, not a desktop helper program run from the
// host's process. At most one is open at a time: another launch meanwhile is
// refused. A chooser that ends after its owner was deleted does nothing.
// Message thread only.
class EditorChoosers
{
public:
    struct Target
    {
        std::function<void(int index, const juce::String& path)> loadInstrument;
        // A ";"-separated folder list to scan (the first instrument found loads).
        std::function<void(const juce::String& folders)> scanInstruments;
        std::function<juce::PropertySet*()> settings;
        std::function<juce::File()> moduleFolder;
        std::function<juce::File()> profileFolder;
    };

    static constexpr const char* loadInstrumentKey = "load instrument";

    explicit EditorChoosers(Target target);
    ~EditorChoosers();
    EditorChoosers(const EditorChoosers&) = delete;
    EditorChoosers& operator=(const EditorChoosers&) = delete;

    // Launch; false when a chooser is already open (nothing launched).
    bool openInstrument();
    bool loadInstrument();
    bool locateInstrumentFolder();
    bool isOpen() const { return chooser != nullptr; }

    // Where "Open Instrument" starts: the remembered folder, else the module's.
    juce::File openInstrumentStart() const;

    // What a confirmed chooser does with its result (an empty file: cancelled).
    void openInstrumentChosen(const juce::File& file);
    void loadInstrumentChosen(const juce::File& file);
    void folderChosen(const juce::File& folder);

private:
    bool launch(const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                void (EditorChoosers::*handler)(const juce::File&));

    Target target;
    std::unique_ptr<juce::FileChooser> chooser;
    // Gone with this object: a chooser's callback that outlives it does nothing.
    std::shared_ptr<EditorChoosers*> alive;
};
