#include "LullwaitMain.h"

#include "Console.h"
#include "platform/Platform.h"
#include "support/CommandLine.h"
#include "support/Output.h"

namespace {

constexpr std::string_view Prompt = "Press any key to continue . . . ";

// Called only on whole seconds, which of an int32 n always fit an int32.
CounterText SecondsText(std::int64_t remainingMs) {
    return DecimalText(static_cast<std::int32_t>(remainingMs / MsPerSecond));
}

}  // namespace

void Main() {
    if (ArgumentCount() < 1) {
        ShowUsage();
        return;
    }
    const std::string argument = ArgumentText(1);
    std::int32_t n = 0;
    if (!TryParseInteger(argument, n)) {
        WriteLine("Unrecognised argument " + argument);
        ShowUsage();
        return;
    }
    CountdownWait(n);
}

void ShowUsage() {
    WriteLine("Usage:");
    WriteLine("    Lullwait n");
    WriteLine("where n is the number of seconds to wait before continuing.");
    WriteLine("Lullwait is made by the Lullwait developers.");
}

void CountdownWait(std::int32_t n) {
    DiscardPendingInput();
    // 64 bits, so that every n the command line accepts counts exactly; in
    // 32 bits n * 1000 overflows beyond +-2147483 seconds.
    std::int64_t remainingMs = std::int64_t{n} * MsPerSecond;
    CounterText shownText;
    WriteText(Prompt);
    ReplaceCounter(shownText, SecondsText(remainingMs));
    while (remainingMs > 0) {
        if (KeyPressed()) break;
        if (remainingMs % MsPerSecond == 0) ReplaceCounter(shownText, SecondsText(remainingMs));
        Platform::Sleep(TickMs);
        remainingMs -= TickMs;
    }
    ReplaceCounter(shownText, CounterText{});
    WriteLine("");
}

CounterText DecimalText(std::int32_t value) {
    char digits[10];
    std::size_t digitCount = 0;
    // Work on the magnitude unsigned: -2147483648 has no positive int32.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    CounterText text;
    if (value < 0) text.chars[text.length++] = '-';
    while (digitCount > 0) text.chars[text.length++] = digits[--digitCount];
    return text;
}

void ReplaceCounter(CounterText& shownText, const CounterText& newText) {
    // Longest case: eleven characters rubbed out, eleven written.
    char sequence[3 * sizeof shownText.chars + sizeof newText.chars];
    std::size_t length = 0;
    std::size_t oldLength = shownText.length;
    // On a console BS SP BS blanks a cell and leaves the cursor on it; the
    // plain backspaces then reach where the counter starts.
    for (; oldLength > newText.length; --oldLength) {
        sequence[length++] = '\b';
        sequence[length++] = ' ';
        sequence[length++] = '\b';
    }
    for (; oldLength > 0; --oldLength) sequence[length++] = '\b';
    for (std::size_t i = 0; i < newText.length; ++i) sequence[length++] = newText.chars[i];
    WriteText({sequence, length});
    shownText = newText;
}

// The call results are not examined: a count that failed, because standard
// input is no console, stays 0, so nothing is read and no key is ever seen.

void DiscardPendingInput() {
    Platform::DWORD pendingCount = 0;
    Platform::GetNumberOfConsoleInputEvents(StdInputHandle(), &pendingCount);
    Platform::INPUT_RECORD record{};
    Platform::DWORD readCount = 0;
    for (; pendingCount > 0; --pendingCount) Platform::ReadConsoleInputA(StdInputHandle(), &record, 1, &readCount);
}

bool KeyPressed() {
    Platform::DWORD pendingCount = 0;
    Platform::GetNumberOfConsoleInputEvents(StdInputHandle(), &pendingCount);
    Platform::INPUT_RECORD record{};
    Platform::DWORD readCount = 0;
    for (; pendingCount > 0; --pendingCount) {
        Platform::ReadConsoleInputA(StdInputHandle(), &record, 1, &readCount);
        // Only a press: the release of the Enter that started the program
        // comes after the discard, and nobody pressed a key for it. The one
        // release that counts is Alt's: the console hands a character typed
        // with Alt and the keypad, or pasted from outside the keyboard
        // layout, over on it.
        const Platform::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        const bool typed = key.bKeyDown != 0 || key.wVirtualKeyCode == Platform::VK_MENU;
        if (record.EventType == Platform::KEY_EVENT && typed && key.uChar.AsciiChar != 0) return true;
    }
    return false;
}
