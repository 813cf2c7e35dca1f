// Key decoding for the POSIX console: one key's bytes, as a terminal sends
// them, become the record a Windows console reports for that key. Keys that
// type a character carry it, the keypad's among them; the arrow, navigation
// and function keys carry 0, as they do on Windows, so they never end the
// wait, and neither does Alt with any key sent as a sequence. What a
// terminal sends that is no key, a mouse report, a reply to a query or a
// string, is read whole as one record without a character: on Windows none
// of them is a key record with a character.

#include "platform/PosixKeyDecoder.h"

#include <algorithm>

namespace {

using Platform::DecodedKey;
using Platform::INPUT_RECORD;

constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Escape = 27;
constexpr std::uint8_t AsciiDelete = 127;  // what Backspace sends

constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;
constexpr std::uint16_t VK_PRIOR = 0x21;
constexpr std::uint16_t VK_NEXT = 0x22;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;
constexpr std::uint16_t VK_LEFT = 0x25;
constexpr std::uint16_t VK_UP = 0x26;
constexpr std::uint16_t VK_RIGHT = 0x27;
constexpr std::uint16_t VK_DOWN = 0x28;
constexpr std::uint16_t VK_INSERT = 0x2D;
constexpr std::uint16_t VK_DELETE = 0x2E;
constexpr std::uint16_t VK_NUMPAD0 = 0x60;
constexpr std::uint16_t VK_MULTIPLY = 0x6A;
constexpr std::uint16_t VK_ADD = 0x6B;
constexpr std::uint16_t VK_SUBTRACT = 0x6D;
constexpr std::uint16_t VK_DECIMAL = 0x6E;
constexpr std::uint16_t VK_DIVIDE = 0x6F;
constexpr std::uint16_t VK_F1 = 0x70;

constexpr DecodedKey Undecided{0, {}};

// A terminal sends a key once, as it goes down: every record is a press.
INPUT_RECORD KeyPress(std::uint16_t virtualKey, std::uint8_t character, std::uint32_t controlKeyState) {
    INPUT_RECORD record{};
    record.EventType = Platform::KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = 1;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.AsciiChar = static_cast<char>(character);
    record.Event.KeyEvent.dwControlKeyState = controlKeyState;
    return record;
}

// The key codes follow from the character only for letters, digits and the
// control keys; other characters depend on the keyboard layout and get none.
INPUT_RECORD CharacterKey(std::uint8_t character) {
    if (character >= 'a' && character <= 'z')
        return KeyPress(static_cast<std::uint16_t>(character - 'a' + 'A'), character, 0);
    if (character >= 'A' && character <= 'Z') return KeyPress(character, character, Platform::SHIFT_PRESSED);
    if (character >= '0' && character <= '9') return KeyPress(character, character, 0);
    switch (character) {
    case 0: return KeyPress(VK_SPACE, character, Platform::LEFT_CTRL_PRESSED);
    case ' ': return KeyPress(VK_SPACE, character, 0);
    case '\b':
    case AsciiDelete: return KeyPress(VK_BACK, character, 0);
    case '\t': return KeyPress(VK_TAB, character, 0);
    // Enter comes as LF when the terminal maps CR on input.
    case '\n':
    case '\r': return KeyPress(VK_RETURN, character, 0);
    case Escape: return KeyPress(VK_ESCAPE, character, 0);
    default: break;
    }
    if (character <= 26)
        return KeyPress(static_cast<std::uint16_t>('A' + character - 1), character, Platform::LEFT_CTRL_PRESSED);
    return KeyPress(0, character, character < 32 ? Platform::LEFT_CTRL_PRESSED : 0);
}

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

std::size_t ContinuationCount(std::uint8_t leadByte) {
    if (leadByte >= 0xC2 && leadByte <= 0xDF) return 1;
    if (leadByte >= 0xE0 && leadByte <= 0xEF) return 2;
    if (leadByte >= 0xF0 && leadByte <= 0xF4) return 3;
    return 0;
}

// One character: a byte, or in UTF-8 a lead byte and its continuation bytes.
// A lead byte whose character breaks off is a key of its own.
DecodedKey DecodeCharacter(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const std::size_t length = 1 + ContinuationCount(bytes[0]);
    std::size_t taken = 1;
    while (taken < length && taken < bytes.size() && IsContinuation(bytes[taken])) ++taken;
    if (taken < length && taken == bytes.size() && moreMayFollow) return Undecided;
    return {taken, CharacterKey(bytes[0])};
}

DecodedKey WithAlt(DecodedKey key) {
    if (key.byteCount == 0) return key;
    ++key.byteCount;
    key.record.Event.KeyEvent.dwControlKeyState |= Platform::LEFT_ALT_PRESSED;
    return key;
}

// The xterm modifier parameter: 1 plus bits for Shift, Alt and Ctrl.
std::uint32_t ModifierKeys(unsigned parameter) {
    if (parameter < 2) return 0;
    const unsigned bits = parameter - 1;
    return ((bits & 1) != 0 ? Platform::SHIFT_PRESSED : 0) | ((bits & 2) != 0 ? Platform::LEFT_ALT_PRESSED : 0) |
           ((bits & 4) != 0 ? Platform::LEFT_CTRL_PRESSED : 0);
}

std::uint16_t TildeKey(unsigned number) {
    switch (number) {
    case 1:
    case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4:
    case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 23:
    case 24: return static_cast<std::uint16_t>(VK_F1 + number - 13);
    default: break;
    }
    if (number >= 11 && number <= 15) return static_cast<std::uint16_t>(VK_F1 + number - 11);
    if (number >= 17 && number <= 21) return static_cast<std::uint16_t>(VK_F1 + number - 12);
    return 0;
}

std::uint16_t LetterKey(std::uint8_t finalByte) {
    switch (finalByte) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return static_cast<std::uint16_t>(VK_F1 + finalByte - 'P');
    default: return 0;
    }
}

