#pragma once

// A client of the process-wide streaming thread: every pass of the thread asks
// each registered client to serve its voices' pending block refills.
class VRXThreadClient
{
public:
    virtual void processStreamRequests() = 0;
    virtual ~VRXThreadClient() = default;
};
