#include "LullwaitMain.h"

#include "Console.h"
#include "platform/Platform.h"
#include "support/CommandLine.h"
#include "support/Output.h"

namespace {

using Countdown::TickMs;
constexpr std::int32_t MsPerSecond = 1000;

constexpr std::string_view Prompt = "Press any key to continue . . . ";

void ShowUsage() {
    WriteLine("Usage:");
    WriteLine("    Lullwait n");
    WriteLine("where n is the number of seconds to wait before continuing.");
    WriteLine("Lullwait is made by the Lullwait developers.");
}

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