bool IsNavigationKey(std::uint16_t virtualKey) {
    return (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT || virtualKey == VK_DELETE;
}

// The keypad in keypad-transmit mode, as a terminal leaves it behind a
// full-screen program that did not switch it back: ESC O and a letter. On
// Windows these keys type their characters, the digits and the point with
// NumLock on, as keypads are used. Any other letter gives a record without
// a character.
INPUT_RECORD KeypadKey(std::uint8_t finalByte, std::uint32_t modifiers) {
    if (finalByte >= 'p' && finalByte <= 'y') {
        const auto digit = static_cast<std::uint8_t>(finalByte - 'p');
        return KeyPress(static_cast<std::uint16_t>(VK_NUMPAD0 + digit), static_cast<std::uint8_t>('0' + digit),
                        modifiers);
    }
    switch (finalByte) {
    case 'M': return KeyPress(VK_RETURN, '\r', Platform::ENHANCED_KEY | modifiers);
    case 'j': return KeyPress(VK_MULTIPLY, '*', modifiers);
    case 'k': return KeyPress(VK_ADD, '+', modifiers);
    case 'm': return KeyPress(VK_SUBTRACT, '-', modifiers);
    case 'o': return KeyPress(VK_DIVIDE, '/', Platform::ENHANCED_KEY | modifiers);
    case 'n': return KeyPress(VK_DECIMAL, '.', modifiers);
    default: return KeyPress(0, 0, 0);
    }
}

// Alt with a key that sends a sequence types nothing, whether the terminal
// says Alt in the modifier parameter or by an ESC in front of the sequence:
// on Windows Alt with a keypad key begins a character given by its code, and
// Alt with Tab or Enter is taken by the system.
INPUT_RECORD WithoutCharacterUnderAlt(INPUT_RECORD record) {
    if ((record.Event.KeyEvent.dwControlKeyState & Platform::LEFT_ALT_PRESSED) != 0)
        record.Event.KeyEvent.uChar.AsciiChar = 0;
    return record;
}

bool IsKeyParameter(std::uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == ';'; }

// introducer: '[' or 'O'; parameters: the bytes between it and the final
// byte, such as "15;5" for Ctrl+F5. A sequence that names no key, such as a
// mouse report or a reply with its private marker ("?" in "?64;1c"), gives
// a record of no key at all.
INPUT_RECORD SequenceKey(std::uint8_t introducer, std::span<const std::uint8_t> parameters, std::uint8_t finalByte) {
    if (!std::all_of(parameters.begin(), parameters.end(), IsKeyParameter)) return KeyPress(0, 0, 0);
    unsigned numbers[2] = {0, 0};
    std::size_t field = 0;
    for (const std::uint8_t byte : parameters) {
        if (byte == ';' && ++field == 2) break;
        if (byte >= '0' && byte <= '9' && numbers[field] < 1000) numbers[field] = numbers[field] * 10 + (byte - '0');
    }
    // An SS3 key has no number of its own: a lone parameter is the modifier
    // ("ESC O 3 q", Alt with keypad 1), as the second is in "ESC O 1;3 q".
    const unsigned modifierParameter = introducer == 'O' && field == 0 ? numbers[0] : numbers[1];
    const std::uint32_t modifiers = ModifierKeys(modifierParameter);
    // Shift+Tab types a tab on Windows.
    if (finalByte == 'Z') return WithoutCharacterUnderAlt(KeyPress(VK_TAB, '\t', Platform::SHIFT_PRESSED | modifiers));
    if (introducer == 'O') {
        const INPUT_RECORD keypad = KeypadKey(finalByte, modifiers);
        if (keypad.Event.KeyEvent.uChar.AsciiChar != 0) return WithoutCharacterUnderAlt(keypad);
    }
    const std::uint16_t virtualKey = finalByte == '~' ? TildeKey(numbers[0]) : LetterKey(finalByte);
    if (virtualKey == 0) return KeyPress(0, 0, 0);
    return KeyPress(virtualKey, 0, modifiers | (IsNavigationKey(virtualKey) ? Platform::ENHANCED_KEY : 0));
}

bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The Linux console's F1 to F5: ESC [ [ and a letter from A to E.
DecodedKey DecodeLinuxFunctionKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes.size() == 3 && moreMayFollow) return Undecided;
    if (bytes.size() == 3 || !IsFinal(bytes[3])) return {3, KeyPress(0, 0, 0)};
    const std::uint8_t letter = bytes[3];
    return {4, KeyPress(letter >= 'A' && letter <= 'E' ? static_cast<std::uint16_t>(VK_F1 + letter - 'A') : 0, 0, 0)};
}

