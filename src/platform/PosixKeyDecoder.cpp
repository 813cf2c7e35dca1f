// Key decoding for the POSIX console: one key's bytes, as a terminal sends
// them, become the record a Windows console reports for that key. Keys that
// type a character carry it, the keypad's among them; the arrow, navigation
// and function keys carry 0, as they do on Windows, so they never end the
// wait, and neither does Alt with any key sent as a sequence. What a
// terminal sends that is no key, a mouse report, a reply to a query or a
// string, is read whole as one blank record, without a key or a character:
// on Windows none of them is a key record with a character.
//
// The grammar, in the order it is tried (ESC is 27, ST is ESC \):
//   c                 a character: a byte, or a UTF-8 lead byte with its
//                     continuation bytes, named by its first byte
//   ESC               Escape, once nothing has followed it for a while
//   ESC [ [ f         the Linux console's F1 to F5
//   ESC [ M b x y     an X10 mouse report: three values of a byte each,
//                     never below 0x20, or of two, a UTF-8 lead byte and
//                     its continuation byte, as UTF-8 mode sends from 96
//                     on; a byte below 0x20 ends one that urxvt cut short
//                     past column 223, and ESC [ M with nothing after it
//                     is st's Ctrl+Delete
//   ESC [ p... f      CSI: parameter and intermediate bytes (0x20-0x3F),
//                     then a final byte (0x40-0x7E), at any length
//   ESC O p... f      SS3, alike
//   ESC ] ... BEL/ST  OSC; ESC P, ESC _, ESC ^ and ESC X, DCS, APC, PM and
//                     SOS, end at ST only: strings, never a key
//   ESC ESC [ ...     Alt with the key of that sequence (ESC ESC O alike),
//                     where it is shaped like a key (below), named in the
//                     table or not; before any other sequence or a string,
//                     ESC is Escape, then that, read whole however long
//   ESC c             Alt with that character, ESC ESC Alt+Esc among them
// A terminal writes a key's sequence, and a report, in one piece: the byte
// after an introducer, or after ESC [ M, that came on its own, however
// soon, begins a new key (GrowsOnlyInOnePiece).
// A sequence's parameters are "n;m": n is the number of a numbered key (15
// in ESC [ 15 ~, F5) and 1 or left out for the others; m is the modifier, 1
// plus 1 for Shift, 2 for Alt and 4 for Ctrl (ESC [ 1;5 A, Ctrl+Up). An SS3
// key has no number of its own, so there a lone parameter is m (ESC O 3 q).
// rxvt ends a numbered key in "$" for Shift, "^" for Ctrl and "@" for both
// (ESC [ 3 $, Shift+Delete); "$" ends a sequence so after one number or
// none, and is an intermediate byte elsewhere (ESC [ ? 1;2 $ y).
// Alt, by an ESC in front or in m, takes the character from a key sent as a
// sequence.
// A key shaped like one: SS3 with key parameters; CSI, maybe ">" (xterm's
// modifyCursorKeys=3), one or two numbers, and "~" or rxvt's end, or a
// letter; but not the paste markers, nor the finals of replies ("c", "n",
// "t", "x"), nor a cursor position report past row 1.
// Keys that xterm's modifyOtherKeys and the CSI u encoding send (kitty,
// foot, wezterm, ...), ESC [ 27;m;c ~ and ESC [ c;m u, are the key whose
// Unicode code is c, with the modifiers m, and the character that a
// Windows console on a US keyboard types for them: Ctrl with a letter its
// control code, Ctrl with Enter LF, Ctrl with Tab or a digit none, Ctrl
// with Alt none; codes of the private use area (kitty's F13 and on, the
// keypad, modifier keys alone) are no key.
//
// What a terminal sends that no key sends is a blank record, without a key
// or a character; it ends no wait, and an ESC right before it is Escape:
//   ESC [ M b x y, ESC [ < b;x;y M, ESC [ b;x;y M
//                     mouse reports: X10's, SGR's (m on release), urxvt's
//   ESC [ I, ESC [ O  focus reports: the window gained, lost the focus
//   ESC [ 200 ~, ESC [ 201 ~
//                     the markers around a paste, whose text is keys
//   ESC [ ? 64;1 c, ESC [ 0 n, ESC [ 4;2 $ y
//                     replies to a query: parameters with a private marker
//                     ("?", "<"), an intermediate byte or three numbers or
//                     more, or a final byte the table does not name
//   ESC P 1 $ r 0 m ST, ESC ] 11;rgb:0/0/0 BEL
//                     strings: replies, colours, the clipboard, graphics
//   ESC [ 99 ~, ESC O z
//                     any other sequence that the table does not name;
//                     with an ESC in front of one shaped like a key, Alt
//                     with that key
//   ESC [ 1 ;         a sequence or string cut short, by a pause, by a byte
//                     that belongs to none or at MaxKeyBytes; but an
//                     introducer with nothing after it was Alt and that
//                     character
// A key without a number of its own sends 1 or none before its modifier,
// so the cursor position report ESC [ r;c R is a blank record, except in
// row 1: there it is also xterm's F3 with a modifier (ESC [ 1;2 R,
// Shift+F3), and stays that key with the modifiers that c gives.

