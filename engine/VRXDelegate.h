#pragma once
#include <cstddef>
#include <string>

// How the engine calls back into the plug-in that owns it. Every call is
// skipped when no delegate is set.
class VRXDelegate
{
public:
    // Size of the buffer handed to locateMissingSample, cleared by the engine.
    static constexpr size_t missingSamplePathSize = 512;

    virtual ~VRXDelegate() = default;

    // Called during a load for every zone; false cancels the load.
    virtual bool loadProgress(float fraction, const std::string& groupName, const std::string& sampleName) = 0;
    // Kept for the owner's use; the engine never calls it.
    virtual bool reservedQuery() { return true; }
    // A group joined or left the active list.
    virtual void activeGroupsChanged() = 0;
    // A sample could not be opened: write a replacement path (UTF-8,
    // NUL-terminated, at most missingSamplePathSize bytes including the NUL)
    // into result, or leave it empty.
    virtual void locateMissingSample(const std::string& path, char* result) = 0;
    // Called at the end of every settings re-application.
    virtual void settingsChanged() = 0;
    // Kept for the owner's use; the engine never calls it.
    virtual void reservedNotice() {}
};
