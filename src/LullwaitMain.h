#pragma once

// The command: the entry calls Main. The rest is declared for the unit
// tests, which drive the countdown and the counter on their own.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Countdown {

// The tick: the countdown looks for a key, then sleeps this long. It must
// divide a second, since the counter is redrawn at the start of each. The
// console probe and the benchmark's floor take it from here; the tests name
// it again, so that a changed tick fails them until they follow.
inline constexpr std::int32_t TickMs = 100;

}  // namespace Countdown

// Reads the command line and either shows the usage text, names an argument
// that is not a number, or counts down.
void Main();

// --- for tests ---

// Shows the prompt and counts n seconds down in place, a tick at a time, until
// the time is up or a key with a character is pressed.
void CountdownWait(std::int32_t n);

// The counter as it stands on screen behind the prompt: at most the eleven
// characters of -2147483648, kept without touching the heap.
struct CounterText {
    char chars[11];
    std::size_t length = 0;

    std::string_view View() const { return {chars, length}; }
};

CounterText DecimalText(std::int32_t value);

// Rubs out shownText and writes newText in its place, in one write.
void ReplaceCounter(CounterText& shownText, const CounterText& newText);
