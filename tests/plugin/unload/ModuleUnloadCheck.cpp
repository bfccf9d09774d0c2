// The plug-in's module loaded, used and unloaded as a host does, in a
// process with no framework of its own: a component and an edit controller
// made and initialised, playback prepared (the first instrument's load
// starts), blocks processed, everything released, the module's exit called
// and the module unloaded. Then no thread the module started may be left
// (one left would run code no longer mapped), and the module must be gone
// from the process's memory.
//
//   module_unload_check BUNDLE.vst3 [BLOCKS]
//
// Prints the thread counts; exits 0 when the module left no thread and was
// unmapped, 1 otherwise, 2 when it could not be used at all.
#include "ModuleClasses.h"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include "ThisProcess.h"
#include <dlfcn.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
template <typename Interface>
Interface* create(IPluginFactory& factory, const TUID classId, const TUID interfaceId)
{
    void* made = nullptr;
    if (factory.createInstance(reinterpret_cast<FIDString>(classId), reinterpret_cast<FIDString>(interfaceId), &made)
        != kResultOk)
        return nullptr;
    return static_cast<Interface*>(made);
}

// Buffers for every bus in one direction, of blocks of frames.
struct Buses
{
    Buses(Vst::IComponent& component, Vst::BusDirection direction, int32 frames)
    {
        const int32 count = component.getBusCount(Vst::kAudio, direction);
        for (int32 b = 0; b < count; ++b)
        {
            Vst::BusInfo info {};
            component.getBusInfo(Vst::kAudio, direction, b, info);
            component.activateBus(Vst::kAudio, direction, b, true);
            channels.emplace_back(static_cast<size_t>(info.channelCount), std::vector<float>(static_cast<size_t>(frames)));
        }
        pointers.resize(channels.size());
        for (size_t b = 0; b < channels.size(); ++b)
        {
            for (auto& channel : channels[b])
                pointers[b].push_back(channel.data());
            Vst::AudioBusBuffers buffers {};
            buffers.numChannels = static_cast<int32>(channels[b].size());
            buffers.channelBuffers32 = pointers[b].data();
            list.push_back(buffers);
        }
    }
    std::vector<std::vector<std::vector<float>>> channels;
    std::vector<std::vector<float*>> pointers;
    std::vector<Vst::AudioBusBuffers> list;
};

// Makes, uses and releases one component and its edit controller; false when
// the module offers neither.
bool useOnce(IPluginFactory& factory, int blocks, int& threadsInUse)
{
    TUID componentId {};
    TUID controllerId {};
    bool haveComponent = false;
    bool haveController = false;
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory.getClassInfo(i, &info) != kResultOk)
            continue;
        if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy(componentId, info.cid, sizeof(TUID));
            haveComponent = true;
        }
        else if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
        {
            std::memcpy(controllerId, info.cid, sizeof(TUID));
            haveController = true;
        }
    }
    if (!haveComponent || !haveController)
        return false;

    auto* component = create<Vst::IComponent>(factory, componentId, Vst::IComponent_iid);
    auto* controller = create<Vst::IEditController>(factory, controllerId, Vst::IEditController_iid);
    if (component == nullptr || controller == nullptr)
        return false;
    component->initialize(nullptr);
    controller->initialize(nullptr);

    Vst::IAudioProcessor* processor = nullptr;
    component->queryInterface(Vst::IAudioProcessor_iid, reinterpret_cast<void**>(&processor));
    if (processor != nullptr)
    {
        constexpr int32 frames = 256;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, frames, 48000.0 };
        processor->setupProcessing(setup);
        Buses inputs(*component, Vst::kInput, frames);
        Buses outputs(*component, Vst::kOutput, frames);
        component->setActive(true);
        processor->setProcessing(true);
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = static_cast<int32>(inputs.list.size());
        data.inputs = inputs.list.empty() ? nullptr : inputs.list.data();
        data.numOutputs = static_cast<int32>(outputs.list.size());
        data.outputs = outputs.list.empty() ? nullptr : outputs.list.data();
        // Blocks paced roughly in real time, so the first instrument's load
        // runs meanwhile.
        for (int b = 0; b < blocks; ++b)
        {
            processor->process(data);
            std::this_thread::sleep_for(std::chrono::microseconds(5333));
        }
        threadsInUse = ThisProcess::threadCount();
        processor->setProcessing(false);
        component->setActive(false);
        processor->release();
    }
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: module_unload_check BUNDLE.vst3 [BLOCKS]\n");
        return 2;
    }
    const std::string file = ModuleClasses::moduleFile(argv[1]);
    const int blocks = argc > 2 ? std::atoi(argv[2]) : 200;
    const int before = ThisProcess::threadCount();

    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", file.c_str(), dlerror());
        return 2;
    }
    using EntryFunction = bool (*)(void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<ExitFunction>(dlsym(handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(handle))
    {
        std::fprintf(stderr, "the module's entry points are missing or failed\n");
        return 2;
    }
    int inUse = 0;
    bool used = false;
    if (IPluginFactory* factory = getFactory())
    {
        used = useOnce(*factory, blocks, inUse);
        factory->release();
    }
    exit();
    dlclose(handle);
    if (!used)
    {
        std::fprintf(stderr, "the module made no component and controller\n");
        return 2;
    }

    const int after = ThisProcess::threadCount();
    const bool mapped = ThisProcess::maps(file);
    std::printf("threads before loading: %d, in use: %d, after unloading: %d; the module is %s\n", before, inUse,
                after, mapped ? "still mapped" : "unmapped");
    return after == before && !mapped ? 0 : 1;
}