#include "platform/PosixKeyDecoder.h"

#include <algorithm>
#include <optional>

#include "platform/PosixKeyTable.h"

namespace {

using namespace Platform::VirtualKeys;
using Platform::DecodedKey;
using Platform::INPUT_RECORD;
using Platform::KeyTable::Introducer;
using Platform::KeyTable::KeyRow;

constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Escape = 27;
constexpr std::uint8_t AsciiDelete = 127;  // what Backspace sends

constexpr std::uint32_t Shift = Platform::SHIFT_PRESSED;
constexpr std::uint32_t Ctrl = Platform::LEFT_CTRL_PRESSED;
constexpr std::uint32_t Enhanced = Platform::ENHANCED_KEY;

// The first row that fits names the key: a row below rows that name all its
// keys is never reached, and one that shares keys with rows above loses
// those. The table's unit test fails on both, but for the keys it lists as
// shared on purpose. The key codes of a character follow from it only for
// letters, digits and the control keys; other characters depend on the
// keyboard layout and get none.
// clang-format off: a table reads by its columns.
constexpr KeyRow Keys[] = {
    // introducer, number, final byte, count, virtual key, character, flags
    {Introducer::None, 0, 'a', 26, 'A', 'a', 0},
    {Introducer::None, 0, 'A', 26, 'A', 'A', Shift},
    {Introducer::None, 0, '0', 10, '0', '0', 0},
    {Introducer::None, 0, 0, 1, VK_SPACE, 0, Ctrl},  // Ctrl+Space
    {Introducer::None, 0, ' ', 1, VK_SPACE, ' ', 0},
    {Introducer::None, 0, '\b', 1, VK_BACK, '\b', 0},
    {Introducer::None, 0, AsciiDelete, 1, VK_BACK, AsciiDelete, 0},
    {Introducer::None, 0, '\t', 1, VK_TAB, '\t', 0},
    // Enter comes as LF when the terminal maps CR on input.
    {Introducer::None, 0, '\n', 1, VK_RETURN, '\n', 0},
    {Introducer::None, 0, '\r', 1, VK_RETURN, '\r', 0},
    {Introducer::None, 0, Escape, 1, VK_ESCAPE, Escape, 0},
    {Introducer::None, 0, 1, 26, 'A', 1, Ctrl},  // Ctrl+A to Ctrl+Z
    {Introducer::None, 0, 28, 4, 0, 28, Ctrl},   // Ctrl+\ and the like
    {Introducer::None, 0, '!', 223, 0, '!', 0},  // every other byte
    {Introducer::CsiOrSs3, 0, 'A', 1, VK_UP, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'B', 1, VK_DOWN, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'C', 1, VK_RIGHT, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'D', 1, VK_LEFT, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'H', 1, VK_HOME, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'F', 1, VK_END, 0, Enhanced},
    {Introducer::CsiOrSs3, 0, 'P', 4, VK_F1, 0, 0},
    // The keypad's 5 with NumLock off; ESC [ G on the Linux console.
    {Introducer::CsiOrSs3, 0, 'E', 1, VK_CLEAR, 0, 0},
    {Introducer::Csi, 0, 'G', 1, VK_CLEAR, 0, 0},
    // rxvt's Shift with an arrow, and its Ctrl with one.
    {Introducer::Csi, 0, 'a', 1, VK_UP, 0, Enhanced | Shift},
    {Introducer::Csi, 0, 'b', 1, VK_DOWN, 0, Enhanced | Shift},
    {Introducer::Csi, 0, 'c', 1, VK_RIGHT, 0, Enhanced | Shift},
    {Introducer::Csi, 0, 'd', 1, VK_LEFT, 0, Enhanced | Shift},
    {Introducer::Ss3, 0, 'a', 1, VK_UP, 0, Enhanced | Ctrl},
    {Introducer::Ss3, 0, 'b', 1, VK_DOWN, 0, Enhanced | Ctrl},
    {Introducer::Ss3, 0, 'c', 1, VK_RIGHT, 0, Enhanced | Ctrl},
    {Introducer::Ss3, 0, 'd', 1, VK_LEFT, 0, Enhanced | Ctrl},
    // st's Ctrl+Delete, when no mouse report follows it.
    {Introducer::Csi, 0, 'M', 1, VK_DELETE, 0, Enhanced | Ctrl},
    // Back tab: Shift+Tab types a tab on Windows.
    {Introducer::Csi, 0, 'Z', 1, VK_TAB, '\t', Shift},
    {Introducer::CsiOrSs3, 1, '~', 1, VK_HOME, 0, Enhanced},
    {Introducer::CsiOrSs3, 2, '~', 1, VK_INSERT, 0, Enhanced},
    {Introducer::CsiOrSs3, 3, '~', 1, VK_DELETE, 0, Enhanced},
    {Introducer::CsiOrSs3, 4, '~', 1, VK_END, 0, Enhanced},
    {Introducer::CsiOrSs3, 5, '~', 1, VK_PRIOR, 0, Enhanced},
    {Introducer::CsiOrSs3, 6, '~', 1, VK_NEXT, 0, Enhanced},
    {Introducer::CsiOrSs3, 7, '~', 1, VK_HOME, 0, Enhanced},  // rxvt
    {Introducer::CsiOrSs3, 8, '~', 1, VK_END, 0, Enhanced},   // rxvt
    {Introducer::CsiOrSs3, 11, '~', 5, VK_F1, 0, 0},
    {Introducer::CsiOrSs3, 17, '~', 5, VK_F6, 0, 0},
    {Introducer::CsiOrSs3, 23, '~', 2, VK_F11, 0, 0},
    {Introducer::CsiOrSs3, 25, '~', 2, VK_F13, 0, 0},
    {Introducer::CsiOrSs3, 28, '~', 2, VK_F15, 0, 0},
    {Introducer::CsiOrSs3, 31, '~', 4, VK_F17, 0, 0},
    // The keypad in keypad-transmit mode, as a terminal leaves it behind a
    // full-screen program that did not switch it back. On Windows these
    // keys type their characters, the digits and the point with NumLock on,
    // as keypads are used.
    {Introducer::Ss3, 0, 'p', 10, VK_NUMPAD0, '0', 0},
    {Introducer::Ss3, 0, 'M', 1, VK_RETURN, '\r', Enhanced},
    {Introducer::Ss3, 0, 'j', 1, VK_MULTIPLY, '*', 0},
    {Introducer::Ss3, 0, 'k', 1, VK_ADD, '+', 0},
    {Introducer::Ss3, 0, 'm', 1, VK_SUBTRACT, '-', 0},
    {Introducer::Ss3, 0, 'n', 1, VK_DECIMAL, '.', 0},
    // The VT100 keypad's comma, which a Windows keyboard lacks.
    {Introducer::Ss3, 0, 'l', 1, VK_SEPARATOR, 0, 0},
    {Introducer::Ss3, 0, 'o', 1, VK_DIVIDE, '/', Enhanced},
    {Introducer::LinuxConsole, 0, 'A', 5, VK_F1, 0, 0},
    // The ANSI and FreeBSD consoles' Insert, st's Ctrl+Insert.
    {Introducer::Csi, 0, 'L', 1, VK_INSERT, 0, Enhanced},
    // The FreeBSD console's function keys, alone and with Shift, Ctrl and
    // both, those that no other key or report has taken: ESC [ I and
    // ESC [ O, its Page Up and F3, are the focus reports.
    {Introducer::BareCsi, 0, 'N', 1, VK_F2, 0, 0},
    {Introducer::BareCsi, 0, 'T', 5, VK_F8, 0, 0},
    {Introducer::BareCsi, 0, 'Y', 2, VK_F1, 0, Shift},
    {Introducer::BareCsi, 0, 'e', 6, VK_F7, 0, Shift},
    {Introducer::BareCsi, 0, 'k', 12, VK_F1, 0, Ctrl},
    {Introducer::BareCsi, 0, 'w', 4, VK_F1, 0, Shift | Ctrl},
    {Introducer::BareCsi, 0, '@', 1, VK_F5, 0, Shift | Ctrl},
    {Introducer::BareCsi, 0, '[', 6, VK_F6, 0, Shift | Ctrl},
    {Introducer::BareCsi, 0, '{', 1, VK_F12, 0, Shift | Ctrl},
    // The Sun console's keys: a number and "z".
    {Introducer::Csi, 224, 'z', 12, VK_F1, 0, 0},
    {Introducer::Csi, 214, 'z', 1, VK_HOME, 0, Enhanced},
    {Introducer::Csi, 216, 'z', 1, VK_PRIOR, 0, Enhanced},
    {Introducer::Csi, 218, 'z', 1, VK_CLEAR, 0, 0},
    {Introducer::Csi, 220, 'z', 1, VK_END, 0, Enhanced},
    {Introducer::Csi, 222, 'z', 1, VK_NEXT, 0, Enhanced},
    {Introducer::Csi, 247, 'z', 1, VK_INSERT, 0, Enhanced},
};
// clang-format on

constexpr DecodedKey Undecided{0, {}};

// A terminal sends a key once, as it goes down: every record is a press.
constexpr INPUT_RECORD KeyPress(std::uint16_t virtualKey, std::uint8_t character, std::uint32_t controlKeyState) {
    INPUT_RECORD record{};
    record.EventType = Platform::KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = 1;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.AsciiChar = static_cast<char>(character);
    record.Event.KeyEvent.dwControlKeyState = controlKeyState;
    return record;
}

// What a terminal sends that no key sends: a record with neither a key nor a
// character in it, which ends no wait.
constexpr INPUT_RECORD BlankRecord = KeyPress(0, 0, 0);

// How a numbered key ends: "~", or in rxvt a byte that says its modifiers.
struct NumberedFinal {
    std::uint8_t finalByte;
    std::uint32_t flags;
};

constexpr NumberedFinal NumberedFinals[] = {{'~', 0}, {'$', Shift}, {'^', Ctrl}, {'@', Shift | Ctrl}};

const NumberedFinal* FindNumberedFinal(std::uint8_t finalByte) {
    const auto* found = std::find_if(std::begin(NumberedFinals), std::end(NumberedFinals),
                                     [finalByte](const NumberedFinal& final) { return final.finalByte == finalByte; });
    return found == std::end(NumberedFinals) ? nullptr : found;
}

// A CSI key without parameters may also be one of the FreeBSD console's.
bool Fits(Introducer rowIntroducer, Introducer introducer) {
    if (rowIntroducer == introducer) return true;
    const bool csi = introducer == Introducer::Csi || introducer == Introducer::BareCsi;
    if (rowIntroducer == Introducer::Csi) return csi;
    return rowIntroducer == Introducer::CsiOrSs3 && (csi || introducer == Introducer::Ss3);
}

bool RowNames(const KeyRow& row, Introducer introducer, unsigned number, std::uint8_t finalByte) {
    if (!Fits(row.introducer, introducer)) return false;
    const bool numbered = row.number != 0;
    const bool endsRow = row.finalByte == '~' ? FindNumberedFinal(finalByte) != nullptr : row.finalByte == finalByte;
    if (numbered && !endsRow) return false;
    const unsigned first = numbered ? row.number : row.finalByte;
    const unsigned code = numbered ? number : finalByte;
    if (code < first || code - first >= row.count) return false;
    // Only a numbered key has a number of its own; the others send 1 or
    // none before the modifier, so another one (the row of a cursor
    // position report, ESC [ 12;40 R) makes no key.
    return numbered || number <= 1;
}

// The key that the table names, with the flags of its row and of its final
// byte; BlankRecord for one it does not name. A number is only a numbered key's.
INPUT_RECORD NamedKey(Introducer introducer, unsigned number, std::uint8_t finalByte) {
    const auto* row = std::find_if(std::begin(Keys), std::end(Keys), [&](const KeyRow& candidate) {
        return RowNames(candidate, introducer, number, finalByte);
    });
    if (row == std::end(Keys)) return BlankRecord;
    const NumberedFinal* numberedFinal = FindNumberedFinal(finalByte);
    const bool numbered = row->number != 0;
    const unsigned first = numbered ? row->number : row->finalByte;
    const unsigned step = (numbered ? number : finalByte) - first;
    return KeyPress(row->virtualKey == 0 ? 0 : static_cast<std::uint16_t>(row->virtualKey + step),
                    row->character == 0 ? 0 : static_cast<std::uint8_t>(row->character + step),
                    row->flags | (numbered && numberedFinal != nullptr ? numberedFinal->flags : 0));
}

INPUT_RECORD CharacterKey(std::uint8_t character) { return NamedKey(Introducer::None, 0, character); }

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

// Alt with a key that sends a sequence types nothing, whether the terminal
// says Alt in the modifier parameter or by an ESC in front of the sequence:
// on Windows Alt with a keypad key begins a character given by its code, and
// Alt with Tab or Enter is taken by the system.
INPUT_RECORD WithoutCharacterUnderAlt(INPUT_RECORD record) {
    if ((record.Event.KeyEvent.dwControlKeyState & Platform::LEFT_ALT_PRESSED) != 0)
        record.Event.KeyEvent.uChar.AsciiChar = 0;
    return record;
}

bool IsDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }
bool IsKeyParameter(std::uint8_t byte) { return IsDigit(byte) || byte == ';'; }
bool IsLetter(std::uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

constexpr unsigned LastUnicode = 0x10FFFF;

// The character that Ctrl gives with a key on a US keyboard under Windows:
// a letter's control code, and for a few others the code of their own.
std::uint8_t ControlCharacter(std::uint8_t character) {
    if (IsLetter(character)) return static_cast<std::uint8_t>(character & 0x1F);
    switch (character) {
    case '[':
    case Escape: return Escape;
    case '\\': return 28;
    case ']': return 29;
    case '^': return 30;
    case '_': return 31;
    case '\r': return '\n';
    case '\b':
    case AsciiDelete: return AsciiDelete;
    default: return 0;
    }
}

// A key that CSI u or modifyOtherKeys names by its Unicode code. A code past
// ASCII types its character, named by its first UTF-8 byte as a typed one
// is. Of the control codes only those of Tab, Enter, Esc and Backspace name
// keys (a terminal sends Ctrl+A as "a" with Ctrl); those, one of the
// private use area, a surrogate or none at all are no key.
INPUT_RECORD CodedKey(unsigned code, std::uint32_t modifiers) {
    constexpr unsigned FirstPrivateUse = 0xE000, LastPrivateUse = 0xF8FF;
    constexpr unsigned FirstSurrogate = 0xD800, LastSurrogate = 0xDFFF;
    const bool namesKey = code >= ' ' || code == '\t' || code == '\r' || code == Escape || code == '\b';
    if (!namesKey || code > LastUnicode || (code >= FirstPrivateUse && code <= LastPrivateUse) ||
        (code >= FirstSurrogate && code <= LastSurrogate))
        return BlankRecord;
    INPUT_RECORD key = code < 0x80      ? CharacterKey(static_cast<std::uint8_t>(code))
                       : code < 0x800   ? KeyPress(0, static_cast<std::uint8_t>(0xC0 | (code >> 6)), 0)
                       : code < 0x10000 ? KeyPress(0, static_cast<std::uint8_t>(0xE0 | (code >> 12)), 0)
                                        : KeyPress(0, static_cast<std::uint8_t>(0xF0 | (code >> 18)), 0);
    auto& event = key.Event.KeyEvent;
    event.dwControlKeyState |= modifiers;
    auto character = static_cast<std::uint8_t>(event.uChar.AsciiChar);
    const bool ctrl = (modifiers & Platform::LEFT_CTRL_PRESSED) != 0;
    const bool alt = (modifiers & Platform::LEFT_ALT_PRESSED) != 0;
    // Ctrl with Alt is AltGr, which a US keyboard gives no character.
    if (ctrl)
        character = alt ? 0 : ControlCharacter(character);
    else if ((modifiers & Platform::SHIFT_PRESSED) != 0 && character >= 'a' && character <= 'z')
        character = static_cast<std::uint8_t>(character - 'a' + 'A');
    event.uChar.AsciiChar = static_cast<char>(character);
    return key;
}

// The number that modifyOtherKeys puts before the modifier and the code.
constexpr unsigned ModifyOtherKeysNumber = 27;

// introducer: '[' or 'O'; parameters: the bytes between it and the final
// byte, such as "15;5" for Ctrl+F5.
INPUT_RECORD SequenceKey(std::uint8_t introducer, std::span<const std::uint8_t> parameters, std::uint8_t finalByte) {
    if (!std::all_of(parameters.begin(), parameters.end(), IsKeyParameter)) return BlankRecord;
    unsigned numbers[3] = {0, 0, 0};
    std::size_t field = 0;
    for (const std::uint8_t byte : parameters) {
        if (byte == ';' && ++field == 3) break;
        if (IsDigit(byte) && numbers[field] <= LastUnicode) numbers[field] = numbers[field] * 10 + (byte - '0');
    }
    const bool csi = introducer == '[';
    if (csi && finalByte == 'u' && !parameters.empty() && field < 2)
        return CodedKey(numbers[0], ModifierKeys(numbers[1]));
    if (csi && finalByte == '~' && field == 2 && numbers[0] == ModifyOtherKeysNumber)
        return CodedKey(numbers[2], ModifierKeys(numbers[1]));
    // Other keys have two numbers at most; three are a mouse report or a
    // reply.
    if (field >= 2) return BlankRecord;
    const bool ss3 = introducer == 'O';
    const unsigned modifierParameter = ss3 && field == 0 ? numbers[0] : numbers[1];
    const Introducer keyIntroducer = ss3 ? Introducer::Ss3 : parameters.empty() ? Introducer::BareCsi : Introducer::Csi;
    const unsigned keyNumber = ss3 && field == 0 ? 0 : numbers[0];
    INPUT_RECORD key = NamedKey(keyIntroducer, keyNumber, finalByte);
    if (key.Event.KeyEvent.wVirtualKeyCode == 0) return BlankRecord;
    key.Event.KeyEvent.dwControlKeyState |= ModifierKeys(modifierParameter);
    return WithoutCharacterUnderAlt(key);
}

bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// rxvt ends a numbered key with Shift in "$", which the standard makes an
// intermediate byte. Terminals send "$" in a sequence otherwise only in a
// reply that was asked for, and then after two parameters: after one
// number or none it ends rxvt's key, and the byte after it is a key again.
bool EndsShiftedRxvtKey(std::span<const std::uint8_t> sequence, std::size_t at) {
    return sequence[at] == '$' &&
           std::all_of(sequence.begin() + 2, sequence.begin() + static_cast<std::ptrdiff_t>(at), IsDigit);
}

// Where a sequence's parameter and intermediate bytes end: at its final
// byte, at a byte that belongs to none, or at MaxKeyBytes.
std::size_t ParametersEnd(std::span<const std::uint8_t> sequence) {
    std::size_t length = 2;
    while (length < sequence.size() && length < Platform::MaxKeyBytes && IsParameterOrIntermediate(sequence[length]) &&
           !EndsShiftedRxvtKey(sequence, length))
        ++length;
    return length;
}

// Cut short, ESC [ [ is the FreeBSD console's Ctrl+Shift+F6.
DecodedKey DecodeLinuxFunctionKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes.size() == 3 && moreMayFollow) return Undecided;
    if (bytes.size() == 3 || !IsFinal(bytes[3])) return {3, NamedKey(Introducer::BareCsi, 0, '[')};
    return {4, NamedKey(Introducer::LinuxConsole, 0, bytes[3])};
}

