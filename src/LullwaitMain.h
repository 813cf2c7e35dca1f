#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads the command line and either shows the usage text, names an argument
// that is not a number, or counts down.
void Main();

void ShowUsage();

// Shows the prompt and counts n seconds down in place, in 100 ms ticks, until
// the time is up or a key with a character is pressed.
void CountdownWait(std::int32_t n);

constexpr std::int32_t TickMs = 100;
constexpr std::int32_t MsPerSecond = 1000;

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

// Drops every console input record that is waiting now.
void DiscardPendingInput();

// True when a key record carrying a character was among the records read;
// never waits.
bool KeyPressed();
