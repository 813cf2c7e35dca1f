// The console's input buffer, the program's one view of the keyboard: the
// standard input handle, the discard of what waits when the wait begins, and
// the poll for a key at every tick.

#include "Console.h"

namespace {
Platform::Handle cachedStdInput = 0;
}

Platform::Handle StdInputHandle() {
    if (cachedStdInput == 0) cachedStdInput = Platform::GetStdHandle(Platform::STD_INPUT_HANDLE);
    return cachedStdInput;
}

void ResetStdInputHandle() { cachedStdInput = 0; }

namespace {

// The call results are not examined: a count that failed, because standard
// input is no console, stays 0, so nothing is read and no key is ever seen.
// Gives whether a record read was one that ends the reading.
bool ReadPendingRecordsUntil(bool (*ends)(const Platform::INPUT_RECORD&)) {
    Platform::DWORD pendingCount = 0;
    Platform::GetNumberOfConsoleInputEvents(StdInputHandle(), &pendingCount);
    Platform::INPUT_RECORD record{};
    Platform::DWORD readCount = 0;
    for (; pendingCount > 0; --pendingCount) {
        Platform::ReadConsoleInputA(StdInputHandle(), &record, 1, &readCount);
        if (ends(record)) return true;
    }
    return false;
}

bool NoRecordEnds(const Platform::INPUT_RECORD&) { return false; }

// Only a press: the release of the Enter that started the program comes
// after the discard, and nobody pressed a key for it. The one release that
// counts is Alt's: the console hands a character typed with Alt and the
// keypad, or pasted from outside the keyboard layout, over on it.
bool IsTypedCharacter(const Platform::INPUT_RECORD& record) {
    const Platform::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const bool typed = key.bKeyDown != 0 || key.wVirtualKeyCode == Platform::VK_MENU;
    return record.EventType == Platform::KEY_EVENT && typed && key.uChar.AsciiChar != 0;
}

}  // namespace

void DiscardPendingInput() { ReadPendingRecordsUntil(NoRecordEnds); }

bool KeyPressed() { return ReadPendingRecordsUntil(IsTypedCharacter); }