// The button, column and row, each 32 more than its value, as one byte; in
// UTF-8 mode (1005) a value from 96 on as a character of two bytes. Plain
// X10 mode gives a lead byte and a continuation byte in a row for a column
// from 162 to 191 and a row from 96 on; the two readings part only at the
// byte after them, which a terminal sends with them in one piece or not at
// all. Every value is at least 32: a byte below that, the ESC of the next
// report behind one that urxvt cut short past column 223, ends the report.
DecodedKey DecodeX10Mouse(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    constexpr std::size_t ValueCount = 3;
    constexpr std::uint8_t LeastValueByte = ' ';
    std::size_t length = 3;
    if (length == bytes.size() || bytes[length] < LeastValueByte)
        return moreMayFollow && length == bytes.size() ? Undecided
                                                       : DecodedKey{length, NamedKey(Introducer::Csi, 0, 'M')};
    for (std::size_t value = 0; value < ValueCount; ++value) {
        if (length == bytes.size()) return moreMayFollow ? Undecided : DecodedKey{length, BlankRecord};
        if (bytes[length] < LeastValueByte) return {length, BlankRecord};
        const bool twoBytes = ContinuationCount(bytes[length]) == 1;
        ++length;
        if (!twoBytes) continue;
        if (length == bytes.size()) return moreMayFollow ? Undecided : DecodedKey{length, BlankRecord};
        if (IsContinuation(bytes[length])) ++length;
    }
    return {length, BlankRecord};
}

