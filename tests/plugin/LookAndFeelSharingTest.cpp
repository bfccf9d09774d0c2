#include "CLookAndFeel.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include <thread>

namespace
{
class LookAndFeelSharing : public ProcessorFixture
{
protected:
    static CLookAndFeel* processDefault()
    {
        return dynamic_cast<CLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    }
};
}

// Every processor of the process shares one look, the process-wide default:
// destroying one instance leaves the others' editors in the program's look,
// and only the last one takes it away.
TEST_F(LookAndFeelSharing, OneLookStaysWhileAnyProcessorLives)
{
    EXPECT_EQ(processDefault(), nullptr);

    auto first = std::make_unique<CZOL>();
    CLookAndFeel* const look = processDefault();
    ASSERT_NE(look, nullptr);

    auto second = std::make_unique<CZOL>();
    EXPECT_EQ(processDefault(), look);

    // A component of the first instance's editor, drawn with the default.
    juce::Label editorLabel;
    EXPECT_EQ(&editorLabel.getLookAndFeel(), look);

    second.reset();
    EXPECT_EQ(processDefault(), look);
    EXPECT_EQ(&editorLabel.getLookAndFeel(), look);

    first.reset();
    EXPECT_EQ(processDefault(), nullptr);
}

// A host may construct the processor on a thread of its own: the default
// changes under the message manager's lock, taken while the message thread
// runs its loop.
TEST_F(LookAndFeelSharing, MadeTheDefaultFromAHostThread)
{
    std::unique_ptr<CZOL> processor;
    std::atomic<bool> made { false };
    std::thread host([&]
    {
        processor = std::make_unique<CZOL>();
        made = true;
    });
    EXPECT_TRUE(MessageLoop::runUntil([&] { return made.load(); }, 20000));
    host.join();
    EXPECT_NE(processDefault(), nullptr);
    processor.reset();
    EXPECT_EQ(processDefault(), nullptr);
}
