#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The focus-loss and infraction rules of one attempt, apart from timers,
// signals and records: the caller passes the time of each report (monotonic
// milliseconds, above 0) and acts on the verdict.
class InfractionPolicy {
public:
    static constexpr qint64 kDebounceMs = 2000;      // a loss closer than this to the last counted one is debounced
    static constexpr qint64 kSpikeWindowMs = 120000; // losses counted for a spike
    static constexpr int kSpikeThreshold = 5;        // losses inside the window that make a spike
    static constexpr qint64 kCoalesceMs = 1499;      // an infraction at most this long after the last one is coalesced
    static constexpr int kWarningAt = 2;
    static constexpr int kWarningRemaining = 2;
    static constexpr int kTerminateAt = 4;

    struct FocusLoss {
        bool debounced = false;
        int suppressed = 0;         // debounced losses of the attempt so far
        bool spikeDetected = false; // true once per attempt, on the loss that makes the spike
        int lossesInWindow = 0;
    };

    enum class Action {
        Ignored,   // counting has stopped (terminated)
        Coalesced, // too close to the previous infraction
        Counted,   // counted, nothing more
        Warning,   // counted, the candidate must be warned
        Terminate, // counted, the attempt ends
    };

    struct Infraction {
        Action action = Action::Ignored;
        int count = 0;      // infractions counted so far (after this one)
        qint64 sinceMs = 0; // for a coalesced one: time since the last counted infraction
    };

    FocusLoss focusLost(qint64 nowMs);
    Infraction registerInfraction(const QString& kind, qint64 nowMs);

    // Back to a clean attempt.
    void reset() { *this = InfractionPolicy(); }

    int count() const { return m_count; }
    bool terminated() const { return m_terminated; }
    bool spikeSeen() const { return m_spikeSeen; }
    int suppressed() const { return m_suppressed; }
    QString lastKind() const { return m_lastKind; }

private:
    qint64 m_lastCountedLoss = 0;
    int m_suppressed = 0;
    QList<qint64> m_recentLosses;
    bool m_spikeSeen = false;

    int m_count = 0;
    qint64 m_lastInfraction = 0;
    QString m_lastKind;
    bool m_terminated = false;
};
