#include "platform/PosixInputArrivals.h"

#include <algorithm>

namespace {

// The note of the run that holds the byte at `position`: the first whose
// count goes beyond it; noteCount if none does.
std::size_t FirstNoteOf(const Platform::ArrivalLog& log, std::uint64_t position) {
    std::size_t note = 0;
    while (note < log.noteCount && log.notes[note].arrivedBytes <= position) ++note;
    return note;
}

}  // namespace

namespace Platform {

void NoteArrivals(ArrivalLog& log, std::uint64_t arrivedBytes, std::int64_t seenNs) {
    if (log.noteCount > 0) {
        ArrivalNote& last = log.notes[log.noteCount - 1];
        if (arrivedBytes == last.arrivedBytes) return;
        // Fewer than noted: another reader of the terminal took bytes, so
        // the positions noted no longer name the bytes waiting. What waits
        // now is taken as seen now.
        if (arrivedBytes < last.arrivedBytes) {
            log.noteCount = 0;
        } else if (seenNs - last.lastSeenNs < Platform::KeyByteGapNs || log.noteCount == MaxArrivalNotes) {
            last.arrivedBytes = arrivedBytes;
            last.lastSeenNs = seenNs;
            return;
        }
    }
    log.notes[log.noteCount++] = ArrivalNote{arrivedBytes, seenNs, seenNs};
}

std::optional<bool> FollowsClosely(const ArrivalLog& log, std::uint64_t position) {
    const std::size_t note = FirstNoteOf(log, position);
    if (note == log.noteCount) return std::nullopt;
    const std::size_t noteBefore = FirstNoteOf(log, position - 1);
    if (noteBefore == note) return true;
    return log.notes[note].firstSeenNs - log.notes[noteBefore].lastSeenNs < Platform::KeyByteGapNs;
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
