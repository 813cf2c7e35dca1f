#pragma once

// When the terminal's bytes arrived, as far as the console layer saw them.
// The layer looks at the terminal without reading it (while it sleeps, and
// at every count) and notes, for each look that found more bytes than the
// last one, the time and how many bytes had arrived in all. A byte then
// arrived at the first look that found it, and the bytes one look found
// arrived together: a terminal writes what it sends for one key, or one
// report, in one piece. Pure: the layer, the tests and nothing else drive
// it.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

namespace Platform {

constexpr std::int64_t NsPerMs = 1000000;
constexpr std::int64_t NsPerSecond = 1000 * NsPerMs;

// A clock reading as one count of nanoseconds, so that every difference is
// a plain subtraction, also across a change of second. 64 bits first: on a
// 32-bit machine tv_sec * 10^9 overflows.
constexpr std::int64_t NsFromTimespec(const timespec& time) {
    return std::int64_t{time.tv_sec} * NsPerSecond + std::int64_t{time.tv_nsec};
}

// How long after a byte of a key the next one may arrive: longer than the
// gaps inside an escape sequence split in transit, shorter than a person
// types. Counted between arrivals, whenever the bytes are read.
constexpr std::int64_t KeyByteGapMs = 30;
constexpr std::int64_t KeyByteGapNs = KeyByteGapMs * NsPerMs;

// One note for each look that found new bytes: where its bytes end and when
// they were seen. Looks come once for each arrival, so a tick holds far
// fewer of them than the log has notes, a mouse in motion included; were it
// ever full, its two notes closest in time would become one, which changes
// least what it tells.
constexpr std::size_t MaxArrivalNotes = 128;

struct ArrivalNote {
    // Bytes that had arrived in all, counting every byte the layer has seen
    // from the first: the note is of the bytes up to this position.
    std::uint64_t arrivedBytes;
    std::int64_t firstSeenNs;
    std::int64_t lastSeenNs;
};

// Oldest first; positions and times only grow.
struct ArrivalLog {
    ArrivalNote notes[MaxArrivalNotes];
    std::size_t noteCount;
    // A look found the terminal full, and none has found it empty since:
    // what a writer sent beyond what it holds waits behind it and comes in
    // as reads make room, however long after it was sent, in pieces as
    // large as the room made. What comes so belongs to the newest note.
    // Reads make room long before they empty the terminal, so the rest
    // held back has all come once a look finds it empty.
    bool heldBackMayFollow;
};

// How much a look found waiting: nothing, or all that the terminal holds
// for its reader.
enum class TerminalFill { Empty, Some, Full };

// A look at seenNs found arrivedBytes in all (those read and those
// waiting), and the terminal so filled.
void NoteArrivals(ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs, TerminalFill fill);

// Whether the byte at `position` (not the first) arrived within gapNs of the
// byte before it; with a gap of 0, whether it arrived together with it.
// None if no look has seen it. A byte before it that the log no longer
// holds is taken as seen with it.
std::optional<bool> FollowsWithin(const ArrivalLog& log, std::uint64_t position, std::int64_t gapNs);

// When the last look that found new bytes was made; none before the first.
std::optional<std::int64_t> LastArrivalNs(const ArrivalLog& log);

// Forgets the notes of bytes before `position`, which no decision needs.
void ForgetBytesBefore(ArrivalLog& log, std::uint64_t position);

}  // namespace Platform
