#include "platform/PosixInputArrivals.h"

#include <algorithm>

namespace {

// The note that holds the byte at `position`: the first whose count goes
// beyond it; noteCount if none does.
std::size_t FirstNoteOf(const Platform::ArrivalLog& log, std::uint64_t position) {
    std::size_t note = 0;
    while (note < log.noteCount && log.notes[note].arrivedBytes <= position) ++note;
    return note;
}

// Makes room in a full log: the two neighbouring notes least apart become
// one.
void JoinClosestNotes(Platform::ArrivalLog& log) {
    std::size_t closest = 0;
    for (std::size_t note = 1; note + 1 < log.noteCount; ++note) {
        const auto gapNs = log.notes[note + 1].firstSeenNs - log.notes[note].lastSeenNs;
        if (gapNs < log.notes[closest + 1].firstSeenNs - log.notes[closest].lastSeenNs) closest = note;
    }
    log.notes[closest + 1].firstSeenNs = log.notes[closest].firstSeenNs;
    std::copy(log.notes + closest + 1, log.notes + log.noteCount, log.notes + closest);
    --log.noteCount;
}

// Notes bytes found by a look that found new ones.
void NoteNewBytes(Platform::ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs) {
    if (log.noteCount > 0) {
        Platform::ArrivalNote& last = log.notes[log.noteCount - 1];
        // Fewer than noted: another reader of the terminal took bytes, so
        // the positions noted no longer name the bytes waiting. What waits
        // now is taken as seen now.
        if (arrivedBytes < last.arrivedBytes) {
            log.noteCount = 0;
            log.heldBackMayFollow = false;
        } else if (log.heldBackMayFollow) {
            last.arrivedBytes = arrivedBytes;
            last.lastSeenNs = seenNs;
            return;
        }
    }
    if (log.noteCount == Platform::MaxArrivalNotes) JoinClosestNotes(log);
    log.notes[log.noteCount++] = Platform::ArrivalNote{arrivedBytes, seenNs, seenNs};
}

}  // namespace

namespace Platform {

void NoteArrivals(ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs, TerminalFill fill) {
    if (log.noteCount == 0 || arrivedBytes != log.notes[log.noteCount - 1].arrivedBytes)
        NoteNewBytes(log, arrivedBytes, seenNs);
    if (fill != TerminalFill::Some) log.heldBackMayFollow = fill == TerminalFill::Full;
}

std::optional<bool> FollowsWithin(const ArrivalLog& log, std::uint64_t position, std::int64_t gapNs) {
    const std::size_t note = FirstNoteOf(log, position);
    if (note == log.noteCount) return std::nullopt;
    const std::size_t noteBefore = FirstNoteOf(log, position - 1);
    if (noteBefore == note) return true;
    return log.notes[note].firstSeenNs - log.notes[noteBefore].lastSeenNs < gapNs;
}

std::optional<std::int64_t> LastArrivalNs(const ArrivalLog& log) {
    if (log.noteCount == 0) return std::nullopt;
    return log.notes[log.noteCount - 1].lastSeenNs;
}

void ForgetBytesBefore(ArrivalLog& log, std::uint64_t position) {
    const std::size_t firstKept = FirstNoteOf(log, position);
    std::copy(log.notes + firstKept, log.notes + log.noteCount, log.notes);
    log.noteCount -= firstKept;
}

}  // namespace Platform
