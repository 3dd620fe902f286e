#pragma once

// Seams of the exam controller for tests: a clock the test moves by hand and a
// webcam that answers with a fixture photo.

#include "exam/ExamClock.h"
#include "exam/ExamController.h"
#include "exam/PhotoSource.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QImage>
#include <QTimer>

namespace examtest {

// Wall time starts at the real time (the server judges time stamps); both
// clocks move only when the test says so.
class ManualClock : public ExamClock {
public:
    qint64 wallMs() const override { return m_wall; }
    qint64 monotonicMs() const override { return m_monotonic; }
    void advance(qint64 ms)
    {
        m_wall += ms;
        m_monotonic += ms;
    }
    // The wall clock alone is set (forwards or back), as a user or a time
    // service would; the monotonic clock does not notice.
    void jumpWall(qint64 ms) { m_wall += ms; }

private:
    qint64 m_wall = QDateTime::currentMSecsSinceEpoch();
    qint64 m_monotonic = 1000000;
};

inline QImage fixtureFrame()
{
    return QImage(testenv::sourceDir() + QStringLiteral("/tests/exam/fixtures/webcam-frame.jpg"));
}

// A webcam that becomes active when asked (or never, for the failure cases)
// and answers each capture with the fixture frame from the event loop, as a
// camera would.
class FixturePhotoSource : public PhotoSource {
    Q_OBJECT
public:
    enum class Mode { Working, NeverActive };

    explicit FixturePhotoSource(Mode mode, QObject* parent = nullptr)
        : PhotoSource(parent), m_mode(mode), m_frame(fixtureFrame())
    {
    }

    void activate() override
    {
        ++activations;
        if (m_mode == Mode::NeverActive || m_active)
            return;
        m_active = true;
        emit activeChanged(true);
    }
    void deactivate() override
    {
        ++deactivations;
        if (!m_active)
            return;
        m_active = false;
        emit activeChanged(false);
    }
    bool isActive() const override { return m_active; }
    int requestCapture() override
    {
        if (!m_active)
            return -1;
        const int id = ++m_lastId;
        ++requests;
        QTimer::singleShot(0, this, [this, id]() { emit imageCaptured(id, m_frame); });
        return id;
    }

    // The camera drops out, as a USB camera pulled from its socket would.
    void dropOut()
    {
        m_active = false;
        emit activeChanged(false);
    }

    int activations = 0;
    int deactivations = 0;
    int requests = 0;

private:
    Mode m_mode;
    QImage m_frame;
    bool m_active = false;
    int m_lastId = 0;
};

// Seams with the given clock and webcam mode; the source the controller
// creates is handed back through `made`.
inline ExamSeams seams(ManualClock* clock, FixturePhotoSource::Mode mode = FixturePhotoSource::Mode::Working,
                       FixturePhotoSource** made = nullptr)
{
    ExamSeams s;
    s.clock = clock;
    s.makePhotoSource = [mode, made](QObject* parent) {
        auto* source = new FixturePhotoSource(mode, parent);
        if (made)
            *made = source;
        return source;
    };
    return s;
}

} // namespace examtest
