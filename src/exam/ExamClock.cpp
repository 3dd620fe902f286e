#include "exam/ExamClock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

class SystemClock final : public ExamClock {
public:
    SystemClock() { m_started.start(); }
    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    // Offset by one so that 0 keeps meaning "never" for the policy windows.
    qint64 monotonicMs() const override { return m_started.elapsed() + 1; }

private:
    QElapsedTimer m_started;
};

} // namespace

ExamClock& ExamClock::system()
{
    static SystemClock clock;
    return clock;
}