// xterm's first mouse report: ESC [ M and three bytes, the button and the
// position, each any byte at all.
DecodedKey DecodeX10Mouse(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    constexpr std::size_t ReportBytes = 6;
    if (bytes.size() >= ReportBytes) return {ReportBytes, KeyPress(0, 0, 0)};
    if (moreMayFollow) return Undecided;
    return {bytes.size(), KeyPress(0, 0, 0)};
}

// ESC [ (CSI) or ESC O (SS3), parameter and intermediate bytes, a final byte.
DecodedKey DecodeSequence(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == '[') return DecodeLinuxFunctionKey(bytes, moreMayFollow);
    if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == 'M') return DecodeX10Mouse(bytes, moreMayFollow);
    std::size_t length = 2;
    while (length < bytes.size() && length < Platform::MaxKeyBytes && IsParameterOrIntermediate(bytes[length]))
        ++length;
    const bool canGrow = length < Platform::MaxKeyBytes;
    if (canGrow && length < bytes.size() && IsFinal(bytes[length]))
        return {length + 1, SequenceKey(bytes[1], bytes.subspan(2, length - 2), bytes[length])};
    if (canGrow && length == bytes.size() && moreMayFollow) return Undecided;
    // Cut short, by a pause, by a byte that belongs to no sequence or by its
    // length. With nothing after the introducer it was Alt and that key.
    if (length == 2) return WithAlt({1, CharacterKey(bytes[1])});
    return {length, KeyPress(0, 0, 0)};
}

