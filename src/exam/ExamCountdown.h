#pragma once

#include <QtGlobal>

// The time left in one attempt, computed from a deadline on the exam clock
// rather than counted tick by tick: a stalled event loop or a machine that
// slept costs the candidate nothing and gives them nothing, and the expiry
// falls on the deadline whatever the ticks did. Presence re-checks pause it;
// the pause moves the deadline by its length. Plain value, no timer: the
// controller asks it whenever its tick fires.
class ExamCountdown {
public:
    // A limit of 0 means no countdown at all.
    void setLimit(int seconds) { m_limitMs = qint64(qMax(0, seconds)) * 1000; }
    int limitSeconds() const { return int(m_limitMs / 1000); }
    bool hasLimit() const { return m_limitMs > 0; }

    void start(qint64 nowMs);
    bool isStarted() const { return m_deadlineMs > 0; }
    void pause(qint64 nowMs);
    void resume(qint64 nowMs);
    bool isPaused() const { return m_pausedAtMs > 0; }

    // Whole seconds left, rounded up: the limit itself until started, 0 once
    // the deadline has passed. Frozen while paused.
    int remainingSeconds(qint64 nowMs) const;
    bool expired(qint64 nowMs) const { return isStarted() && remainingMs(nowMs) <= 0; }
    // Milliseconds until the shown number of seconds changes (at least 1).
    int msUntilNextSecond(qint64 nowMs) const;
    // Time the attempt has run, pauses included: what the server measures.
    qint64 pausedMs() const { return m_pausedTotalMs; }

private:
    qint64 remainingMs(qint64 nowMs) const;

    qint64 m_limitMs = 0;
    qint64 m_deadlineMs = 0;
    qint64 m_pausedAtMs = 0;
    qint64 m_pausedTotalMs = 0;
};
