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

// More looks than keys a person types in a tick; a flood of separate
// arrivals beyond that is taken as one with the last noted.
constexpr std::size_t MaxArrivalNotes = 64;

struct ArrivalNote {
    // Bytes that had arrived in all, counting every byte the layer has seen
    // from the first: the note is for the bytes up to this position.
    std::uint64_t arrivedBytes;
    std::int64_t seenNs;
};

// Oldest first; positions and times only grow.
struct ArrivalLog {
    ArrivalNote notes[MaxArrivalNotes];
    std::size_t noteCount;
};

// A look at seenNs found arrivedBytes in all (those read and those waiting).
void NoteArrivals(ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs);

// When the byte at `position` was first seen; none if no look has seen it.
std::optional<std::int64_t> FirstSeenNs(const ArrivalLog& log, std::uint64_t position);

// Forgets the notes of bytes before `position`, which no decision needs.
void ForgetBytesBefore(ArrivalLog& log, std::uint64_t position);

}  // namespace Platform
