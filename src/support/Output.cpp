#include "support/Output.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

constexpr std::size_t BufferSize = 128;
constexpr std::string_view LineEnd = "\r\n";

enum class Delivery { PerOperation, WhenFull };

struct Channel {
    bool open = false;
    Platform::Handle handle = 0;
    Delivery delivery = Delivery::WhenFull;
    std::array<char, BufferSize> buffer{};
    std::size_t pending = 0;
    std::int32_t pendingError = 0;
};

Channel channel;

bool Open() {
    const Platform::Handle handle = Platform::GetStdHandle(Platform::STD_OUTPUT_HANDLE);
    if (handle == Platform::INVALID_HANDLE_VALUE) return false;
    // No handle at all (0) is a kind that cannot be told, and fails below.
    const Platform::DWORD type = Platform::GetFileType(handle);
    if (type == Platform::FILE_TYPE_UNKNOWN) {
        Platform::CloseHandle(handle);
        return false;
    }
    channel.handle = handle;
    channel.delivery = type == Platform::FILE_TYPE_CHAR ? Delivery::PerOperation : Delivery::WhenFull;
    channel.pending = 0;
    channel.open = true;
    return true;
}

// The bytes of a failed handover are dropped, never retried: retrying could
// write them twice after a partial transfer.
bool HandOver() {
    if (channel.pending == 0) return true;
    Platform::DWORD written = 0;
    const bool ok = Platform::WriteFile(channel.handle, channel.buffer.data(),
                                        static_cast<Platform::DWORD>(channel.pending), &written) != 0;
    channel.pending = 0;
    if (!ok) channel.pendingError = static_cast<std::int32_t>(Platform::GetLastError());
    return ok;
}

void Append(const char* bytes, std::size_t count) {
    if (!channel.open && !Open()) {
        channel.pendingError = OpeningFailedCode;
        return;
    }
    std::size_t room = BufferSize - channel.pending;
    while (count >= room) {
        std::memcpy(channel.buffer.data() + channel.pending, bytes, room);
        channel.pending = BufferSize;
        bytes += room;
        count -= room;
        if (!HandOver()) return;
        room = BufferSize;
    }
    std::memcpy(channel.buffer.data() + channel.pending, bytes, count);
    channel.pending += count;
}

void Deliver() {
    if (channel.open && channel.delivery == Delivery::PerOperation) HandOver();
}

// writeAddress is where the operation was called from, so that the report
// tells which write of the program failed.
void Check(const void* writeAddress) {
    if (channel.pendingError == 0) return;
    const std::int32_t code = channel.pendingError;
    channel.pendingError = 0;
    throw EInOutError(code, writeAddress);
}

std::string MessageFor(std::int32_t code) {
    switch (code) {
    case FileNotFoundCode: return "File not found";
    case InvalidFilenameCode: return "Invalid filename";
    case TooManyOpenFilesCode: return "Too many open files";
    case FileAccessDeniedCode: return "File access denied";
    case ReadBeyondEndOfFileCode: return "Read beyond end of file";
    case DiskFullCode: return "Disk full";
    case InvalidNumericInputCode: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

std::string_view FileNameOnly(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string Hex8(std::uint32_t value) {
    std::string digits(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) digits[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 15];
    return digits;
}

void WriteToStandardError(const char* bytes, std::size_t count) {
    Platform::DWORD written = 0;
    Platform::WriteFile(Platform::GetStdHandle(Platform::STD_ERROR_HANDLE), bytes, static_cast<Platform::DWORD>(count),
                        &written);
}

}  // namespace

EInOutError::EInOutError(std::int32_t errorCode, const void* checkAddress)
    : std::runtime_error(MessageFor(errorCode)), errorCode_(errorCode), checkAddress_(checkAddress) {}

// Both operations stay out of line: their return address is the place that
// a failure report names. That holds only while their callers call them and
// never jump to them, which is why CMakeLists.txt builds the program's
// modules with -fno-optimize-sibling-calls.
[[gnu::noinline]] void WriteText(std::string_view text) {
    Append(text.data(), text.size());
    Deliver();
    Check(__builtin_return_address(0));
}

[[gnu::noinline]] void WriteLine(std::string_view text) {
    Append(text.data(), text.size());
    // The line end goes in even when the text failed; the check reports the
    // operation's latest failure once.
    Append(LineEnd.data(), LineEnd.size());
    Deliver();
    Check(__builtin_return_address(0));
}

void FinishOutput() {
    if (channel.open) HandOver();
    channel.pendingError = 0;
}

void ExitWithFailureReport(const EInOutError& failure) {
    if (channel.open) HandOver();

    std::array<char, 1024> modulePath{};
    const Platform::DWORD pathLength =
        Platform::GetModuleFileNameA(modulePath.data(), static_cast<Platform::DWORD>(modulePath.size()));
    const std::string_view message = failure.what();
    const bool addFullStop = !message.empty() && message.back() != '.';

    std::string report = "Exception EInOutError in module ";
    report += FileNameOnly(std::string_view(modulePath.data(), pathLength));
    report += " at ";
    report += Hex8(Platform::ImageOffset(failure.checkAddress()));
    report += ".\r\n";
    report += message;
    if (addFullStop) report += '.';
    report += "\r\n";

    Platform::CharToOemA(report.c_str(), report.data());
    WriteToStandardError(report.data(), report.size());
    WriteToStandardError("\r\n", 2);

    FinishOutput();
    Platform::ExitProcess(1);
}

void ResetOutputChannel() { channel = Channel{}; }
