// Standard handles and writing for the POSIX build, with the Windows
// contracts: a write delivers every byte or fails with an error code, and a
// pipe whose reader has gone or a file grown to its size limit is an error,
// never a signal that ends us.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Posix.h"

namespace {

Platform::DWORD lastError = 0;

// The code Windows gives for the same cause, so that the two programs'
// reports read alike; an errno that Windows has no closer code for is its
// "I/O device error".
Platform::DWORD WindowsErrorFor(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return Platform::ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return Platform::ERROR_DISK_FULL;
    case EFBIG: return Platform::ERROR_FILE_TOO_LARGE;
    case EMFILE:
    case ENFILE: return Platform::ERROR_TOO_MANY_OPEN_FILES;
    case ENOENT: return Platform::ERROR_FILE_NOT_FOUND;
    case EBADF: return Platform::ERROR_INVALID_HANDLE;
    case EPIPE: return Platform::ERROR_NO_DATA;
    default: return Platform::ERROR_IO_DEVICE;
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

// A write into a pipe whose reader has gone, or past the file-size limit,
// must fail with an error code, as on Windows, and never end the process.
// From the start: the console's mode is entered before the first write, and
// a death by either signal would leave the terminal in it.
void IgnoreSignalsOfFailedWrites(int, char**, char**) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
[[gnu::section(".init_array"), gnu::used]] const Platform::Initialiser ignoreAtStart = IgnoreSignalsOfFailedWrites;

// Whether each standard descriptor is open for reading only, asked at its
// first write: an open description keeps its access mode, and we never
// close or replace a standard descriptor we write to. -1 until asked.
int standardFdReadOnly[] = {-1, -1, -1};

bool ReadOnly(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    int& readOnly = standardFdReadOnly[fd];
    if (readOnly == -1) readOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? 1 : 0;
    return readOnly == 1;
}

// A descriptor open for reading only never has room, and its write fails at
// once; every other one is waited for (AwaitRoom, PosixStops.cpp) only while
// a stop could be held off.
bool MayWaitForRoom(int fd) { return Platform::SignalHandlersInstalled() && !ReadOnly(fd); }

// Looking for room before every write costs a call for each. Where standard
// output is the console's terminal, its writes go instead through a
// description of that terminal of our own, opened non-blocking as the
// console's reads are (PosixConsoleInput.cpp), since O_NONBLOCK on standard
// output's would be the shell's too: a write that finds no room fails with
// EAGAIN, and only then is room waited for. -1 where there is none:
// standard output is not the console's terminal, or the terminal cannot be
// opened again (no descriptor to spare, a terminal we may not open); -2
// until the first write that may wait.
int ownTerminalFd = -2;

int OpenOwnTerminal() {
    struct stat console {};
    struct stat output {};
    if (fstat(Platform::ConsoleFd, &console) != 0 || fstat(STDOUT_FILENO, &output) != 0 || !S_ISCHR(console.st_mode) ||
        !S_ISCHR(output.st_mode) || output.st_rdev != console.st_rdev || isatty(STDOUT_FILENO) != 1)
        return -1;
    const int fd =
        Platform::AboveStandardFds(open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));  // Linux
    if (fd == -1) return -1;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == output.st_rdev) return fd;
    close(fd);
    return -1;
}

// What a write to fd that may wait for room goes through without looking
// for room first; -1 if it must look.
int NonBlockingFdFor(int fd) {
    if (fd != STDOUT_FILENO) return -1;
    if (ownTerminalFd == -2) ownTerminalFd = OpenOwnTerminal();
    return ownTerminalFd;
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
    const int fd = FdFromHandle(file);
    if (fd == STDOUT_FILENO) RewriteLineAfterStop();
    const char* next = static_cast<const char*>(bytes);
    DWORD left = byteCount;
    *bytesWritten = 0;
    while (left > 0) {
        int through = fd;
        if (MayWaitForRoom(fd)) {
            through = NonBlockingFdFor(fd);
            if (through == -1) {
                AwaitRoom(fd);
                through = fd;
            }
        }
        const ssize_t written = write(through, next, left);
        if (written > 0) {
            NoteWrittenOnTerminal(fd, next, static_cast<std::size_t>(written));
            next += written;
            left -= static_cast<DWORD>(written);
            *bytesWritten += static_cast<DWORD>(written);
            continue;
        }
        // Nothing taken of a non-empty write would have us try forever.
        const int error = written == 0 ? EIO : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Our own description of the terminal, or standard output left
            // non-blocking by someone else: wait until it takes bytes again
            // rather than lose them.
            if (AwaitRoom(fd)) continue;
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
