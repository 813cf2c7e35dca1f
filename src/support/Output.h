#pragma once

// The standard output channel: the program's only way of writing. A console
// gets every operation before it returns; a file or a pipe gets the bytes in
// pieces of 128 as they accumulate, and the rest from FinishOutput. Every
// operation ends with a check that throws EInOutError when a write failed.

#include <cstdint>
#include <stdexcept>
#include <string_view>

// The one failure the program defines: a failed write to standard output.
class EInOutError : public std::runtime_error {
public:
    EInOutError(std::int32_t errorCode, const void* checkAddress);

    std::int32_t errorCode() const { return errorCode_; }
    // The place in the program of the write that failed.
    const void* checkAddress() const { return checkAddress_; }

private:
    std::int32_t errorCode_;
    const void* checkAddress_;
};

// The codes that the report tells in words of its own; every other code,
// such as a Windows error code, it gives as a number ("I/O error 112").
// Some share their number with a Windows code of the same meaning (5 is
// also ERROR_ACCESS_DENIED).
constexpr std::int32_t FileNotFoundCode = 2;
constexpr std::int32_t InvalidFilenameCode = 3;
constexpr std::int32_t TooManyOpenFilesCode = 4;
constexpr std::int32_t FileAccessDeniedCode = 5;
constexpr std::int32_t ReadBeyondEndOfFileCode = 100;
constexpr std::int32_t DiskFullCode = 101;
constexpr std::int32_t InvalidNumericInputCode = 106;
// Standard output could not be opened: no handle, or one of no known kind.
constexpr std::int32_t OpeningFailedCode = 105;

void WriteText(std::string_view text);
void WriteLine(std::string_view text);

// Hands over what is still held for a file or a pipe. A failure here is
// ignored: the run's outcome is already decided.
void FinishOutput();

// The handler for a failure that escapes Main: the report on standard error,
// then exit status 1.
[[noreturn]] void ExitWithFailureReport(const EInOutError& failure);

// For tests only: a process starts with the channel closed, and every test
// case starts so too.
void ResetOutputChannel();
