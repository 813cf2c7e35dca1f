// Drives the standard output channel with random runs of WriteText and
// WriteLine on a console, a file or a pipe, with openings and transfers that
// fail at random, and holds it after every operation against a plain model:
// which WriteFile calls carry which bytes, and which code each operation
// throws.
//
// Input: byte 0 the kind of standard output; byte 1 how many of the first
// openings fail, and how; 16 bytes that decide, in turn, whether a WriteFile
// call fails and with which code; then two bytes for each operation.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "support/Output.h"

namespace {

constexpr Platform::Handle StandardOutput = 7;
constexpr std::size_t BufferBytes = 128;
constexpr std::size_t MaxTextBytes = 511;

enum class Opening { Succeeds, NoHandle, InvalidHandle, UnknownType };

struct Script {
    Platform::DWORD fileType = Platform::FILE_TYPE_CHAR;
    std::array<Opening, 3> firstOpenings{};
    std::array<std::uint8_t, 16> transferOutcomes{};
};

// What the stand-in saw the channel do.
struct SystemSide {
    int openings = 0;
    Platform::Handle fetched = 0;
    int closes = 0;
    std::vector<std::string> transfers;
    Platform::DWORD lastError = 0;
};

struct Model {
    bool open = false;
    bool perOperation = false;
    int openings = 0;
    int closes = 0;
    std::string pending;
    std::vector<std::string> transfers;
    std::int32_t error = 0;
};

Script script;
SystemSide seen;

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "output channel: %s\n", what);
    std::abort();
}

Opening OpeningOutcome(int attempt) {
    return attempt < static_cast<int>(script.firstOpenings.size())
               ? script.firstOpenings[static_cast<std::size_t>(attempt)]
               : Opening::Succeeds;
}

// About one WriteFile call in eight fails.
bool TransferFails(std::size_t call) { return script.transferOutcomes[call % 16] >= 0xE0; }

Platform::DWORD TransferErrorCode(std::size_t call) {
    // Windows codes, the report's own (DiskFullCode and OpeningFailedCode
    // come from no Windows call, but must still read right) and one beyond
    // any table.
    static constexpr std::array<Platform::DWORD, 8> codes = {
        Platform::ERROR_ACCESS_DENIED, Platform::ERROR_INVALID_HANDLE, DiskFullCode,      Platform::ERROR_NO_DATA,
        Platform::ERROR_IO_DEVICE,     Platform::ERROR_FILE_NOT_FOUND, OpeningFailedCode, 0xE0000001u};
    return codes[script.transferOutcomes[call % 16] & 7];
}

// The codes the report has words for; every other code is a number.
struct Worded {
    std::int32_t code;
    std::string_view words;
};
constexpr std::array<Worded, 7> WordedCodes = {{{FileNotFoundCode, "File not found"},
                                                {InvalidFilenameCode, "Invalid filename"},
                                                {TooManyOpenFilesCode, "Too many open files"},
                                                {FileAccessDeniedCode, "File access denied"},
                                                {ReadBeyondEndOfFileCode, "Read beyond end of file"},
                                                {DiskFullCode, "Disk full"},
                                                {InvalidNumericInputCode, "Invalid numeric input"}}};

std::string ExpectedMessage(std::int32_t code) {
    const auto* worded = std::find_if(WordedCodes.begin(), WordedCodes.end(),
                                      [code](const Worded& entry) { return entry.code == code; });
    return worded != WordedCodes.end() ? std::string(worded->words) : "I/O error " + std::to_string(code);
}

// --- the model ---

bool ModelHandOver(Model& model) {
    if (model.pending.empty()) return true;
    const std::size_t call = model.transfers.size();
    model.transfers.push_back(std::exchange(model.pending, std::string()));
    if (!TransferFails(call)) return true;
    model.error = static_cast<std::int32_t>(TransferErrorCode(call));
    return false;
}

void ModelAppend(Model& model, std::string_view bytes) {
    if (!model.open) {
        const Opening outcome = OpeningOutcome(model.openings++);
        // A missing handle (0) is of a kind that cannot be told, as is an
        // unknown one; both are closed.
        if (outcome == Opening::NoHandle || outcome == Opening::UnknownType) ++model.closes;
        if (outcome != Opening::Succeeds) {
            model.error = OpeningFailedCode;
            return;
        }
        model.open = true;
        model.perOperation = script.fileType == Platform::FILE_TYPE_CHAR;
    }
    // Fill the buffer; every time it is full it goes out, and a failure
    // drops the rest of these bytes.
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), BufferBytes - model.pending.size());
        model.pending += bytes.substr(0, taken);
        bytes.remove_prefix(taken);
        if (model.pending.size() == BufferBytes && !ModelHandOver(model)) return;
    }
}

std::int32_t ModelOperation(Model& model, bool line, std::string_view text) {
    ModelAppend(model, text);
    if (line) ModelAppend(model, "\r\n");
    if (model.open && model.perOperation) ModelHandOver(model);
    return std::exchange(model.error, 0);
}

// --- the channel itself ---

