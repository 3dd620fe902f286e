#pragma once

#include <QTimer>

// Every timer interval of one exam attempt, in milliseconds. The defaults are
// the product's values; only tests construct the controller with shorter ones.
struct ExamIntervals {
    int countdownTickMs = 1000;
    int heartbeatMs = 30000;
    // How often a running attempt asks for the supervisor's messages and
    // whether its session was ended: a message or a forced end reaches the
    // candidate within this plus one round trip.
    int supervisionPollMs = 5000;
    int screenCaptureMs = 30000;
    int processCheckMs = 30000;
    int rechallengeMs = 900000;
    // Photo timer: the initial interval (changed by setPhotoIntervalSeconds),
    // the baseline it returns to after an escalation, and the escalated one.
    int photoMs = 60000;
    int baselinePhotoMs = 60000;
    int escalatedPhotoMs = 10000;
    int deescalationMs = 300000;
    int burstFrameMs = 1000;
    int burstFrames = 5;
    // Delay before a camera that went inactive is started again.
    int webcamRetryMs = 1500;
    // Time a started camera has to become active before the start counts as a failure.
    int webcamStartTimeoutMs = 5000;
};

// A timer of the exam engine, owned by its parent and not yet started.
inline QTimer* makeExamTimer(QObject* parent, int intervalMs, bool singleShot = false)
{
    auto* timer = new QTimer(parent);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}
