/*
 * Mirrors one incoming short MIDI message onto the note buttons and knobs without sending anything
 * back.
 */
#include "NoteEcho.h"
#include "ControlBindings.h"

void NoteEcho::reflect(const juce::MidiMessage& message, const std::vector<std::unique_ptr<juce::Button>>& buttons,
                       const std::vector<std::unique_ptr<juce::Slider>>& knobs)
{
    // Only one- to three-byte messages are read; a missing data byte counts as 0.
    if (message.getRawDataSize() < 1 || message.getRawDataSize() > 3)
        return;
    const juce::uint8* bytes = message.getRawData();
    // The channel nibble is dropped, so every channel acts alike.
    const int kind = bytes[0] & 0xF0;
    const int data1 = message.getRawDataSize() > 1 ? bytes[1] : 0;
    const int data2 = message.getRawDataSize() > 2 ? bytes[2] : 0;

    if (kind == 0x80 || kind == 0x90)
    {
        // A note-on with velocity 0 counts as a release.
        const bool down = kind == 0x90 && data2 != 0;
        for (const auto& button : buttons)
        {
            if (button == nullptr || ControlBindings::rowIdOf(*button) != 10)
                continue;
            const juce::var note = button->getProperties()["10"];
            // The button's note must be stored as a number; a text property never matches.
            if (!(note.isInt() || note.isInt64() || note.isDouble()) || static_cast<int>(note) != data1)
                continue;
            button->setName(ControlBindings::reflectingName);
            button->setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName({});
        }
        return;
    }

    for (const auto& knob : knobs)
    {
        if (knob == nullptr)
            continue;
        const int id = ControlBindings::rowIdOf(*knob);
        if (id >= ControlBindings::firstControllerId && kind == 0xB0)
        {
            // Example: controller 7 at value 64 moves the knob with id firstControllerId + 7 to 64
            // / 127, about 0.504.
            if (id - ControlBindings::firstControllerId == data1)
                knob->setValue(data2 / 127.0, juce::dontSendNotification);
        }
        else if (kind == 0xE0 && id == 9)
        {
            // The wheel's 14 bits, data1 the low seven: the centre, data1 0 and data2 64, gives
            // 8192 / 16383, about 0.5.
            knob->setValue(static_cast<float>((data2 << 7) + data1) / 16383.0f, juce::dontSendNotification);
        }
    }
}
