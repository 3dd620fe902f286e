/*
 * Turns timestamped focus losses and infraction reports into verdicts while keeping per-attempt
 * counters. focusLost() applies the debounce and the spike window, and registerInfraction()
 * applies coalescing, the warning and termination.
 */
#include "exam/InfractionPolicy.h"

InfractionPolicy::FocusLoss InfractionPolicy::focusLost(qint64 nowMs)
{
    FocusLoss verdict;
    // Measured from the last counted loss: with losses at 1000, 2500 and 3500, the second is
    // debounced (1500 < 2000) and the third is counted (2500).
    verdict.debounced = m_lastCountedLoss > 0 && nowMs - m_lastCountedLoss < kDebounceMs;
    if (verdict.debounced)
        ++m_suppressed;
    else
        m_lastCountedLoss = nowMs;
    verdict.suppressed = m_suppressed;

    // Debounced losses count for a spike too: a burst of quick switches is
    // exactly what a spike is.
    m_recentLosses.append(nowMs);
    // A loss exactly kSpikeWindowMs old stays in the window.
    while (!m_recentLosses.isEmpty() && m_recentLosses.constFirst() < nowMs - kSpikeWindowMs)
        m_recentLosses.removeFirst();
    verdict.lossesInWindow = int(m_recentLosses.size());
    if (verdict.lossesInWindow >= kSpikeThreshold && !m_spikeSeen) {
        m_spikeSeen = true;
        verdict.spikeDetected = true;
    }
    return verdict;
}

InfractionPolicy::Infraction InfractionPolicy::registerInfraction(const QString& kind, qint64 nowMs)
{
    Infraction verdict;
    verdict.count = m_count;
    // Once terminated, the count stays frozen and the action stays Ignored.
    if (m_terminated)
        return verdict;
    // A coalesced report does not move m_lastInfraction: with the last count at 10000, 11499 is
    // coalesced and 11500 is counted.
    if (m_lastInfraction > 0 && nowMs - m_lastInfraction <= kCoalesceMs) {
        verdict.action = Action::Coalesced;
        verdict.sinceMs = nowMs - m_lastInfraction;
        return verdict;
    }
    verdict.count = ++m_count;
    m_lastInfraction = nowMs;
    m_lastKind = kind;
    // Counts 1 and 3 give Counted, 2 gives Warning, and 4 gives Terminate.
    if (m_count >= kTerminateAt) {
        m_terminated = true;
        verdict.action = Action::Terminate;
    } else if (m_count == kWarningAt) {
        verdict.action = Action::Warning;
    } else {
        verdict.action = Action::Counted;
    }
    return verdict;
}