bool IsX10Mouse(std::span<const std::uint8_t> sequence) {
    return sequence[1] == '[' && sequence.size() > 2 && sequence[2] == 'M';
}

DecodedKey DecodeSequence(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == '[') return DecodeLinuxFunctionKey(bytes, moreMayFollow);
    if (IsX10Mouse(bytes)) return DecodeX10Mouse(bytes, moreMayFollow);
    const std::size_t length = ParametersEnd(bytes);
    const bool canGrow = length < Platform::MaxKeyBytes;
    if (canGrow && length < bytes.size() && (IsFinal(bytes[length]) || EndsShiftedRxvtKey(bytes, length)))
        return {length + 1, SequenceKey(bytes[1], bytes.subspan(2, length - 2), bytes[length])};
    if (canGrow && length == bytes.size() && moreMayFollow) return Undecided;
    if (length == 2) return WithAlt({1, CharacterKey(bytes[1])});
    return {length, BlankRecord};
}

bool IsIntroducer(std::uint8_t byte) { return byte == '[' || byte == 'O'; }

bool IsStringIntroducer(std::uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// A terminal writes its reply in one piece, so the introducer alone, with a
// pause after it, is a person's Alt and that key. A string that stalls half
// way, or that an ESC of another sequence breaks off, ends there as no key,
// with every byte read of it: were its bytes taken as keys, its rest would
// be typed into the wait and the shell. That a stall ends it rather than
// waiting on keeps a person who typed Alt+] and a key at once from losing
// the keys that follow.
DecodedKey DecodeString(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const std::size_t limit = std::min(bytes.size(), Platform::MaxKeyBytes);
    for (std::size_t length = 2; length < limit; ++length) {
        if (bytes[length] == Bell && bytes[1] == ']') return {length + 1, BlankRecord};
        if (bytes[length] != Escape) continue;
        if (length + 1 == limit) break;
        if (bytes[length + 1] == '\\') return {length + 2, BlankRecord};
        if (length == 2) return WithAlt({1, CharacterKey(bytes[1])});
        return {length, BlankRecord};
    }
    if (limit == Platform::MaxKeyBytes) return {limit, BlankRecord};
    if (moreMayFollow) return Undecided;
    if (limit == 2) return WithAlt({1, CharacterKey(bytes[1])});
    return {limit, BlankRecord};
}

// A number of at most three digits from `at` on; parsing stops there, at
// the byte after it.
unsigned SmallNumber(std::span<const std::uint8_t> bytes, std::size_t& at) {
    unsigned number = 0;
    for (; at < bytes.size() && IsDigit(bytes[at]); ++at)
        if (number < 1000) number = number * 10 + (bytes[at] - '0');
    return number;
}

// Replies to a query end so: device attributes, a status report, window
// reports, terminal parameters.
bool IsReplyFinal(std::uint8_t finalByte) {
    return finalByte == 'c' || finalByte == 'n' || finalByte == 't' || finalByte == 'x';
}

// The modifiers of a sequence that the table does not name but that is
// shaped like a key, which a terminal may send with Alt as an ESC in front;
// none for a report or a reply. See the grammar at the top.
std::optional<std::uint32_t> UnnamedKeyModifiers(std::span<const std::uint8_t> sequence) {
    constexpr unsigned PasteStart = 200, PasteEnd = 201;
    const std::uint8_t finalByte = sequence.back();
    auto parameters = sequence.subspan(2, sequence.size() - 3);
    const bool ss3 = sequence[1] == 'O';
    if (!ss3 && !parameters.empty() && parameters[0] == '>') parameters = parameters.subspan(1);
    if (!std::all_of(parameters.begin(), parameters.end(), IsKeyParameter) ||
        std::count(parameters.begin(), parameters.end(), ';') > 1)
        return std::nullopt;
    std::size_t at = 0;
    const unsigned first = SmallNumber(parameters, at);
    const bool two = at < parameters.size();
    const unsigned second = two ? SmallNumber(parameters, ++at) : 0;
    // An SS3 key has no number of its own: a lone one is the modifier.
    if (ss3) return IsFinal(finalByte) ? std::optional(ModifierKeys(two ? second : first)) : std::nullopt;
    if (std::none_of(parameters.begin(), parameters.end(), IsDigit)) return std::nullopt;
    if (FindNumberedFinal(finalByte) != nullptr) {
        if (first == PasteStart || first == PasteEnd) return std::nullopt;
    } else if (!IsLetter(finalByte) || IsReplyFinal(finalByte) || (finalByte == 'R' && first > 1)) {
        return std::nullopt;
    }
    return ModifierKeys(second);
}

// ESC ESC: terminals that send Alt as an ESC in front of the key send Alt
// and a key of a sequence as ESC and that whole sequence: one key, with Alt,
// that types nothing, as when the terminal says Alt in the sequence's
// modifier parameter, and so for a key that the table does not name. No
// terminal sends Alt so in front of a report, a reply or a string: the ESC
// before one is the Escape key, typed just before it came, and it is read
// whole behind. Anything else after the two is Alt+Esc and new keys.
DecodedKey DecodeAltOfEscape(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const DecodedKey altEscape = WithAlt({1, CharacterKey(Escape)});
    if (bytes.size() == 2) return moreMayFollow ? Undecided : altEscape;
    if (!IsIntroducer(bytes[2]) && !IsStringIntroducer(bytes[2])) return altEscape;
    // The sequence gets one byte less than a key may take, so that with the
    // ESC in front it still ends at MaxKeyBytes.
    const auto inner = bytes.subspan(1, std::min(bytes.size(), Platform::MaxKeyBytes) - 1);
    const bool innerMayGrow = moreMayFollow && bytes.size() < Platform::MaxKeyBytes;
    const DecodedKey innerKey =
        IsIntroducer(inner[1]) ? DecodeSequence(inner, innerMayGrow) : DecodeString(inner, innerMayGrow);
    if (innerKey.byteCount == 0) return Undecided;
    // Cut short right after its introducer, it was no sequence.
    if (innerKey.byteCount == 2) return altEscape;
    // Every key the table names for a sequence has a virtual key.
    const bool named = innerKey.record.Event.KeyEvent.wVirtualKeyCode != 0;
    const auto unnamedKeyModifiers = named ? std::nullopt : UnnamedKeyModifiers(inner.first(innerKey.byteCount));
    if (!named && !unnamedKeyModifiers) {
        // One too long to keep is taken with the Escape, as its reader drops
        // its rest to its end: behind the Escape that ends a wait, none of
        // it may be left for the next program.
        const bool cut = innerKey.byteCount == inner.size() && bytes.size() >= Platform::MaxKeyBytes;
        return {cut ? Platform::MaxKeyBytes : 1, CharacterKey(Escape)};
    }
    DecodedKey key = WithAlt(innerKey);
    key.record = WithoutCharacterUnderAlt(key.record);
    key.record.Event.KeyEvent.dwControlKeyState |= unnamedKeyModifiers.value_or(0);
    return key;
}

}  // namespace

