/*
 * Checks that a polyphonic node asked for a note by number looks its frequency up in one table
 * shared by the whole class and hands note, velocity, frequency and channel to the frequency form
 * of play. The base class's form is observed through the log, an override through the notes that
 * RecordingInstrument stores. Because the table is class-wide, the fixture keeps the one it found
 * and puts it back after each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"
#include "tests/tonewright/tables/PolyphonicNodeTestSupport.hpp"

using kxtest::RecordingInstrument;

namespace {

class PolyphonicNode : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        original_ = TWPolyphonicNode::tuningTable();
    }
    void TearDown() override {
        // Without this, a table installed by one test would stay in force for the tests run after
        // it in the same process.
        TWPolyphonicNode::setTuningTable(original_);
        ManagerTest::TearDown();
    }
    std::shared_ptr<TWTuningTable> original_;
};

} // namespace

TEST_F(PolyphonicNode, BaseClassOnlyLogs) {
    const auto node = TWPolyphonicNode::make();
    node->play(60, 100, 261.6, 0);
    node->stop(60);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("TWPolyphonicNode.cpp:play(noteNumber:velocity:frequency:channel:):"), std::string::npos);
    EXPECT_NE(messages[0].find(":Playing note: 60, velocity: 100, frequency: 261.6, channel: 0, override in subclass ("),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[1].find("TWPolyphonicNode.cpp:stop(noteNumber:):"), std::string::npos);
    EXPECT_NE(messages[1].find(":Stopping note 60, override in subclass ("), std::string::npos) << messages[1];

    // By number, the frequency comes from the class-wide table.
    capture.clear();
    // The last argument, 0.5 here, is expected to leave the frequency at the table's own value.
    node->playWithAdjustment(69, 90, 3, 0.5);
    EXPECT_EQ(logCount("Playing note: 69, velocity: 90, frequency: " +
                       platform::numberText(TWPolyphonicNode::tuningTable()->frequency(69)) + ", channel: 3"),
              1u);
}

TEST_F(PolyphonicNode, PlayByNumberReachesTheFrequencyFormWithTheTablesFrequency) {
    const auto a = RecordingInstrument::make();
    const auto b = RecordingInstrument::make();
    a->playWithAdjustment(60, 100, 1, 42.0);
    ASSERT_EQ(a->played.size(), 1u);
    EXPECT_EQ(a->played[0].note, 60);
    EXPECT_EQ(a->played[0].velocity, 100);
    EXPECT_EQ(a->played[0].channel, 1);
    EXPECT_EQ(a->played[0].frequency, 261.6255653006);

    // A new class-wide table reaches every node's next note.
    auto table = std::make_shared<TWTuningTable>();
    // The 2 folds to 1 and the 3 to 1.5, giving two degrees per octave, so note 61, one above
    // middle C, sounds 1.5 times middle C.
    table->tuningTable({2, 3});
    TWPolyphonicNode::setTuningTable(table);
    a->playWithAdjustment(61, 100, 0, 0);
    b->playWithAdjustment(61, 100, 0, -7);
    EXPECT_DOUBLE_EQ(a->played.back().frequency, 1.5 * 261.6255653006);
    EXPECT_DOUBLE_EQ(b->played.back().frequency, 1.5 * 261.6255653006);
    // The table is read at the moment of the call.
    table->setMiddleCFrequency(100);
    // The node was handed no new table: the change shows through the shared pointer, 1.5 × 100 =
    // 150.
    a->playWithAdjustment(61, 100, 0, 0);
    EXPECT_DOUBLE_EQ(a->played.back().frequency, 150);

    // A null table is not taken.
    TWPolyphonicNode::setTuningTable(nullptr);
    EXPECT_EQ(TWPolyphonicNode::tuningTable(), table);
}

TEST_F(PolyphonicNode, NoteNumbersPastTheTableAreRefused) {
    const auto node = RecordingInstrument::make();
    // A std::uint8_t reaches 255 while the table ends at note 127, so these values fit the
    // parameter but have no entry.
    for (int note : {128, 200, 255}) node->playWithAdjustment(static_cast<std::uint8_t>(note), 100, 0, 0);
    EXPECT_TRUE(node->played.empty());
    EXPECT_EQ(logCount("Note number outside the tuning table: 200"), 1u);
    EXPECT_EQ(logCount("Note number outside the tuning table"), 3u);
}

TEST_F(PolyphonicNode, ConstructionAndDestruction) {
    const auto plain = TWPolyphonicNode::make();
    EXPECT_FALSE(plain->midiInstrument());
    EXPECT_TRUE(plain->avAudioNode());

    auto source = kxtest::constantSource(0);
    auto attached = TWPolyphonicNode::make(source, true);
    EXPECT_FALSE(attached->midiInstrument());
    EXPECT_TRUE(isAttached(source));
    // The last owner letting go detaches the node; a plain node would stay.
    attached.reset();
    EXPECT_FALSE(isAttached(source));

    // The node made in the inner block is released at its closing brace, so the check after it
    // sees what that release did to the source.
    auto kept = kxtest::constantSource(0);
    { const auto node = TWNode::make(kept, true); }
    EXPECT_TRUE(isAttached(kept));
}
