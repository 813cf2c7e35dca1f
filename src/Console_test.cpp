/*
 * Checks the cached standard input handle and the two readers of the input buffer against a fake
 * platform that serves scripted records and logs the calls made to it. A test scripts the handle
 * answers or the waiting records, calls the code, and then compares the results with the number of
 * platform calls and with what is still waiting. The call counts matter as much as the results,
 * because a record read too many or left behind does not show in a returned bool. The handle is
 * cached between calls, so each test relies on starting with nothing cached.
 */
#include "Console.h"

#include <string>
#include <vector>

#include "FakePlatform.h"
#include "Keys.h"

namespace {

using Fake::CallKind;
using Keys::CharacterKey;
using Keys::DescribeAll;
using Keys::EnterKey;
using Keys::ShiftKey;
using Keys::VK_CONTROL;
using namespace Platform::VirtualKeys;
using Platform::INPUT_RECORD;
using Platform::STD_INPUT_HANDLE;

// --- the standard input handle ---

class StdInputHandleTest : public FakePlatformTest {};

// The second use is answered from the cache, so two uses cost one query.
TEST_F(StdInputHandleTest, FetchesOnceAndReusesTheHandle) {
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 1);
}

// Zero is also the mark for "nothing cached", so a 0 answer cannot stick. The first three uses
// each ask; the fourth finds the handle that the third one stored.
TEST_F(StdInputHandleTest, AsksAgainWhileTheAnswerIsZero) {
    Fake::SetStdHandleAnswers(STD_INPUT_HANDLE, {0, 0, Fake::ConsoleInput});
    EXPECT_EQ(StdInputHandle(), 0);
    EXPECT_EQ(StdInputHandle(), 0);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 3);
}

// INVALID_HANDLE_VALUE is not 0 and is therefore cached like any handle. The good handle scripted
// second would surface at the second use if the code asked again.
TEST_F(StdInputHandleTest, KeepsTheInvalidHandle) {
    Fake::SetStdHandleAnswers(STD_INPUT_HANDLE, {Platform::INVALID_HANDLE_VALUE, Fake::ConsoleInput});
    EXPECT_EQ(StdInputHandle(), Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(StdInputHandle(), Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 1);
}

// --- console input ---

class ConsoleInputTest : public FakePlatformTest {};

// The discard and the poll each ask for the count once, get 0 and skip their loop. On a real
// console a read with nothing waiting would block.
TEST_F(ConsoleInputTest, WithNothingWaitingNothingIsRead) {
    DiscardPendingInput();
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(Fake::CountOf(CallKind::GetNumberOfConsoleInputEvents), 2);
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), 0);
}

TEST_F(ConsoleInputTest, TheDiscardDropsAPressAndReleaseAlreadyWaiting) {
    Fake::QueueInput(CharacterKey(true));
    Fake::QueueInput(CharacterKey(false));
    DiscardPendingInput();
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), 2);
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), 2);
}

// The Enter that started the program: pressed before the discard, released
// after it. The release is read and dropped; only a new press counts.
TEST_F(ConsoleInputTest, AReleaseAfterTheDiscardIsDroppedAndANewPressCounts) {
    Fake::QueueInput(EnterKey(true));
    DiscardPendingInput();
    Fake::QueueInput(EnterKey(false));
    EXPECT_FALSE(KeyPressed());
    EXPECT_TRUE(Fake::WaitingInput().empty());
    Fake::QueueInput(EnterKey(true));
    EXPECT_TRUE(KeyPressed());
}

// Shift's press carries no character and is dropped; the press of A ends the poll at the second
// read. The poll returns at once without draining the rest, so both releases stay queued.
TEST_F(ConsoleInputTest, TheFirstRecordWithACharacterEndsThePoll) {
    Fake::QueueInput(ShiftKey(true));
    Fake::QueueInput(Fake::KeyRecord(true, 'A', 'A', Platform::SHIFT_PRESSED));
    Fake::QueueInput(Fake::KeyRecord(false, 'A', 'A', Platform::SHIFT_PRESSED));
    Fake::QueueInput(ShiftKey(false));
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), 2);
    EXPECT_EQ(DescribeAll(Fake::WaitingInput()),
              DescribeAll({Fake::KeyRecord(false, 'A', 'A', Platform::SHIFT_PRESSED), ShiftKey(false)}));
}

// Alt+0128: the keypad's records carry nothing, Alt's release the character.
TEST_F(ConsoleInputTest, AnAltReleaseWithACharacterEndsThePoll) {
    Fake::QueueInput(Fake::KeyRecord(true, VK_MENU, 0, Platform::LEFT_ALT_PRESSED));
    for (std::uint16_t numpadKey : {VK_NUMPAD0, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD8}) {
        Fake::QueueInput(Fake::KeyRecord(true, numpadKey, 0, Platform::LEFT_ALT_PRESSED));
        Fake::QueueInput(Fake::KeyRecord(false, numpadKey, 0, Platform::LEFT_ALT_PRESSED));
    }
    // Nine records are dropped here. Alt's press gets through the VK_MENU condition but has no
    // character, and neither have the eight keypad records.
    EXPECT_FALSE(KeyPressed());
    // This release passes only because it is VK_MENU. The character is compared with 0, not tested
    // for being positive, so a code above 127 counts too.
    Fake::QueueInput(Fake::KeyRecord(false, VK_MENU, '\x80'));
    EXPECT_TRUE(KeyPressed());
}

