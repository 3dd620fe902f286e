#pragma once

#include <QtGlobal>

// Time as the exam engine sees it. Records and capture metadata carry wall
// time; the policy windows (debounce, spike, coalescing, answer photos) are
// measured on the monotonic source so that a clock change on the workstation
// can neither hide nor invent an infraction. Tests drive both.
class ExamClock {
public:
    virtual ~ExamClock() = default;

    // Milliseconds since the Unix epoch.
    virtual qint64 wallMs() const = 0;
    // Milliseconds on a clock that never goes back; always above 0.
    virtual qint64 monotonicMs() const = 0;

    // The machine's clocks.
    static ExamClock& system();
};
