#include "platform/PosixKeyDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PosixKeyTable.h"

namespace {

using namespace Platform::VirtualKeys;
using Platform::DecodedKey;
using Platform::DecodeKey;

constexpr std::uint32_t Shift = Platform::SHIFT_PRESSED;
constexpr std::uint32_t Alt = Platform::LEFT_ALT_PRESSED;
constexpr std::uint32_t Ctrl = Platform::LEFT_CTRL_PRESSED;
constexpr std::uint32_t Enhanced = Platform::ENHANCED_KEY;

// In the order of the decoder's key table: virtual key, then character.
struct Key {
    std::size_t byteCount;
    int virtualKey;
    int character;
    std::uint32_t controlKeyState;
};

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

void PrintTo(const Case& testCase, std::ostream* out) { *out << testCase.name; }

std::string Describe(const Key& key) {
    char text[80];
    std::snprintf(text, sizeof text, "takes %zu: vk %02X char %02X state %03X", key.byteCount, key.virtualKey,
                  key.character, key.controlKeyState);
    return text;
}

// Also checks what every key record holds alike: a key press, once.
std::string Describe(const DecodedKey& key) {
    const auto& event = key.record.Event.KeyEvent;
    EXPECT_EQ(key.record.EventType, Platform::KEY_EVENT);
    EXPECT_EQ(event.bKeyDown, 1);
    EXPECT_EQ(event.wRepeatCount, 1);
    return Describe(Key{key.byteCount, event.wVirtualKeyCode, static_cast<std::uint8_t>(event.uChar.AsciiChar),
                        event.dwControlKeyState});
}

std::span<const std::uint8_t> Bytes(const std::string& text, std::size_t from, std::size_t count) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()) + from, count};
}

// The whole stream at hand: each key decided from the bytes alone.
std::vector<std::string> DecodeAtOnce(const std::string& stream) {
    std::vector<std::string> keys;
    for (std::size_t start = 0; start < stream.size();) {
        const DecodedKey key = DecodeKey(Bytes(stream, start, stream.size() - start), false);
        keys.push_back(Describe(key));
        if (key.byteCount == 0) break;
        start += key.byteCount;
    }
    return keys;
}

// As from a terminal: byte after byte while more may follow, then a pause.
std::vector<std::string> DecodeByteByByte(const std::string& stream) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (std::size_t end = 1; end <= stream.size(); ++end) {
        const DecodedKey key = DecodeKey(Bytes(stream, start, end - start), true);
        if (key.byteCount == 0) continue;
        keys.push_back(Describe(key));
        start += key.byteCount;
        if (start < end) --end;  // the bytes left over begin the next key
    }
    while (start < stream.size()) {
        const DecodedKey key = DecodeKey(Bytes(stream, start, stream.size() - start), false);
        keys.push_back(Describe(key));
        if (key.byteCount == 0) break;
        start += key.byteCount;
    }
    return keys;
}

std::vector<std::string> Expected(const std::vector<Key>& keys) {
    std::vector<std::string> described;
    for (const Key& key : keys) described.push_back(Describe(key));
    return described;
}

class KeyDecoding : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoding, WholeStream) { EXPECT_EQ(DecodeAtOnce(GetParam().bytes), Expected(GetParam().keys)); }

TEST_P(KeyDecoding, ByteByByteWithPauseAtEnd) {
    EXPECT_EQ(DecodeByteByByte(GetParam().bytes), Expected(GetParam().keys));
}

