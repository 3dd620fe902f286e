#include "exam/ProcessWatch.h"

#include "exam/ExamIntervals.h"
#include "exam/SystemMonitor.h"

ProcessWatch::ProcessWatch(int intervalMs, Lister lister, QObject* parent)
    : QObject(parent), m_lister(std::move(lister)), m_timer(makeExamTimer(this, intervalMs))
{
    connect(m_timer, &QTimer::timeout, this, &ProcessWatch::due);
    m_timer->start();
}

QStringList ProcessWatch::processes() const
{
    return m_lister ? m_lister() : SystemMonitor::runningProcesses();
}

QList<ProcessMatch> ProcessWatch::match(const QStringList& processes)
{
    return SystemMonitor::policyLoaded() ? SystemMonitor::findMatches(processes) : QList<ProcessMatch>();
}

int ProcessWatch::markSeen(const QList<ProcessMatch>& matches, QSet<QString>& seen)
{
    int fresh = 0;
    for (const ProcessMatch& m : matches) {
        if (!seen.contains(m.process)) {
            seen.insert(m.process);
            ++fresh;
        }
    }
    return fresh;
}
