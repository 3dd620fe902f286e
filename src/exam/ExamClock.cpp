#include "exam/ExamClock.h"

#include "platform/Platform.h"

#include <QDateTime>

namespace {

class SystemClock final : public ExamClock {
public:
    SystemClock() : m_origin(veltra::platform::current().uptimeMs()) {}
    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    // Suspend-aware, so that a deadline keeps running while a laptop sleeps.
    // Offset by one so that 0 keeps meaning "never" for the policy windows.
    qint64 monotonicMs() const override { return veltra::platform::current().uptimeMs() - m_origin + 1; }

private:
    qint64 m_origin;
};

} // namespace

ExamClock& ExamClock::system()
{
    static SystemClock clock;
    return clock;
}