const Case Cases[] = {
    {"Letter", "a", {{1, 'A', 'a', 0}}},
    {"LastLetter", "z", {{1, 'Z', 'z', 0}}},
    {"CapitalLetter", "A", {{1, 'A', 'A', Shift}}},
    {"LastCapitalLetter", "Z", {{1, 'Z', 'Z', Shift}}},
    {"Digit", "7", {{1, '7', '7', 0}}},
    {"FirstDigit", "0", {{1, '0', '0', 0}}},
    {"LastDigit", "9", {{1, '9', '9', 0}}},
    {"Space", " ", {{1, VK_SPACE, ' ', 0}}},
    {"Punctuation", "~", {{1, 0, '~', 0}}},
    {"CtrlSpaceGivesNul", std::string(1, '\0'), {{1, VK_SPACE, 0, Ctrl}}},
    {"CtrlLetter", "\x01", {{1, 'A', 1, Ctrl}}},
    {"CtrlBackslash", "\x1c", {{1, 0, 0x1c, Ctrl}}},
    {"CtrlZ", "\x1a", {{1, 'Z', 26, Ctrl}}},
    {"LastControlCode", "\x1f", {{1, 0, 31, Ctrl}}},
    {"FirstPunctuation", "!", {{1, 0, '!', 0}}},
    {"Backspace", "\x7f", {{1, VK_BACK, 0x7f, 0}}},
    {"Tab", "\t", {{1, VK_TAB, 9, 0}}},
    {"EnterAsCr", "\r", {{1, VK_RETURN, 13, 0}}},
    {"EnterAsLf", "\n", {{1, VK_RETURN, 10, 0}}},
    {"EscapeAlone", "\x1b", {{1, VK_ESCAPE, 27, 0}}},
    {"AltEscape", "\x1b\x1b", {{2, VK_ESCAPE, 27, Alt}}},
    {"AltLetter", "\033a", {{2, 'A', 'a', Alt}}},
    {"AltEnter", "\x1b\r", {{2, VK_RETURN, 13, Alt}}},
    {"AltUtf8Character", "\x1b\xc3\xa9", {{3, 0, 0xc3, Alt}}},
    {"Up", "\x1b[A", {{3, VK_UP, 0, Enhanced}}},
    {"Down", "\x1b[B", {{3, VK_DOWN, 0, Enhanced}}},
    {"Right", "\x1b[C", {{3, VK_RIGHT, 0, Enhanced}}},
    {"Left", "\x1b[D", {{3, VK_LEFT, 0, Enhanced}}},
    {"HomeCsi", "\x1b[H", {{3, VK_HOME, 0, Enhanced}}},
    {"EndCsi", "\x1b[F", {{3, VK_END, 0, Enhanced}}},
    {"UpSs3", "\x1bOA", {{3, VK_UP, 0, Enhanced}}},
    {"HomeSs3", "\x1bOH", {{3, VK_HOME, 0, Enhanced}}},
    {"HomeTilde", "\x1b[1~", {{4, VK_HOME, 0, Enhanced}}},
    {"Insert", "\x1b[2~", {{4, VK_INSERT, 0, Enhanced}}},
    {"Delete", "\x1b[3~", {{4, VK_DELETE, 0, Enhanced}}},
    {"EndTilde", "\x1b[4~", {{4, VK_END, 0, Enhanced}}},
    {"PageUp", "\x1b[5~", {{4, VK_PRIOR, 0, Enhanced}}},
    {"PageDown", "\x1b[6~", {{4, VK_NEXT, 0, Enhanced}}},
    // rxvt's Home and End.
    {"HomeRxvt", "\x1b[7~", {{4, VK_HOME, 0, Enhanced}}},
    {"EndRxvt", "\x1b[8~", {{4, VK_END, 0, Enhanced}}},
    {"F1Tilde", "\x1b[11~", {{5, VK_F1, 0, 0}}},
    {"F1Ss3", "\x1bOP", {{3, VK_F1, 0, 0}}},
    {"F4Ss3", "\x1bOS", {{3, VK_F4, 0, 0}}},
    {"F5", "\x1b[15~", {{5, VK_F5, 0, 0}}},
    {"F6", "\x1b[17~", {{5, VK_F6, 0, 0}}},
    {"F10", "\x1b[21~", {{5, VK_F10, 0, 0}}},
    {"F11", "\x1b[23~", {{5, VK_F11, 0, 0}}},
    {"F12", "\x1b[24~", {{5, VK_F12, 0, 0}}},
    // A 9 in a number: F8, and a modifier that holds one.
    {"F8", "\x1b[19~", {{5, VK_F8, 0, 0}}},
    {"F8WithModifiers", "\x1b[19;6~", {{7, VK_F8, 0, Shift | Ctrl}}},
    {"F9WithNineInModifier", "\x1b[20;9~x", {{7, VK_F9, 0, 0}, {1, 'X', 'x', 0}}},
    // rxvt says Shift, Ctrl and both by the final byte of a numbered key;
    // the byte after it is a key of its own.
    {"ShiftInsertRxvt", "\x1b[2$x", {{4, VK_INSERT, 0, Enhanced | Shift}, {1, 'X', 'x', 0}}},
    {"ShiftDeleteRxvt", "\x1b[3$ ", {{4, VK_DELETE, 0, Enhanced | Shift}, {1, VK_SPACE, ' ', 0}}},
    {"ShiftFindRxvt", "\x1b[1$7", {{4, VK_HOME, 0, Enhanced | Shift}, {1, '7', '7', 0}}},
    {"ShiftPageUpAndDownRxvt",
     "\x1b[5$\x1b[6$",
     {{4, VK_PRIOR, 0, Enhanced | Shift}, {4, VK_NEXT, 0, Enhanced | Shift}}},
    {"ShiftHomeAndEndRxvt", "\x1b[7$\x1b[8$", {{4, VK_HOME, 0, Enhanced | Shift}, {4, VK_END, 0, Enhanced | Shift}}},
    {"ShiftF11Rxvt", "\x1b[23$a", {{5, VK_F11, 0, Shift}, {1, 'A', 'a', 0}}},
    {"ShiftF12Rxvt", "\x1b[24$", {{5, VK_F12, 0, Shift}}},
    {"CtrlDeleteRxvt", "\x1b[3^x", {{4, VK_DELETE, 0, Enhanced | Ctrl}, {1, 'X', 'x', 0}}},
    {"CtrlF1Rxvt", "\x1b[11^", {{5, VK_F1, 0, Ctrl}}},
    {"CtrlShiftDeleteRxvt", "\x1b[3@x", {{4, VK_DELETE, 0, Enhanced | Shift | Ctrl}, {1, 'X', 'x', 0}}},
    {"CtrlShiftF11Rxvt", "\x1b[23@", {{5, VK_F11, 0, Shift | Ctrl}}},
    {"AltShiftDeleteRxvt", "\x1b\x1b[3$x", {{5, VK_DELETE, 0, Enhanced | Shift | Alt}, {1, 'X', 'x', 0}}},
    {"DollarWithoutNumber", "\x1b[$x", {{3, 0, 0, 0}, {1, 'X', 'x', 0}}},
    // After two parameters or a private marker, "$" is an intermediate byte,
    // as in the reply to a mode query.
    {"ModeReplyWithDollar", "\x1b[?1;2$yx", {{8, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"AnsiModeReplyWithDollar", "\x1b[4;2$yx", {{7, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"TildeCodesBesideTheFunctionKeys", "\x1b[10~\x1b[16~\x1b[22~", {{5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}}},
    {"F1LinuxConsole", "\x1b[[A", {{4, VK_F1, 0, 0}}},
    {"F5LinuxConsole", "\x1b[[E", {{4, VK_F5, 0, 0}}},
    {"CtrlUp", "\x1b[1;5A", {{6, VK_UP, 0, Enhanced | Ctrl}}},
    // rxvt's Shift and Ctrl with an arrow, in the final byte's case.
    {"ShiftArrowsRxvt",
     "\x1b[a\x1b[b\x1b[c\x1b[d",
     {{3, VK_UP, 0, Enhanced | Shift},
      {3, VK_DOWN, 0, Enhanced | Shift},
      {3, VK_RIGHT, 0, Enhanced | Shift},
      {3, VK_LEFT, 0, Enhanced | Shift}}},
    {"CtrlArrowsRxvt",
     "\x1bOa\x1bOb\x1bOc\x1bOd",
     {{3, VK_UP, 0, Enhanced | Ctrl},
      {3, VK_DOWN, 0, Enhanced | Ctrl},
      {3, VK_RIGHT, 0, Enhanced | Ctrl},
      {3, VK_LEFT, 0, Enhanced | Ctrl}}},
    {"AltShiftUpRxvt", "\x1b\x1b[a", {{4, VK_UP, 0, Enhanced | Shift | Alt}}},
    {"AltCtrlUpRxvt", "\x1b\x1bOa", {{4, VK_UP, 0, Enhanced | Ctrl | Alt}}},
    {"KeypadBegin", "\x1bOE\x1b[E\x1b[G", {{3, VK_CLEAR, 0, 0}, {3, VK_CLEAR, 0, 0}, {3, VK_CLEAR, 0, 0}}},
    {"KeypadComma", "\x1bOl", {{3, VK_SEPARATOR, 0, 0}}},
    {"F13ToF20",
     "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[34~",
     {{5, VK_F13, 0, 0},
      {5, VK_F14, 0, 0},
      {5, VK_F15, 0, 0},
      {5, VK_F16, 0, 0},
      {5, VK_F17, 0, 0},
      {5, VK_F20, 0, 0}}},
    {"CtrlF15Rxvt", "\x1b[28^", {{5, VK_F15, 0, Ctrl}}},
    {"NoKeyHasThreeNumbers", "\x1b[1;2;3A", {{8, 0, 0, 0}}},
    {"AltLeft", "\x1b[1;3D", {{6, VK_LEFT, 0, Enhanced | Alt}}},
    {"ShiftDelete", "\x1b[3;2~", {{6, VK_DELETE, 0, Enhanced | Shift}}},
    {"CtrlShiftF5", "\x1b[15;6~", {{7, VK_F5, 0, Shift | Ctrl}}},
    {"ShiftTabTypesATab", "\x1b[Z", {{3, VK_TAB, 9, Shift}}},
    // No terminal sends back tab as SS3.
    {"Ss3ZIsNoKey", "\x1bOZ", {{3, 0, 0, 0}}},
    // Keys in xterm's modifyOtherKeys and the CSI u encodings: the key of
    // that Unicode code, with the character Windows types for it.
    {"ShiftEnterModifyOtherKeys", "\x1b[27;2;13~", {{10, VK_RETURN, '\r', Shift}}},
    {"CtrlEnterModifyOtherKeys", "\x1b[27;5;13~", {{10, VK_RETURN, '\n', Ctrl}}},
    {"CtrlTabModifyOtherKeys", "\x1b[27;5;9~", {{9, VK_TAB, 0, Ctrl}}},
    {"CtrlMinusModifyOtherKeys", "\x1b[27;5;45~", {{10, 0, 0, Ctrl}}},
    {"CtrlIModifyOtherKeys", "\x1b[27;5;105~", {{11, 'I', 9, Ctrl}}},
    {"CtrlShiftAModifyOtherKeys", "\x1b[27;6;65~", {{10, 'A', 1, Shift | Ctrl}}},
    {"ShiftSpaceModifyOtherKeys", "\x1b[27;2;32~", {{10, VK_SPACE, ' ', Shift}}},
    {"AltAModifyOtherKeys", "\x1b[27;3;97~", {{10, 'A', 'a', Alt}}},
    {"ModifyOtherKeysWithFourNumbersIsNoKey", "\x1b[27;5;13;1~", {{12, 0, 0, 0}}},
    {"ThreeNumbersOtherThanModifyOtherKeys", "\x1b[28;5;13~", {{10, 0, 0, 0}}},
    {"CtrlACsiU", "\x1b[97;5u", {{7, 'A', 1, Ctrl}}},
    {"CtrlBracketCsiU", "\x1b[91;5u", {{7, 0, 27, Ctrl}}},
    {"CtrlDigitCsiU", "\x1b[50;5u", {{7, '2', 0, Ctrl}}},
    {"CtrlAltACsiU", "\x1b[97;7u", {{7, 'A', 0, Alt | Ctrl}}},
    {"CtrlEnterCsiU", "\x1b[13;5u", {{7, VK_RETURN, '\n', Ctrl}}},
    {"CtrlBackspaceCsiU", "\x1b[127;5u", {{8, VK_BACK, 0x7f, Ctrl}}},
    {"AltACsiU", "\x1b[97;3u", {{7, 'A', 'a', Alt}}},
    {"ShiftACsiU", "\x1b[97;2u", {{7, 'A', 'A', Shift}}},
    {"EscapeCsiU", "\x1b[27u", {{5, VK_ESCAPE, 27, 0}}},
    {"ShiftTabCsiU", "\x1b[9;2u", {{6, VK_TAB, '\t', Shift}}},
    {"NonAsciiCsiU", "\x1b[233u", {{6, 0, 0xc3, 0}}},
    {"ThreeByteCodeCsiU", "\x1b[8364u", {{7, 0, 0xe2, 0}}},
    {"FourByteCodeCsiU", "\x1b[128512u", {{9, 0, 0xf0, 0}}},
    {"KittyF13IsNoKey", "\x1b[57376u", {{8, 0, 0, 0}}},
    {"KittyShiftAloneIsNoKey", "\x1b[57441;2u", {{10, 0, 0, 0}}},
    {"SurrogateCsiUIsNoKey", "\x1b[55296u", {{8, 0, 0, 0}}},
    // A terminal sends Ctrl+A as "a" with Ctrl; the Bull DKU7102's F1 is so.
    {"ControlCodeCsiUIsNoKey", "\x1b[1u", {{4, 0, 0, 0}}},
    {"BeyondUnicodeCsiUIsNoKey", "\x1b[1114112u", {{10, 0, 0, 0}}},
    // Without a number it stays the FreeBSD console's Ctrl+F11.
    {"BareCsiUIsFreeBsdCtrlF11", "\x1b[u", {{3, VK_F11, 0, Ctrl}}},
    {"UnknownTildeKey", "\x1b[99~", {{5, 0, 0, 0}}},
    {"SequenceWithPrivateAndIntermediateBytes", "\x1b[?25 c", {{7, 0, 0, 0}}},
    {"CsiCutShortByPauseIsAltBracket", "\x1b[", {{2, 0, '[', Alt}}},
    {"Ss3CutShortByPauseIsAltO", "\x1bO", {{2, 'O', 'O', Shift | Alt}}},
    {"CsiCutShortAfterParameters", "\x1b[1;", {{4, 0, 0, 0}}},
    {"CsiBrokenByControlByte", "\x1b[1\x01", {{3, 0, 0, 0}, {1, 'A', 1, Ctrl}}},
    {"CsiBrokenRightAfterIntroducer", "\x1b[\x7f", {{2, 0, '[', Alt}, {1, VK_BACK, 0x7f, 0}}},
    // Cut short, the Linux console's introducer is the FreeBSD console's
    // Ctrl+Shift+F6.
    {"LinuxConsoleCutShort", "\x1b[[", {{3, VK_F6, 0, Shift | Ctrl}}},
    {"TwoByteUtf8", "\xc3\xa9", {{2, 0, 0xc3, 0}}},
    {"ThreeByteUtf8", "\xe2\x82\xac", {{3, 0, 0xe2, 0}}},
    {"FourByteUtf8", "\xf0\x9f\x98\x80", {{4, 0, 0xf0, 0}}},
    // The first and last lead byte of each length.
    {"TwoByteUtf8FirstLead", "\xc2\x80", {{2, 0, 0xc2, 0}}},
    {"TwoByteUtf8LastLead", "\xdf\xbf", {{2, 0, 0xdf, 0}}},
    {"ThreeByteUtf8FirstLead", "\xe0\xa0\x80", {{3, 0, 0xe0, 0}}},
    {"ThreeByteUtf8LastLead", "\xef\xbf\xbf", {{3, 0, 0xef, 0}}},
    {"FourByteUtf8FirstLead", "\xf0\x90\x80\x80", {{4, 0, 0xf0, 0}}},
    {"FourByteUtf8LastLead", "\xf4\x8f\xbf\xbf", {{4, 0, 0xf4, 0}}},
    {"OverlongLeadC1", "\xc1\x80", {{1, 0, 0xc1, 0}, {1, 0, 0x80, 0}}},
    {"LeadF5BeyondUnicode", "\xf5\x80\x80\x80", {{1, 0, 0xf5, 0}, {1, 0, 0x80, 0}, {1, 0, 0x80, 0}, {1, 0, 0x80, 0}}},
    {"StrayContinuationByte", "\x80", {{1, 0, 0x80, 0}}},
    {"LeadByteThenAscii", "\303a", {{1, 0, 0xc3, 0}, {1, 'A', 'a', 0}}},
    {"ThreeByteBrokenAfterTwo", "\342\202a", {{2, 0, 0xe2, 0}, {1, 'A', 'a', 0}}},
    {"LeadByteCutShortByPause", "\xf0\x9f", {{2, 0, 0xf0, 0}}},
    {"LeadByteThenEscapeSequence", "\xc3\x1b[A", {{1, 0, 0xc3, 0}, {3, VK_UP, 0, Enhanced}}},
    {"NeverALeadByte", "\xc0\x80\xff", {{1, 0, 0xc0, 0}, {1, 0, 0x80, 0}, {1, 0, 0xff, 0}}},
    {"KeysInARow", "a\x1b[Bb", {{1, 'A', 'a', 0}, {3, VK_DOWN, 0, Enhanced}, {1, 'B', 'b', 0}}},
    {"SequencesInARow", "\x1b[A\x1bOB", {{3, VK_UP, 0, Enhanced}, {3, VK_DOWN, 0, Enhanced}}},
    // Alt as an ESC in front of a key that sends a sequence: one key, with
    // Alt, that types nothing, even where the key alone types a character.
    {"AltUp", "\x1b\x1b[A", {{4, VK_UP, 0, Enhanced | Alt}}},
    {"AltUpSs3", "\x1b\x1bOA", {{4, VK_UP, 0, Enhanced | Alt}}},
    {"AltF1Ss3", "\x1b\x1bOP", {{4, VK_F1, 0, Alt}}},
    {"AltF5", "\x1b\x1b[15~", {{6, VK_F5, 0, Alt}}},
    {"AltCtrlShiftF5", "\x1b\x1b[15;6~", {{8, VK_F5, 0, Shift | Alt | Ctrl}}},
    {"AltF1LinuxConsole", "\x1b\x1b[[A", {{5, VK_F1, 0, Alt}}},
    {"AltShiftTab", "\x1b\x1b[Z", {{4, VK_TAB, 0, Shift | Alt}}},
    {"AltKeypadPlus", "\x1b\x1bOk", {{4, VK_ADD, 0, Alt}}},
    {"AltKeypadEnter", "\x1b\x1bOM", {{4, VK_RETURN, 0, Enhanced | Alt}}},
    {"AltEscapeThenLetter", "\033\033a", {{2, VK_ESCAPE, 27, Alt}, {1, 'A', 'a', 0}}},
    {"AltEscapeTwice", "\x1b\x1b\x1b\x1b", {{2, VK_ESCAPE, 27, Alt}, {2, VK_ESCAPE, 27, Alt}}},
    {"AltEscapeThenBracketCutShort", "\x1b\x1b[", {{2, VK_ESCAPE, 27, Alt}, {1, 0, '[', 0}}},
    {"AltEscapeThenBracketBroken", "\x1b\x1b[\x7f", {{2, VK_ESCAPE, 27, Alt}, {1, 0, '[', 0}, {1, VK_BACK, 0x7f, 0}}},
    {"EscapeThenSequenceCutShortAfterParameters", "\x1b\x1b[1;", {{1, VK_ESCAPE, 27, 0}, {4, 0, 0, 0}}},
    {"AltUpThenLetter", "\x1b\x1b[Ax", {{4, VK_UP, 0, Enhanced | Alt}, {1, 'X', 'x', 0}}},
    // No terminal sends Alt as an ESC in front of a report or a string: the
    // ESC is the Escape key, and what follows is read whole as no key.
    {"EscapeThenX10MouseReport", "\x1b\x1b[M *%x", {{1, VK_ESCAPE, 27, 0}, {6, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"EscapeThenUtf8MouseReport", "\x1b\x1b[M#\xc3\x80%", {{1, VK_ESCAPE, 27, 0}, {7, 0, 0, 0}}},
    {"EscapeThenSgrMouseReport", "\x1b\x1b[<0;10;5Mx", {{1, VK_ESCAPE, 27, 0}, {10, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"EscapeThenUrxvtMouseReport", "\x1b\x1b[32;10;5M", {{1, VK_ESCAPE, 27, 0}, {10, 0, 0, 0}}},
    {"EscapeThenDeviceAttributesReply", "\x1b\x1b[?64;1c", {{1, VK_ESCAPE, 27, 0}, {8, 0, 0, 0}}},
    {"EscapeThenModeReply", "\x1b\x1b[4;2$y", {{1, VK_ESCAPE, 27, 0}, {7, 0, 0, 0}}},
    {"EscapeThenOsc", "\x1b\x1b]11;rgb:0/0/0\x1b\\x", {{1, VK_ESCAPE, 27, 0}, {16, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"EscapeThenOscEndedByBell", "\x1b\x1b]0;t\a", {{1, VK_ESCAPE, 27, 0}, {6, 0, 0, 0}}},
    {"EscapeThenDcs", "\x1b\x1bP1$r0m\x1b\\", {{1, VK_ESCAPE, 27, 0}, {9, 0, 0, 0}}},
    {"EscapeThenFocusIn", "\x1b\x1b[Ix", {{1, VK_ESCAPE, 27, 0}, {3, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"EscapeThenFocusOut", "\x1b\x1b[O", {{1, VK_ESCAPE, 27, 0}, {3, 0, 0, 0}}},
    {"EscapeThenPasteStart", "\x1b\x1b[200~x", {{1, VK_ESCAPE, 27, 0}, {6, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"EscapeThenPasteEnd", "\x1b\x1b[201~", {{1, VK_ESCAPE, 27, 0}, {6, 0, 0, 0}}},
    {"EscapeThenStatusReply", "\x1b\x1b[0n", {{1, VK_ESCAPE, 27, 0}, {4, 0, 0, 0}}},
    {"EscapeThenWindowStateReply", "\x1b\x1b[1t", {{1, VK_ESCAPE, 27, 0}, {4, 0, 0, 0}}},
    {"EscapeThenBareCsiTheTableDoesNotName", "\x1b\x1b[J", {{1, VK_ESCAPE, 27, 0}, {3, 0, 0, 0}}},
    // Alt with a key that the table does not name is still Alt with a key,
    // which types nothing: the function keys of xterm's Sun, HP and legacy
    // modes, its old modifier encodings, PuTTY's VT100+ keys.
    {"AltUnknownTildeKey", "\x1b\x1b[99~", {{6, 0, 0, Alt}}},
    {"AltUnknownSs3Key", "\x1b\x1bOz", {{4, 0, 0, Alt}}},
    {"AltF5PuttyVt100", "\x1b\x1bOT", {{4, 0, 0, Alt}}},
    {"AltF13XtermLegacy", "\x1b\x1b[42~", {{6, 0, 0, Alt}}},
    {"AltShiftLeftXtermPcc1", "\x1b\x1b[2D", {{5, 0, 0, Alt}}},
    {"AltShiftLeftXtermPcc3", "\x1b\x1b[>1;2D", {{8, 0, 0, Shift | Alt}}},
    {"AltCtrlUnknownTildeKey", "\x1b\x1b[35;5~", {{8, 0, 0, Alt | Ctrl}}},
    {"AltShiftUnknownSs3Key", "\x1b\x1bO2T", {{5, 0, 0, Shift | Alt}}},
    {"AltAgainSun", "\x1b\x1b[193z", {{7, 0, 0, Alt}}},
    {"AltUnknownKeyThenLetter", "\x1b\x1b[42~x", {{6, 0, 0, Alt}, {1, 'X', 'x', 0}}},
    // Escape, then a string too long to keep: one record, whose rest its
    // reader drops, so that none of it is left behind the Escape.
    {"EscapeThenEndlessString",
     "\x1b\x1b]" + std::string(Platform::MaxKeyBytes, 'x'),
     {{Platform::MaxKeyBytes, VK_ESCAPE, 27, 0}, {1, 'X', 'x', 0}, {1, 'X', 'x', 0}, {1, 'X', 'x', 0}}},
    // ESC [ M alone is st's Ctrl+Delete: with Alt in front, one key.
    {"CtrlDeleteSt", "\x1b[M", {{3, VK_DELETE, 0, Enhanced | Ctrl}}},
    {"AltCtrlDeleteSt", "\x1b\x1b[M", {{4, VK_DELETE, 0, Enhanced | Ctrl | Alt}}},
    // The cursor position report is also xterm's Shift+F3, so with an ESC
    // in front it is Alt with that key.
    {"CursorPositionReportIsShiftF3", "\x1b[1;2R", {{6, VK_F3, 0, Shift}}},
    {"AltBeforeCursorPositionReport", "\x1b\x1b[1;2R", {{7, VK_F3, 0, Shift | Alt}}},
    {"EscapeThenStringCutShort", "\x1b\x1b_ab", {{1, VK_ESCAPE, 27, 0}, {4, 0, 0, 0}}},
    // Alt in the modifier parameter: the same key, and no character either.
    {"AltKeypad1InModifier", "\x1bO3q", {{4, VK_NUMPAD1, 0, Alt}}},
    {"AltKeypad1InSecondParameter", "\x1bO1;3q", {{6, VK_NUMPAD1, 0, Alt}}},
    {"AltKeypad1ByEscape", "\x1b\x1bOq", {{4, VK_NUMPAD1, 0, Alt}}},
    {"AltKeypadEnterInModifier", "\x1bO3M", {{4, VK_RETURN, 0, Enhanced | Alt}}},
    {"AltShiftTabInModifier", "\x1b[1;3Z", {{6, VK_TAB, 0, Shift | Alt}}},
    {"ShiftF1Ss3InModifier", "\x1bO2P", {{4, VK_F1, 0, Shift}}},
    // The keypad in keypad-transmit mode types its characters.
    {"KeypadEnter", "\x1bOM", {{3, VK_RETURN, 13, Enhanced}}},
    {"KeypadMultiply", "\x1bOj", {{3, VK_MULTIPLY, '*', 0}}},
    {"KeypadPlus", "\x1bOk", {{3, VK_ADD, '+', 0}}},
    {"KeypadMinus", "\x1bOm", {{3, VK_SUBTRACT, '-', 0}}},
    {"KeypadDivide", "\x1bOo", {{3, VK_DIVIDE, '/', Enhanced}}},
    {"KeypadPoint", "\x1bOn", {{3, VK_DECIMAL, '.', 0}}},
    {"KeypadDigits",
     "\x1bOp\x1bOq\x1bOu\x1bOy",
     {{3, VK_NUMPAD0, '0', 0}, {3, VK_NUMPAD1, '1', 0}, {3, VK_NUMPAD5, '5', 0}, {3, VK_NUMPAD9, '9', 0}}},
    // Only as SS3: ESC [ j is the FreeBSD console's Shift+F12 (and ESC [ M
    // begins a mouse report).
    {"CsiWithKeypadLetterTypesNothing", "\x1b[j", {{3, VK_F12, 0, Shift}}},
    {"FreeBsdConsoleCtrlF1", "\x1b[k", {{3, VK_F1, 0, Ctrl}}},
    {"FreeBsdConsoleF8ToF12", "\x1b[T\x1b[X", {{3, VK_F8, 0, 0}, {3, VK_F12, 0, 0}}},
    {"SunF1", "\x1b[224z", {{6, VK_F1, 0, 0}}},
    {"AltSunF1", "\x1b\x1b[224z", {{7, VK_F1, 0, Alt}}},
    // What a terminal sends that is no key: one record, without a character.
    // Only the row 1 of a cursor position report is also a key (F3 with a
    // modifier): any other row makes none, and Esc in front of it is Esc.
    {"CursorPositionReport", "\x1b[12;40Rx", {{8, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"CursorPositionReportInRowOneIsF3", "\x1b[1;40R", {{7, VK_F3, 0, Shift | Alt | Ctrl}}},
    {"EscapeThenCursorPositionReport", "\x1b\x1b[12;40R", {{1, VK_ESCAPE, 27, 0}, {8, 0, 0, 0}}},
    {"X10MouseReport", "\x1b[M *%x", {{6, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"X10MouseReportTakesAnyBytesFromSpaceOn", "\x1b[M\xff \x7fx", {{6, 0, 0, 0}, {1, 'X', 'x', 0}}},
    // urxvt cuts a report past column 223 short; the ESC of the next ends it.
    {"X10MouseReportsCutShortByUrxvt", "\x1b[M \x1b[M#", {{4, 0, 0, 0}, {4, 0, 0, 0}}},
    {"X10MouseReportEndsBeforeAControlByte", "\x1b[M \x7f\x01", {{5, 0, 0, 0}, {1, 'A', 1, Ctrl}}},
    {"CtrlDeleteStBeforeASequence", "\x1b[M\x1b[A", {{3, VK_DELETE, 0, Enhanced | Ctrl}, {3, VK_UP, 0, Enhanced}}},
    {"X10MouseReportCutShort", "\x1b[M ", {{4, 0, 0, 0}}},
    // In UTF-8 mode a column or row from 96 on takes two bytes.
    {"X10MouseReportUtf8Column", "\x1b[M#\xc3\x80%x", {{7, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"X10MouseReportUtf8ColumnAndRow", "\x1b[M#\xc3\x80\xc2\xa0x", {{8, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"X10MouseReportUtf8AllThree", "\x1b[M\xc2\x80\xdf\xbf\xc2\xa0\xc3\xa9", {{9, 0, 0, 0}, {2, 0, 0xc3, 0}}},
    {"X10MouseReportUtf8CutShortInARow", "\x1b[M#!\xc3", {{6, 0, 0, 0}}},
    // A lead byte without its continuation is one value, as in plain mode.
    {"X10MouseReportLeadByteAlone", "\x1b[M\xc3!\xc3x", {{6, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"SgrMousePressAndRelease", "\x1b[<0;10;5M\x1b[<0;10;5m", {{10, 0, 0, 0}, {10, 0, 0, 0}}},
    {"UrxvtMouseReport", "\x1b[32;10;5M", {{10, 0, 0, 0}}},
    {"DeviceAttributesReply", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cx", {{35, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"ReplyWithPrivateMarkerIsNoKey", "\x1b[?1;3A", {{7, 0, 0, 0}}},
    {"UnknownKeyHasNoModifiers", "\x1b[99;5~", {{7, 0, 0, 0}}},
    {"OscEndedByStringTerminator", "\x1b]11;rgb:ffff/ffff/dddd\x1b\\x", {{25, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"OscEndedByBell", "\x1b]0;title\ax", {{10, 0, 0, 0}, {1, 'X', 'x', 0}}},
    {"DcsReply", "\x1bP1$r0m\x1b\\", {{9, 0, 0, 0}}},
    {"BellEndsOnlyOsc", "\x1bPa\ab\x1b\\", {{7, 0, 0, 0}}},
    {"ApcReply", "\x1b_Gi=31;OK\x1b\\", {{12, 0, 0, 0}}},
    {"PmString", "\x1b^note\x1b\\", {{8, 0, 0, 0}}},
    {"SosString", "\x1bXnote\x1b\\", {{8, 0, 0, 0}}},
    {"EmptyString", "\x1b]\x1b\\", {{4, 0, 0, 0}}},
    // Stalled or broken off, a string ends as no key with what came of it.
    {"StringCutShortByPause", "\x1b]11;rgb:ff", {{11, 0, 0, 0}}},
    {"StringCutShortInItsTerminator", "\x1b]11;x\x1b", {{7, 0, 0, 0}}},
    {"StringBrokenOffBySequence", "\x1bPab\x1b[A", {{4, 0, 0, 0}, {3, VK_UP, 0, Enhanced}}},
    // The introducer alone is a person's Alt and that key.
    {"AltRightBracket", "\x1b]", {{2, 0, ']', Alt}}},
    {"AltShiftP", "\x1bP", {{2, 'P', 'P', Shift | Alt}}},
    {"AltUnderscore", "\x1b_", {{2, 0, '_', Alt}}},
    {"AltCaret", "\x1b^", {{2, 0, '^', Alt}}},
    {"AltShiftX", "\x1bX", {{2, 'X', 'X', Shift | Alt}}},
    {"AltRightBracketThenUp", "\x1b]\x1b[A", {{2, 0, ']', Alt}, {3, VK_UP, 0, Enhanced}}},
    {"AltEscapeThenRightBracket", "\x1b\x1b]", {{2, VK_ESCAPE, 27, Alt}, {1, 0, ']', 0}}},
    // A paste's markers are keys without a character; its text, keys.
    {"EmptyBracketedPaste", "\x1b[200~\x1b[201~", {{6, 0, 0, 0}, {6, 0, 0, 0}}},
    {"BracketedPasteWithText",
     "\x1b[200~ab\x1b[201~",
     {{6, 0, 0, 0}, {1, 'A', 'a', 0}, {1, 'B', 'b', 0}, {6, 0, 0, 0}}},
    // A sequence that never ends must not keep the reader waiting for ever:
    // it is decided at the longest a record can be, with Alt in front too,
    // and what follows is new keys. One at that length is still a key.
    {"EndlessSequenceEndsAtMaxKeyBytes",
     "\x1b[" + std::string(Platform::MaxKeyBytes, '1'),
     {{Platform::MaxKeyBytes, 0, 0, 0}, {1, '1', '1', 0}, {1, '1', '1', 0}}},
    {"EscapeThenEndlessSequence",
     "\x1b\x1b[" + std::string(Platform::MaxKeyBytes, '1'),
     {{Platform::MaxKeyBytes, VK_ESCAPE, 27, 0}, {1, '1', '1', 0}, {1, '1', '1', 0}, {1, '1', '1', 0}}},
    {"KeyOfMaxKeyBytes",
     "\x1b[" + std::string(Platform::MaxKeyBytes - 6, '0') + "1;5A",
     {{Platform::MaxKeyBytes, VK_UP, 0, Enhanced | Ctrl}}},
    {"KeyOfMaxKeyBytesWithAlt",
     "\x1b\x1b[" + std::string(Platform::MaxKeyBytes - 7, '0') + "1;5A",
     {{Platform::MaxKeyBytes, VK_UP, 0, Enhanced | Alt | Ctrl}}},
    {"KeyOneByteLongerThanMaxKeyBytes",
     "\x1b[" + std::string(Platform::MaxKeyBytes - 5, '0') + "1;5A",
     {{Platform::MaxKeyBytes, 0, 0, 0}, {1, 'A', 'A', Shift}}},
    // A runaway string ends at the longest a record can be.
    {"RunawayString",
     "\x1b]" + std::string(Platform::MaxKeyBytes - 2, '1') + "x",
     {{Platform::MaxKeyBytes, 0, 0, 0}, {1, 'X', 'x', 0}}},
};

// A record cut at MaxKeyBytes, read on behind its tail as the console does:
// how many bytes the string or sequence takes in all.
std::size_t LengthReadOn(const std::string& stream) {
    std::vector<std::uint8_t> bytes(stream.begin(), stream.begin() + Platform::MaxKeyBytes);
    if (DecodeKey(bytes, true).byteCount != Platform::MaxKeyBytes) return 0;
    std::size_t next = Platform::MaxKeyBytes;
    bytes.resize(Platform::ShortenToTail(bytes));
    for (;;) {
        const bool more = next < stream.size();
        if (more) bytes.push_back(static_cast<std::uint8_t>(stream[next++]));
        const std::size_t taken = DecodeKey(bytes, more).byteCount;
        if (taken != 0) return next - (bytes.size() - taken);
        bytes.resize(Platform::ShortenToTail(bytes));
    }
}

struct LongCase {
    const char* name;
    std::string bytes;
    std::size_t length;
};

void PrintTo(const LongCase& testCase, std::ostream* out) { *out << testCase.name; }

class LongRecord : public testing::TestWithParam<LongCase> {};

TEST_P(LongRecord, EndsWhereTheWholeWould) { EXPECT_EQ(LengthReadOn(GetParam().bytes), GetParam().length); }

const std::string LongText(5000, 'q');

const LongCase LongCases[] = {
    {"DcsEndedBySt", "\x1bP" + LongText + "\x1b\\x", 5004},
    {"OscEndedByBell", "\x1b]" + LongText + "\ax", 5003},
    {"SequenceWithIntermediateAfterTheCut", "\x1b[?" + std::string(5000, '1') + "$yx", 5005},
    {"RxvtShiftKeyAfterTheCut", "\x1b[" + std::string(5000, '1') + "$x", 5003},
    {"StEndingAtTheCut", "\x1bP" + std::string(Platform::MaxKeyBytes - 3, 'q') + "\x1b\\x", Platform::MaxKeyBytes + 1},
    {"StEndingExactlyAtTheCut", "\x1bP" + std::string(Platform::MaxKeyBytes - 4, 'q') + "\x1b\\x",
     Platform::MaxKeyBytes},
    {"EscapeThenOscEndedByBell", "\x1b\x1b]" + LongText + "\ax", 5004},
    {"EscapeThenSequenceEndedByFinalByte", "\x1b\x1b[" + std::string(4200, '1') + "mx", 4204},
    {"StringBrokenOffBySequence", "\x1b_" + LongText + "\x1b[A", 5002},
    {"StringStalled", "\x1b^" + LongText, 5002},
    {"StringStalledInItsTerminator", "\x1bX" + LongText + "\x1b", 5003},
    {"SequenceEndedByFinalByte", "\x1b[" + std::string(5000, '1') + "mx", 5003},
    {"SequenceBrokenByControlByte", "\x1b[" + std::string(5000, '1') + "\x01", 5002},
    {"KeyEndingAtTheCut", "\x1b[" + std::string(Platform::MaxKeyBytes - 5, '1') + ";5Ax", Platform::MaxKeyBytes},
    {"KeyWithAltEndingAtTheCut", "\x1b\x1b[" + std::string(Platform::MaxKeyBytes - 7, '0') + "1;5Ax",
     Platform::MaxKeyBytes},
};

struct PieceCase {
    const char* name;
    std::string bytes;
    bool growsOnlyInOnePiece;
};

void PrintTo(const PieceCase& testCase, std::ostream* out) { *out << testCase.name; }

class UndecidedBytes : public testing::TestWithParam<PieceCase> {};

TEST_P(UndecidedBytes, GrowOnlyInOnePieceWhereATerminalWritesThem) {
    const PieceCase& testCase = GetParam();
    const auto bytes = Bytes(testCase.bytes, 0, testCase.bytes.size());
    ASSERT_EQ(DecodeKey(bytes, true).byteCount, 0U);
    EXPECT_EQ(Platform::GrowsOnlyInOnePiece(bytes), testCase.growsOnlyInOnePiece);
}

const PieceCase PieceCases[] = {
    {"Csi", "\x1b[", true},
    {"Ss3", "\x1bO", true},
    {"Osc", "\x1b]", true},
    {"Dcs", "\x1bP", true},
    {"Apc", "\x1b_", true},
    {"Pm", "\x1b^", true},
    {"Sos", "\x1bX", true},
    {"CsiBehindEscape", "\x1b\x1b[", true},
    {"X10MouseOpening", "\x1b[M", true},
    {"X10MouseReportThatMayBeWide", "\x1b[MC\xc2\x80", true},
    {"X10MouseReportBehindEscape", "\x1b\x1b[M ", true},
    // A person types Esc, or Esc before a key, as slowly as a person does.
    {"EscapeAlone", "\x1b", false},
    {"EscapeEscape", "\x1b\x1b", false},
    {"CsiWithParameters", "\x1b[1;", false},
    {"StringWithText", "\x1b]11;", false},
    {"LinuxConsoleOpening", "\x1b[[", false},
    {"Utf8LeadByte", "\xc3", false},
};

// --- The key table: the first row that names a key gives it. ---

using Platform::KeyTable::Introducer;
using Platform::KeyTable::KeyRow;

const char* const IntroducerNames[] = {"None", "Csi", "Ss3", "CsiOrSs3", "LinuxConsole", "BareCsi"};

std::string Byte(unsigned byte) {
    char text[8];
    if (byte > ' ' && byte < 0x7F && byte != '\\' && byte != '\'')
        std::snprintf(text, sizeof text, "%c", static_cast<char>(byte));
    else
        std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// A row as the table writes it: introducer, number, final byte, count.
std::string Describe(const KeyRow& row) {
    return "{" + std::string(IntroducerNames[static_cast<int>(row.introducer)]) + ", " + std::to_string(row.number) +
           ", '" + Byte(row.finalByte) + "', " + std::to_string(row.count) + "}";
}

// What becomes of the keys a row names: how many it gives, and those that a
// row above it gives instead, by their codes (the final byte, or a numbered
// row's number), one of them told in full.
struct RowKeys {
    std::size_t given = 0;
    std::set<unsigned> takenAbove;
    std::string takenExample;
};

// Every character, and every introducer, number and final byte of a
// sequence, that the decoder may ask the table for, through the rows in the
// order it tries them. Only CSI and SS3 sequences carry a number, and no row
// names one past its first number and count together. CsiOrSs3 is a row's
// only: a key comes with one introducer.
std::map<const KeyRow*, RowKeys> WhatEachRowGives() {
    constexpr unsigned NumberEnd = 2 * 256;
    const auto rows = Platform::KeyTable::Rows();
    std::map<const KeyRow*, RowKeys> result;
    for (const KeyRow& row : rows) result[&row];
    for (const Introducer introducer :
         {Introducer::None, Introducer::Csi, Introducer::Ss3, Introducer::LinuxConsole, Introducer::BareCsi}) {
        const bool numbered = introducer == Introducer::Csi || introducer == Introducer::Ss3;
        for (unsigned number = 0; number < (numbered ? NumberEnd : 1); ++number) {
            for (unsigned code = 0; code < 256; ++code) {
                const auto finalByte = static_cast<std::uint8_t>(code);
                const KeyRow* giver = nullptr;
                for (const KeyRow& row : rows) {
                    if (!Platform::KeyTable::Names(row, introducer, number, finalByte)) continue;
                    RowKeys& keys = result[&row];
                    if (giver == nullptr) {
                        giver = &row;
                        ++keys.given;
                        continue;
                    }
                    keys.takenAbove.insert(row.number != 0 ? number : finalByte);
                    if (keys.takenExample.empty())
                        keys.takenExample = std::string(IntroducerNames[static_cast<int>(introducer)]) + ", number " +
                                            std::to_string(number) + ", '" + Byte(finalByte) + "' to " +
                                            Describe(*giver);
                }
            }
        }
    }
    return result;
}

// A row whose keys the rows above it all name is a key added in vain: its
// bytes stay what those rows make of them.
TEST(KeyTable, EveryRowGivesAKeyOfItsOwn) {
    std::vector<std::string> shadowed;
    for (const auto& [row, keys] : WhatEachRowGives())
        if (keys.given == 0)
            shadowed.push_back(Describe(*row) + ": every key it names goes above it, " + keys.takenExample);
    EXPECT_EQ(shadowed, std::vector<std::string>{});
}

std::set<unsigned> Codes(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

// Keys that a row and a row above it both name, given by the one above, on
// purpose: the row below as the table writes it (introducer, number, final
// byte), the codes of its keys that go above, and why.
struct SharedKeys {
    Introducer introducer;
    std::uint8_t number;
    std::uint8_t finalByte;
    std::set<unsigned> takenAbove;
    const char* why;
};

const SharedKeys IntendedSharedKeys[] = {
    {Introducer::None, 0, 1, Codes("\b\t\n\r"),
     "Ctrl+H, I, J and M send the bytes of Backspace, Tab and Enter (as LF and as CR), read as those keys, which type "
     "the same characters"},
    {Introducer::None, 0, '!', Codes("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\x7F"),
     "the bytes that have no key of their own: the digits, the letters and Backspace above have theirs"},
    {Introducer::BareCsi, 0, 'Y', Codes("Z"),
     "the FreeBSD console's Shift+F2 sends ESC [ Z, as its back tab does and other terminals' Shift+Tab: the bytes "
     "cannot tell them apart, and back tab is the key people press"},
};

std::map<std::string, std::string> Listed(const std::map<const KeyRow*, std::set<unsigned>>& taken) {
    std::map<std::string, std::string> listed;
    for (const auto& [row, codes] : taken)
        for (const unsigned code : codes)
            listed[Describe(*row)] += (row->number != 0 ? std::to_string(code) : Byte(code)) + " ";
    return listed;
}

// A row that shares keys with the rows above it, unlisted, may be a key
// added where it loses some of them to those rows; a listed row that no
// longer shares them comes off the list.
TEST(KeyTable, RowsShareOnlyTheListedKeysWithRowsAboveThem) {
    const auto rows = Platform::KeyTable::Rows();
    std::map<const KeyRow*, std::set<unsigned>> taken;
    for (const auto& [row, keys] : WhatEachRowGives())
        if (!keys.takenAbove.empty()) taken[row] = keys.takenAbove;
    std::map<const KeyRow*, std::set<unsigned>> intended;
    for (const SharedKeys& shared : IntendedSharedKeys) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&shared](const KeyRow& candidate) {
            return candidate.introducer == shared.introducer && candidate.number == shared.number &&
                   candidate.finalByte == shared.finalByte;
        });
        ASSERT_NE(row, rows.end()) << "no row for: " << shared.why;
        intended[&*row] = shared.takenAbove;
    }
    EXPECT_EQ(Listed(taken), Listed(intended));
}

INSTANTIATE_TEST_SUITE_P(Table, UndecidedBytes, testing::ValuesIn(PieceCases),
                         [](const testing::TestParamInfo<PieceCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, LongRecord, testing::ValuesIn(LongCases),
                         [](const testing::TestParamInfo<LongCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, KeyDecoding, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
