#include "exam/CaptureScheduler.h"
#include "exam/ExamTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using examtest::FixturePhotoSource;
using examtest::ManualClock;

// The scheduler alone, with the fixture camera: what a capture is labelled
// and which attempt it belongs to are fixed when it is asked for.
class TestCaptureScheduler : public QObject {
    Q_OBJECT

    struct Rig {
        ManualClock clock;
        FixturePhotoSource* camera = nullptr;
        std::unique_ptr<CaptureScheduler> scheduler;
        std::unique_ptr<QSignalSpy> captured;

        explicit Rig(int burstFrameMs = 20)
        {
            ExamIntervals intervals;
            intervals.burstFrameMs = burstFrameMs;
            scheduler = std::make_unique<CaptureScheduler>(&clock, intervals, [this](QObject* parent) {
                camera = new FixturePhotoSource(FixturePhotoSource::Mode::Working, parent);
                return camera;
            });
            captured = std::make_unique<QSignalSpy>(scheduler.get(), &CaptureScheduler::captured);
        }
        QJsonObject meta(int i) const { return captured->at(i).at(2).toJsonObject(); }
        QString correlation(int i) const { return captured->at(i).at(3).toString(); }
    };

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
    }

    // Every frame of a burst says so, the last one too: its image arrives
    // after the burst timer has stopped.
    void everyBurstFrameIsLabelledWhenAskedFor()
    {
        Rig rig;
        rig.scheduler->begin(QStringLiteral("attempt-a"), QStringLiteral("corr-a"));
        rig.scheduler->escalate(QStringLiteral("focus_lost"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.scheduler->burstTimer()->isActive(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.captured->count(), 5, 5000);
        const QString sequence = rig.meta(0).value(QStringLiteral("sequenceId")).toString();
        QVERIFY(!sequence.isEmpty());
        for (int i = 0; i < 5; ++i) {
            const QJsonObject meta = rig.meta(i);
            QCOMPARE(meta.value(QStringLiteral("mode")).toString(), QStringLiteral("burst"));
            QCOMPARE(meta.value(QStringLiteral("burstIndex")).toInt(), i);
            QCOMPARE(meta.value(QStringLiteral("sequenceId")).toString(), sequence);
            QCOMPARE(meta.value(QStringLiteral("attemptId")).toString(), QStringLiteral("attempt-a"));
            QCOMPARE(meta.value(QStringLiteral("reason")).toString(), QStringLiteral("focus_lost"));
        }
        QCOMPARE(rig.scheduler->burstCount(), 1);
        QCOMPARE(rig.scheduler->escalationCount(), 1);
    }

    // A photo asked for by one attempt and delivered during the next is
    // neither of theirs: it is dropped with a record, and the new attempt
    // starts at the baseline with its counters at zero.
    void aLatePhotoNeverReachesTheNextAttempt()
    {
        testenv::LogCapture log(QStringLiteral("capture"));
        Rig rig;
        rig.scheduler->begin(QStringLiteral("attempt-a"), QStringLiteral("corr-a"));
        rig.scheduler->escalate(QStringLiteral("screenshot_detected"));
        rig.scheduler->captureSurveillancePhoto();
        rig.scheduler->end();
        rig.scheduler->begin(QStringLiteral("attempt-b"), QStringLiteral("corr-b"));
        QTest::qWait(100);
        QCOMPARE(rig.captured->count(), 0);
        QVERIFY(log.has(QStringLiteral("captureForeignDropped")));
        QVERIFY(!rig.scheduler->isEscalated());
        QCOMPARE(rig.scheduler->escalationCount(), 0);
        QCOMPARE(rig.scheduler->burstCount(), 0);

        rig.scheduler->captureSurveillancePhoto();
        QTRY_COMPARE_WITH_TIMEOUT(rig.captured->count(), 1, 5000);
        QCOMPARE(rig.meta(0).value(QStringLiteral("attemptId")).toString(), QStringLiteral("attempt-b"));
        QCOMPARE(rig.meta(0).value(QStringLiteral("mode")).toString(), QStringLiteral("baseline"));
        QCOMPARE(rig.correlation(0), QStringLiteral("corr-b"));
    }

    // During a presence re-check the camera is the check's: ours lets go,
    // burst frames are skipped, and it comes back afterwards.
    void aRecheckHoldsTheCamera()
    {
        Rig rig(40);
        rig.scheduler->begin(QStringLiteral("attempt-a"), QStringLiteral("corr-a"));
        QVERIFY(rig.camera && rig.camera->isActive());
        rig.scheduler->startBurst(3);
        rig.scheduler->pause();
        QVERIFY(!rig.camera->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.scheduler->burstTimer()->isActive(), 5000);
        QCOMPARE(rig.camera->requests, 0);
        rig.scheduler->resume();
        QVERIFY(rig.camera->isActive());
        rig.scheduler->end();
        QVERIFY(!rig.camera->isActive());
        QCOMPARE(rig.scheduler->webcamFailures(), 0);
    }
};

QTEST_MAIN(TestCaptureScheduler)
#include "tst_capturescheduler.moc"
