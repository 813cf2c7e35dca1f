#pragma once

// When the terminal's bytes arrived, as far as the console layer saw them.
// The layer looks at the terminal without reading it (while it sleeps, and
// at every count) and notes, for each look that found more bytes than the
// last one, the time and how many bytes had arrived in all. A byte then
// arrived at the first look that found it. Pure: the layer, the tests and
// nothing else drive it.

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

// The log keeps runs, not looks: looks that each found bytes within
// KeyByteGapMs of the look before make one run, all of whose bytes follow
// one another closely, so a run needs only where its bytes end and when its
// first and its last bytes were seen. A flood of arrivals (a mouse in
// motion, a paste) is then one note however many looks found it, and only
// a pause begins a new one. Pauses of KeyByteGapMs come far fewer times in
// the tick between two reads than the log holds; were it ever full, a
// further run would be joined to the newest.
constexpr std::size_t MaxArrivalNotes = 64;

struct ArrivalNote {
    // Bytes that had arrived in all, counting every byte the layer has seen
    // from the first: the run is of the bytes up to this position.
    std::uint64_t arrivedBytes;
    std::int64_t firstSeenNs;
    std::int64_t lastSeenNs;
};

// Oldest first; positions and times only grow.
struct ArrivalLog {
    ArrivalNote notes[MaxArrivalNotes];
    std::size_t noteCount;
};

// A look at seenNs found arrivedBytes in all (those read and those waiting).
void NoteArrivals(ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs);

// Whether the byte at `position` (not the first) arrived within KeyByteGapMs
// of the byte before it; none if no look has seen it. A byte before it that
// the log no longer holds is taken as seen with it.
std::optional<bool> FollowsClosely(const ArrivalLog& log, std::uint64_t position);

// When the last look that found new bytes was made; none before the first.
std::optional<std::int64_t> LastArrivalNs(const ArrivalLog& log);

// Forgets the notes of bytes before `position`, which no decision needs.
void ForgetBytesBefore(ArrivalLog& log, std::uint64_t position);

}  // namespace Platform
