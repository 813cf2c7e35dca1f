#pragma once

// The keys the unit tests press, as the console input records a Windows
// console gives for them, and a way to tell records apart in a failure
// message.

#include <cstdint>
#include <string>
#include <vector>

#include "FakePlatform.h"

namespace Keys {

using Platform::INPUT_RECORD;

// Keys that only the tests press; those the program names are Platform's.
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_CONTROL = 0x11;

// A lower-case letter's key.
inline INPUT_RECORD CharacterKey(bool keyDown, char character = 'a') {
    return Fake::KeyRecord(keyDown, static_cast<std::uint16_t>(character - 'a' + 'A'), character);
}

inline INPUT_RECORD ShiftKey(bool keyDown) { return Fake::KeyRecord(keyDown, VK_SHIFT, 0, Platform::SHIFT_PRESSED); }
inline INPUT_RECORD EnterKey(bool keyDown) { return Fake::KeyRecord(keyDown, Platform::VK_RETURN, '\r'); }

inline std::string Describe(const INPUT_RECORD& record) {
    if (record.EventType != Platform::KEY_EVENT) return "event " + std::to_string(record.EventType);
    const Platform::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    return std::string(key.bKeyDown ? "down " : "up ") + std::to_string(key.wVirtualKeyCode) + " char " +
           std::to_string(static_cast<unsigned char>(key.uChar.AsciiChar));
}

inline std::vector<std::string> DescribeAll(const std::vector<INPUT_RECORD>& records) {
    std::vector<std::string> descriptions;
    for (const INPUT_RECORD& r : records) descriptions.push_back(Describe(r));
    return descriptions;
}

}  // namespace Keys