namespace Platform {

std::span<const KeyTable::KeyRow> KeyTable::Rows() { return Keys; }

bool KeyTable::Names(const KeyRow& row, Introducer introducer, unsigned number, std::uint8_t finalByte) {
    return RowNames(row, introducer, number, finalByte);
}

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

bool GrowsOnlyInOnePiece(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 2 && bytes[0] == Escape && bytes[1] == Escape) bytes = bytes.subspan(1);
    if (bytes.size() < 2 || bytes[0] != Escape) return false;
    if (bytes.size() == 2) return IsIntroducer(bytes[1]) || IsStringIntroducer(bytes[1]);
    return IsX10Mouse(bytes);
}

std::size_t ShortenToTail(std::span<std::uint8_t> bytes) {
    // The ESC in front, Alt or Escape, has been told; the rest ends as the
    // sequence alone does.
    const std::size_t introducerAt = bytes[1] == Escape ? 1 : 0;
    // The longest end, ESC \, takes two bytes, which may both be here: the
    // last two are kept. One byte before them tells whether all between
    // them and the introducer were digits, as they are before the "$" that
    // ends rxvt's Shift keys.
    const auto between = bytes.subspan(introducerAt + 2, bytes.size() - introducerAt - 4);
    const std::uint8_t digitsOrNot = std::all_of(between.begin(), between.end(), IsDigit) ? '0' : ';';
    const std::uint8_t tail[] = {Escape, bytes[introducerAt + 1], digitsOrNot, bytes[bytes.size() - 2], bytes.back()};
    std::copy(std::begin(tail), std::end(tail), bytes.begin());
    return std::size(tail);
}

}  // namespace Platform
