#pragma once

#include "platform/Platform.h"

// The process's standard input handle, fetched once and then reused. An
// answer of 0 (no standard input yet) is asked for again at the next use.
Platform::Handle StdInputHandle();

// Drops every console input record that is waiting now.
void DiscardPendingInput();

// True when a key record carrying a character was among the records read;
// never waits.
bool KeyPressed();

// For tests only: a process starts with nothing cached, and every test case
// starts so too.
void ResetStdInputHandle();
