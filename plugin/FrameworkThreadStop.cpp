// The framework stops some threads of its own in the module (its timer
// thread when the last instance goes, the file browser's scanning thread)
// with a time limit, after which it kills the thread by force: on a machine
// busy enough that the thread is not scheduled within the limit, the host
// then crashes while the killed thread unwinds. The module is linked so that
// those stops come here (the linker's symbol wrapping, see CMakeLists.txt):
// every such thread is asked to end and waited for, however long the
// scheduler takes. Each of them ends promptly once asked (it checks the
// request between short waits), so the wait ends too; none is ever killed.
#include <juce_core/juce_core.h>

extern "C" bool __real__ZN4juce6Thread10stopThreadEi(juce::Thread* thread, int timeOutMilliseconds);

extern "C" bool __wrap__ZN4juce6Thread10stopThreadEi(juce::Thread* thread, int /*timeOutMilliseconds*/)
{
    // -1: wait until the thread has ended.
    return __real__ZN4juce6Thread10stopThreadEi(thread, -1);
}