bool IsIntroducer(std::uint8_t byte) { return byte == '[' || byte == 'O'; }

// OSC (ESC ]), DCS (ESC P), APC (ESC _), PM (ESC ^) and SOS (ESC X): a
// terminal's replies and reports, never a key.
bool IsStringIntroducer(std::uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// A string runs to its terminator, ESC \ (or BEL after OSC), and is one
// record without a character. A terminal writes its reply in one piece, so
// the introducer alone, with a pause after it, is a person's Alt and that
// key. A string that stalls half way, or that an ESC of another sequence
// breaks off, ends there as no key, with every byte read of it: were its
// bytes taken as keys, its rest would be typed into the wait and the shell.
// That a stall ends it rather than waiting on keeps a person who typed Alt+]
// and a key at once from losing the keys that follow. A runaway string ends
// at MaxKeyBytes.
DecodedKey DecodeString(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const INPUT_RECORD noKey = KeyPress(0, 0, 0);
    const std::size_t limit = std::min(bytes.size(), Platform::MaxKeyBytes);
    for (std::size_t length = 2; length < limit; ++length) {
        if (bytes[length] == Bell && bytes[1] == ']') return {length + 1, noKey};
        if (bytes[length] != Escape) continue;
        if (length + 1 == limit) break;
        if (bytes[length + 1] == '\\') return {length + 2, noKey};
        if (length == 2) return WithAlt({1, CharacterKey(bytes[1])});
        return {length, noKey};
    }
    if (limit == Platform::MaxKeyBytes) return {limit, noKey};
    if (moreMayFollow) return Undecided;
    if (limit == 2) return WithAlt({1, CharacterKey(bytes[1])});
    return {limit, noKey};
}

// ESC ESC: terminals that send Alt as an ESC in front of the key send Alt
// and a key of a sequence as ESC and that whole sequence: one key, with Alt,
// that types nothing, as when the terminal says Alt in the sequence's
// modifier parameter. Anything else after the two is Alt+Esc and new keys.
DecodedKey DecodeAltOfEscape(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const DecodedKey altEscape = WithAlt({1, CharacterKey(Escape)});
    if (bytes.size() == 2) return moreMayFollow ? Undecided : altEscape;
    if (!IsIntroducer(bytes[2])) return altEscape;
    // The sequence gets one byte less than a key may take, so that with the
    // ESC in front it still ends at MaxKeyBytes.
    const std::size_t innerBytes = std::min(bytes.size(), Platform::MaxKeyBytes) - 1;
    const bool innerMayGrow = moreMayFollow && bytes.size() < Platform::MaxKeyBytes;
    const DecodedKey inner = DecodeSequence(bytes.subspan(1, innerBytes), innerMayGrow);
    if (inner.byteCount == 0) return Undecided;
    // Cut short right after its introducer, it was no sequence.
    if (inner.byteCount == 2) return altEscape;
    DecodedKey key = WithAlt(inner);
    key.record = WithoutCharacterUnderAlt(key.record);
    return key;
}

}  // namespace

namespace Platform {

DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes[0] != Escape) return DecodeCharacter(bytes, moreMayFollow);
    // A lone ESC is the Escape key only once nothing has followed it for a
    // while: the rest of a sequence may still be on its way.
    if (bytes.size() == 1) return moreMayFollow ? Undecided : DecodedKey{1, CharacterKey(Escape)};
    if (IsIntroducer(bytes[1])) return DecodeSequence(bytes, moreMayFollow);
    if (IsStringIntroducer(bytes[1])) return DecodeString(bytes, moreMayFollow);
    if (bytes[1] == Escape) return DecodeAltOfEscape(bytes, moreMayFollow);
    return WithAlt(DecodeCharacter(bytes.subspan(1), moreMayFollow));
}

}  // namespace Platform
