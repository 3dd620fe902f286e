#include "exam/ExamCountdown.h"

void ExamCountdown::start(qint64 nowMs)
{
    m_deadlineMs = nowMs + m_limitMs;
    m_pausedAtMs = 0;
    m_pausedTotalMs = 0;
}

void ExamCountdown::pause(qint64 nowMs)
{
    if (isStarted() && !isPaused())
        m_pausedAtMs = qMax<qint64>(1, nowMs);
}

void ExamCountdown::resume(qint64 nowMs)
{
    if (!isPaused())
        return;
    // A clock that went back gives no time: the pause counts as nothing.
    const qint64 paused = qMax<qint64>(0, nowMs - m_pausedAtMs);
    m_deadlineMs += paused;
    m_pausedTotalMs += paused;
    m_pausedAtMs = 0;
}

qint64 ExamCountdown::remainingMs(qint64 nowMs) const
{
    if (!isStarted())
        return m_limitMs;
    const qint64 at = isPaused() ? m_pausedAtMs : nowMs;
    // Never more than the limit, even when the clock jumped backwards.
    return qMin(m_limitMs, m_deadlineMs - at);
}

int ExamCountdown::remainingSeconds(qint64 nowMs) const
{
    const qint64 left = remainingMs(nowMs);
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

int ExamCountdown::msUntilNextSecond(qint64 nowMs) const
{
    const qint64 left = remainingMs(nowMs);
    if (left <= 0)
        return 1;
    const qint64 within = left % 1000;
    return int(within == 0 ? 1000 : within);
}