// The count is taken once, before the first read. It is 1, for Shift; the character key arrives
// after it and so is seen only by the second poll.
TEST_F(ConsoleInputTest, ARecordArrivingDuringAPollIsLeftForTheNext) {
    Fake::QueueInput(ShiftKey(true));
    Fake::ScheduleInputBeforeRead(1, CharacterKey(true));
    EXPECT_FALSE(KeyPressed());
    EXPECT_TRUE(KeyPressed());
}

// The discard works from its first count as well: one read takes 'x', and 'y' survives. Reading
// until the buffer is empty would swallow it.
TEST_F(ConsoleInputTest, ARecordArrivingDuringTheDiscardIsKept) {
    Fake::QueueInput(CharacterKey(true, 'x'));
    Fake::ScheduleInputBeforeRead(1, CharacterKey(true, 'y'));
    DiscardPendingInput();
    EXPECT_EQ(DescribeAll(Fake::WaitingInput()), DescribeAll({CharacterKey(true, 'y')}));
    EXPECT_TRUE(KeyPressed());
}

// The count asked for with the invalid handle stays 0, so the loop never runs and the queued key
// remains. Later polls reuse the cached handle and do no better.
TEST_F(ConsoleInputTest, AnInvalidHandleIsKeptAndNothingIsEverRead) {
    Fake::SetStdHandleAnswers(Platform::STD_INPUT_HANDLE, {Platform::INVALID_HANDLE_VALUE, Fake::ConsoleInput});
    Fake::QueueInput(CharacterKey(true));
    DiscardPendingInput();
    EXPECT_FALSE(KeyPressed());
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(Fake::WaitingInput().size(), 1u);
}

struct DroppedCase {
    // Becomes part of the generated test's name, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    std::vector<INPUT_RECORD> records;
};

// GoogleTest finds this overload by argument type and prints the name; otherwise a failure would
// show the struct's raw bytes.
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

class DroppedRecordsTest : public FakePlatformTest, public ::testing::WithParamInterface<DroppedCase> {};

// A false result alone would also come from a poll that read nothing. The read count and the empty
// buffer prove that the poll went through the whole queue.
TEST_P(DroppedRecordsTest, AreReadAndDroppedByThePoll) {
    for (const INPUT_RECORD& record : GetParam().records) Fake::QueueInput(record);
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), static_cast<int>(GetParam().records.size()));
    EXPECT_TRUE(Fake::WaitingInput().empty());
}

// The records that are not key records have a non-zero byte where a key
// record keeps its character.
INSTANTIATE_TEST_SUITE_P(
    Records, DroppedRecordsTest,
    ::testing::Values(DroppedCase{"Shift", {ShiftKey(true), ShiftKey(false)}},
                      DroppedCase{"Ctrl",
                                  {Fake::KeyRecord(true, VK_CONTROL, 0), Fake::KeyRecord(false, VK_CONTROL, 0)}},
                      DroppedCase{"Alt", {Fake::KeyRecord(true, VK_MENU, 0, Platform::LEFT_ALT_PRESSED)}},
                      DroppedCase{"AltReleasedWithoutACharacter",
                                  {Fake::KeyRecord(true, VK_MENU, 0, Platform::LEFT_ALT_PRESSED),
                                   Fake::KeyRecord(false, VK_MENU, 0)}},
                      DroppedCase{"Arrow",
                                  {Fake::KeyRecord(true, VK_LEFT, 0, Platform::ENHANCED_KEY),
                                   Fake::KeyRecord(false, VK_LEFT, 0, Platform::ENHANCED_KEY)}},
                      DroppedCase{"F1", {Fake::KeyRecord(true, VK_F1, 0)}},
                      DroppedCase{"ReleasesWithACharacter",
                                  {CharacterKey(false), Fake::KeyRecord(false, 'A', 'A', Platform::SHIFT_PRESSED)}},
                      DroppedCase{"Mouse", {Fake::EventRecord(Platform::MOUSE_EVENT)}},
                      DroppedCase{"Focus", {Fake::EventRecord(Platform::FOCUS_EVENT)}},
                      DroppedCase{"Menu", {Fake::EventRecord(Platform::MENU_EVENT)}},
                      DroppedCase{"WindowSize", {Fake::EventRecord(Platform::WINDOW_BUFFER_SIZE_EVENT)}},
                      DroppedCase{"AllKinds",
                                  {Fake::EventRecord(Platform::MOUSE_EVENT), ShiftKey(true),
                                   Fake::EventRecord(Platform::FOCUS_EVENT), ShiftKey(false)}}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
