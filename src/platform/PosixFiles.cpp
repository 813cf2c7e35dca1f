// Standard handles and writing for the POSIX build, with the Windows
// contracts: a write delivers every byte or fails with an error code, and a
// pipe whose reader has gone is an error, never a signal that ends us.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Posix.h"

namespace {

Platform::DWORD lastError = 0;

// Windows' code for a write into a pipe whose reader has gone.
constexpr Platform::DWORD ErrorNoData = 232;
// Windows' "I/O device error", for every errno without a closer match.
constexpr Platform::DWORD ErrorIoDevice = 1117;

Platform::DWORD WindowsErrorFor(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENOSPC:
    case EDQUOT: return 101;
    case EMFILE:
    case ENFILE: return 4;
    case ENOENT: return 2;
    case EBADF: return 6;
    case EPIPE: return ErrorNoData;
    default: return ErrorIoDevice;
    }
}

int StdFd(Platform::DWORD which) {
    switch (which) {
    case Platform::STD_INPUT_HANDLE: return STDIN_FILENO;
    case Platform::STD_OUTPUT_HANDLE: return STDOUT_FILENO;
    case Platform::STD_ERROR_HANDLE: return STDERR_FILENO;
    default: return -1;
    }
}

// A write into a pipe whose reader has gone must fail with an error code, as
// on Windows, and never end the process.
void IgnoreBrokenPipes() {
    static bool done = false;
    if (done) return;
    done = true;
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

namespace Platform {

void SetLastErrorFromErrno(int error) { lastError = WindowsErrorFor(error); }

DWORD GetLastError() { return lastError; }

Handle GetStdHandle(DWORD which) {
    const int fd = StdFd(which);
    if (fd < 0) {
        SetLastErrorFromErrno(EBADF);
        return INVALID_HANDLE_VALUE;
    }
    if (fcntl(fd, F_GETFD) == -1) return 0;  // closed: the process has no such handle
    return HandleFromFd(fd);
}

DWORD GetFileType(Handle file) {
    struct stat status {};
    if (file == 0 || file == INVALID_HANDLE_VALUE || fstat(FdFromHandle(file), &status) != 0) return FILE_TYPE_UNKNOWN;
    if (S_ISCHR(status.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

BOOL WriteFile(Handle file, const void* bytes, DWORD byteCount, DWORD* bytesWritten) {
    IgnoreBrokenPipes();
    const int fd = FdFromHandle(file);
    const char* next = static_cast<const char*>(bytes);
    DWORD left = byteCount;
    *bytesWritten = 0;
    while (left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<DWORD>(written);
            *bytesWritten += static_cast<DWORD>(written);
            continue;
        }
        // Nothing taken of a non-empty write would have us try forever.
        const int error = written == 0 ? EIO : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Standard output left non-blocking by someone else: wait until
            // it takes bytes again rather than lose them.
            pollfd writable{fd, POLLOUT, 0};
            if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        // An open descriptor that refuses writes was opened read-only: to
        // Windows that is a handle without write access.
        SetLastErrorFromErrno(error == EBADF && fcntl(fd, F_GETFD) != -1 ? EACCES : error);
        return 0;
    }
    return 1;
}

BOOL CloseHandle(Handle object) {
    if (close(FdFromHandle(object)) == 0) return 1;
    SetLastErrorFromErrno(errno);
    return 0;
}

}  // namespace Platform