std::int32_t ChannelOperation(bool line, std::string_view text) {
    try {
        if (line)
            WriteLine(text);
        else
            WriteText(text);
        return 0;
    } catch (const EInOutError& failure) {
        Require(failure.errorCode() != 0, "EInOutError with code 0");
        Require(failure.what() == ExpectedMessage(failure.errorCode()), "EInOutError with the wrong message");
        return failure.errorCode();
    }
}

// compared: how many WriteFile calls earlier checks have already compared.
void RequireSameEffects(const Model& model, std::size_t& compared) {
    Require(seen.openings == model.openings, "standard output fetched at other times than the channel opens");
    Require(seen.closes == model.closes, "CloseHandle called other than after an unknown file type");
    Require(seen.transfers.size() == model.transfers.size(), "another number of WriteFile calls");
    for (; compared < model.transfers.size(); ++compared)
        Require(seen.transfers[compared] == model.transfers[compared], "a WriteFile call carries other bytes");
}

struct InputReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t next = 0;

    bool AtEnd() const { return next >= size; }
    std::uint8_t Byte() { return next < size ? data[next++] : 0; }
};

Script ReadScript(InputReader& input) {
    static constexpr std::array<Platform::DWORD, 4> fileTypes = {Platform::FILE_TYPE_CHAR, Platform::FILE_TYPE_DISK,
                                                                 Platform::FILE_TYPE_PIPE, 0x8000 /* remote */};
    static constexpr std::array<Opening, 4> failures = {Opening::NoHandle, Opening::InvalidHandle, Opening::UnknownType,
                                                        Opening::UnknownType};
    Script read;
    read.fileType = fileTypes[input.Byte() & 3];
    const std::uint8_t openings = input.Byte();
    for (std::size_t attempt = 0; attempt < (openings & 3u); ++attempt)
        read.firstOpenings[attempt] = failures[(openings >> (2 + 2 * attempt)) & 3u];
    for (std::uint8_t& outcome : read.transferOutcomes) outcome = input.Byte();
    return read;
}

}  // namespace

namespace Platform {

Handle GetStdHandle(DWORD which) {
    Require(which == STD_OUTPUT_HANDLE, "only standard output is asked for");
    switch (OpeningOutcome(seen.openings++)) {
    case Opening::NoHandle: seen.fetched = 0; break;
    case Opening::InvalidHandle: seen.fetched = INVALID_HANDLE_VALUE; break;
    default: seen.fetched = StandardOutput; break;
    }
    return seen.fetched;
}

DWORD GetFileType(Handle file) {
    Require(file == seen.fetched && file != INVALID_HANDLE_VALUE, "GetFileType of another handle");
    if (file == 0) return FILE_TYPE_UNKNOWN;
    return OpeningOutcome(seen.openings - 1) == Opening::UnknownType ? FILE_TYPE_UNKNOWN : script.fileType;
}

BOOL WriteFile(Handle file, const void* bytes, DWORD byteCount, DWORD* bytesWritten) {
    Require(file == StandardOutput, "WriteFile to another handle");
    Require(bytesWritten != nullptr, "WriteFile without a place for the count written");
    const std::size_t call = seen.transfers.size();
    seen.transfers.emplace_back(static_cast<const char*>(bytes), byteCount);
    if (TransferFails(call)) {
        *bytesWritten = 0;
        seen.lastError = TransferErrorCode(call);
        return 0;
    }
    *bytesWritten = byteCount;
    return 1;
}

DWORD GetLastError() { return seen.lastError; }

BOOL CloseHandle(Handle object) {
    Require(object == seen.fetched && object != INVALID_HANDLE_VALUE, "CloseHandle of another handle");
    ++seen.closes;
    return 1;
}

// The failure report ends the process; no input gets there.
[[noreturn]] void NotReached(const char* what) {
    std::fprintf(stderr, "output channel: %s called\n", what);
    std::abort();
}
BOOL CharToOemA(const char*, char*) { NotReached("CharToOemA"); }
DWORD GetModuleFileNameA(char*, DWORD) { NotReached("GetModuleFileNameA"); }
std::uint32_t ImageOffset(const void*) { NotReached("ImageOffset"); }
void ExitProcess(std::uint32_t) { NotReached("ExitProcess"); }

}  // namespace Platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input{data, size};
    script = ReadScript(input);
    seen = SystemSide{};
    ResetOutputChannel();
    Model model;
    std::size_t comparedTransfers = 0;

    // The texts are consecutive pieces of a run of bytes that repeats every
    // 251 bytes, no divisor of the buffer's size: a byte lost, doubled or
    // moved shows.
    static const std::string pattern = [] {
        std::string bytes(251 + MaxTextBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }();
    std::size_t patternStart = 0;
    while (!input.AtEnd()) {
        const std::uint8_t operation = input.Byte();
        const bool line = (operation & 1) != 0;
        const std::size_t length = input.Byte() | ((operation & 2u) << 7);
        const std::string_view text = std::string_view(pattern).substr(patternStart, length);
        patternStart = (patternStart + length) % 251;

        const std::int32_t thrown = ChannelOperation(line, text);
        Require(thrown == ModelOperation(model, line, text), "an operation throws another code, or none");
        RequireSameEffects(model, comparedTransfers);
    }

    FinishOutput();
    if (model.open) ModelHandOver(model);
    RequireSameEffects(model, comparedTransfers);
    return 0;
}
