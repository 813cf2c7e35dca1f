#include "Console.h"

#include "FakePlatform.h"

namespace {

using Platform::STD_INPUT_HANDLE;

class StdInputHandleTest : public FakePlatformTest {};

TEST_F(StdInputHandleTest, FetchesOnceAndReusesTheHandle) {
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 1);
}

TEST_F(StdInputHandleTest, AsksAgainWhileTheAnswerIsZero) {
    Fake::SetStdHandleAnswers(STD_INPUT_HANDLE, {0, 0, Fake::ConsoleInput});
    EXPECT_EQ(StdInputHandle(), 0);
    EXPECT_EQ(StdInputHandle(), 0);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(StdInputHandle(), Fake::ConsoleInput);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 3);
}

TEST_F(StdInputHandleTest, KeepsTheInvalidHandle) {
    Fake::SetStdHandleAnswers(STD_INPUT_HANDLE, {Platform::INVALID_HANDLE_VALUE, Fake::ConsoleInput});
    EXPECT_EQ(StdInputHandle(), Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(StdInputHandle(), Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fake::StdHandleQueries(STD_INPUT_HANDLE), 1);
}

}  // namespace
