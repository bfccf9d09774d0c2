#pragma once

class RFader;

// Receives the value changes of an RFader. final is true for a complete
// change (a click on the track, a double click, a wheel step) and false for
// every step of a drag; the end of a drag sends nothing.
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    virtual void faderValueChanged(RFader* fader, bool final) = 0;
};
