#include "exam/CameraPhotoSource.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "lockdown/FullscreenEnforcer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QCameraDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>

using examtest::FixturePhotoSource;
using examtest::ManualClock;

// The controller on its own, without a network client (demonstration exams):
// its lifecycle, the infraction policy on a clock the test moves, captures
// through a fixture webcam, re-checks and the camera's failures.
class TestExamController : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<testenv::LogCapture> m_log;

    // The application loses the desktop's focus, as the focus watcher sees it.
    static void loseFocus()
    {
        QEvent event(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }

    static bool startDemo(ExamController& controller)
    {
        controller.prepareExam(QStringLiteral("demo"));
        controller.requestStart();
        return controller.phase() == ExamPhase::Running;
    }

    QList<QJsonObject> data(const QString& event) const
    {
        QList<QJsonObject> out;
        for (const testenv::LogRecord& record : m_log->events(event))
            out << record.data;
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        m_log = std::make_unique<testenv::LogCapture>();
        QVERIFY(!examtest::fixtureFrame().isNull());
    }
    void init()
    {
        m_log->clear();
        SystemMonitor::resetPolicyForTesting();
    }

    void declaredSignalsAndSlots();
    void demoAttemptWithoutNetwork();
    void focusLossesDebounced();
    void focusLossesWarnThenTerminate();
    void hookReportsAreQueuedAndCoalesced();
    void spikeReportedOnceAndForcesTheOutcome();
    void escalationAndBursts();
    void deescalationReturnsToBaseline();
    void answerPhotosOnePerWindow();
    void rechallengePausesCountdownAndReleasesCamera();
    void rechallengeWithoutTimeLimitKeepsCountdownStopped();
    void failedRechallengeEndsTheAttempt();
    void cameraThatNeverStarts();
    void cameraDropoutRetriedOnlyDuringTheAttempt();
    void presenceMetricsDeferredAndDropped();
    void requestsOutOfPhaseAreIgnored();
    void productionCameraWithoutDevice();
};

void TestExamController::declaredSignalsAndSlots()
{
    const QMetaObject& meta = ExamController::staticMetaObject;
    QStringList signalNames;
    QStringList slotNames;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalNames << QString::fromLatin1(method.name());
        else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            slotNames << QString::fromLatin1(method.name());
    }
    QCOMPARE(signalNames, QStringList({"examStartFailed",
                                       "examStartPending",
                                       "securityCheckCompleted",
                                       "examPrepared",
                                       "examStarted",
                                       "examFinished",
                                       "questionChanged",
                                       "answersSubmitted",
                                       "timerTick",
                                       "timeExpired",
                                       "photoTaken",
                                       "examResultsReceived",
                                       "examSubmissionFailed",
                                       "fullscreenModeRequested",
                                       "focusLossCountUpdated",
                                       "timeLimitChanged",
                                       "webcamInitializationFailed",
                                       "rechallengeRequired",
                                       "rechallengePassed",
                                       "rechallengeFailed",
                                       "infractionWarning",
                                       "examTerminatedForInfractions",
                                       "supervisorMessageReceived",
                                       "examEndedBySupervisor"}));
    QCOMPARE(slotNames, QStringList({"onQcmQuestionsReady", "onQcmSubmitted", "onKeyPressed", "onExamSessionStarted",
                                     "onExamSessionFailed", "setExamTimeLimit", "enablePhotoSurveillance",
                                     "captureSurveillancePhoto", "setPhotoIntervalSeconds", "updateTimer", "takePhoto",
                                     "onFocusLost", "captureScreen", "onHeartbeatTick", "onRechallengeTick"}));
    // The main window reaches these by name.
    for (const char* invokable : {"reportBlockedShortcut(QString)", "reportScreenshotAttempt(QString)",
                                  "reportFullscreenExit()", "setMainWindow(QWidget*)"})
        QVERIFY2(meta.indexOfMethod(invokable) >= 0, invokable);
    QVERIFY(meta.indexOfProperty("running") >= 0);
}

void TestExamController::demoAttemptWithoutNetwork()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamController controller(examtest::seams(&clock, FixturePhotoSource::Mode::Working, &camera));
    QSignalSpy prepared(&controller, &ExamController::examPrepared);
    QSignalSpy checks(&controller, &ExamController::securityCheckCompleted);
    QSignalSpy started(&controller, &ExamController::examStarted);
    QSignalSpy questions(&controller, &ExamController::questionChanged);
    QSignalSpy fullscreen(&controller, &ExamController::fullscreenModeRequested);

    controller.prepareExam(QStringLiteral("demo"));
    QVERIFY(m_log->has(QStringLiteral("netUnavailableUsingDemo")));
    QCOMPARE(prepared.count(), 1);
    QCOMPARE(prepared.first().first().toJsonArray().size(), 3);
    QCOMPARE(checks.count(), 1);
    const auto list = checks.first().first().value<QList<SecurityCheck>>();
    // The two checks of the process list, then the four workstation checks.
    QCOMPARE(list.size(), 6);
    // No forbidden-program list: the first check cannot pass before the exam.
    QCOMPARE(list.at(0).status, 2);
    QCOMPARE(list.at(0).description, QStringLiteral("Liste des logiciels interdits indisponible"));
    QCOMPARE(list.at(1).title, QStringLiteral("Protection du système"));
    QCOMPARE(list.at(1).status, 1);

    controller.requestStart();
    QCOMPARE(controller.phase(), ExamPhase::Running);
    QVERIFY(controller.property("running").toBool());
    QCOMPARE(started.count(), 1);
    QCOMPARE(questions.count(), 1);
    QCOMPARE(questions.first().first().toInt(), 0);
    QCOMPARE(fullscreen.count(), 1);
    QCOMPARE(fullscreen.first().first().toBool(), true);
    QVERIFY(controller.sessionToken().startsWith(QLatin1String("demo_")));
    QVERIFY(!QUuid::fromString(controller.attemptId()).isNull());
    QVERIFY(!controller.attemptId().startsWith(QLatin1Char('{')));
    QVERIFY(controller.correlationId() != controller.attemptId());
    QCOMPARE(controller.questionsHash().size(), 64);
    QVERIFY(controller.startTimestamp() > 0);
    // Timers of a running attempt; no countdown without a time limit.
    QVERIFY(!controller.countdownTimer()->isActive());
    QVERIFY(controller.screenCaptureTimer()->isActive());
    QCOMPARE(controller.screenCaptureTimer()->interval(), 30000);
    QCOMPARE(controller.heartbeatTimer()->interval(), 30000);
    QCOMPARE(controller.rechallengeTimer()->interval(), 900000);
    QVERIFY(controller.photoTimer()->isActive());
    QCOMPARE(controller.photoTimer()->interval(), 60000);
    QCOMPARE(controller.processCheckTimer()->interval(), 30000);
    QVERIFY(camera && camera->isActive());

    const QJsonObject start = data(QStringLiteral("exam_start")).value(0);
    QCOMPARE(start.value(QStringLiteral("examId")).toString(), QStringLiteral("demo"));
    QCOMPARE(start.value(QStringLiteral("attemptId")).toString(), controller.attemptId());
    QCOMPARE(start.value(QStringLiteral("corr")).toString(), controller.correlationId());
    const QJsonObject guard = data(QStringLiteral("screen_capture_guard_status")).value(0);
    QCOMPARE(guard.value(QStringLiteral("supported")).toBool(), captureGuardSupported());
    QCOMPARE(guard.value(QStringLiteral("active")).toBool(), false);

    // Navigation and answers.
    QVERIFY(controller.goToQuestion(2));
    QVERIFY(!controller.nextQuestion());
    QVERIFY(!controller.goToQuestion(3));
    QVERIFY(controller.previousQuestion());
    QCOMPARE(questions.count(), 3);
    controller.setAnswer(1, 1);
    controller.setAnswer(7, 1);
    controller.setAnswer(0, -5);
    QCOMPARE(controller.answers(), QList<int>({-1, 1, -1}));
    QCOMPARE(controller.answerAt(7), -1);
    QVERIFY(m_log->has(QStringLiteral("answerRejected")));

    controller.submitAnswers();
    QCOMPARE(controller.submission(), ExamController::Submission::Local);
    controller.finishExam();
    QCOMPARE(controller.phase(), ExamPhase::Finished);
    QCOMPARE(controller.outcome(), QStringLiteral("submitted"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("auto_submitted_finish"));
    QCOMPARE(fullscreen.count(), 2);
    QCOMPARE(fullscreen.last().first().toBool(), false);
    for (const QTimer* timer : {controller.photoTimer(), controller.screenCaptureTimer(), controller.heartbeatTimer(),
                                controller.rechallengeTimer(), controller.burstTimer(), controller.deescalationTimer()})
        QVERIFY(!timer->isActive());
    QVERIFY(!camera->isActive());
    // The forbidden-program watch runs for the whole life of the controller.
    QVERIFY(controller.processCheckTimer()->isActive());
    const QJsonObject finish = data(QStringLiteral("exam_finish")).value(0);
    QCOMPARE(finish.value(QStringLiteral("outcome")).toString(), QStringLiteral("submitted"));
    QCOMPARE(finish.keys().size(), 8);

    // The answers of a finished attempt are what was submitted.
    controller.setAnswer(1, 2);
    QCOMPARE(controller.answerAt(1), 1);
}

void TestExamController::focusLossesDebounced()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    QSignalSpy counts(&controller, &ExamController::focusLossCountUpdated);
    loseFocus();
    clock.advance(1500);
    loseFocus();
    const QList<QJsonObject> losses = data(QStringLiteral("focus_lost"));
    QCOMPARE(losses.size(), 4); // the watcher's own debug record and ours, twice
    QList<QJsonObject> ours;
    for (const testenv::LogRecord& record : m_log->events(QStringLiteral("focus_lost"))) {
        if (record.level == JsonLogger::Security)
            ours << record.data;
    }
    QCOMPARE(ours.size(), 2);
    QCOMPARE(ours.at(0).value(QStringLiteral("debounced")).toBool(), false);
    QCOMPARE(ours.at(1).value(QStringLiteral("debounced")).toBool(), true);
    QCOMPARE(ours.at(1).value(QStringLiteral("suppressed")).toInt(), 1);
    QCOMPARE(ours.at(1).value(QStringLiteral("count")).toInt(), 2);
    QVERIFY(ours.at(1).contains(QStringLiteral("takenBy")));
    QCOMPARE(controller.infractionCount(), 1);
    QCOMPARE(controller.suppressedFocusLosses(), 1);
    QCOMPARE(counts.count(), 2);
    QCOMPARE(controller.focusLossCount(), 2);
}

void TestExamController::focusLossesWarnThenTerminate()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    QSignalSpy warnings(&controller, &ExamController::infractionWarning);
    QSignalSpy terminated(&controller, &ExamController::examTerminatedForInfractions);
    QSignalSpy fullscreen(&controller, &ExamController::fullscreenModeRequested);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            clock.advance(2100);
        loseFocus();
        QCOMPARE(controller.infractionCount(), i + 1);
        QCOMPARE(warnings.count(), i >= 1 ? 1 : 0);
    }
    QCOMPARE(warnings.first().at(0).toInt(), 2);
    QCOMPARE(warnings.first().at(1).toInt(), 2);
    const QJsonObject warning = data(QStringLiteral("infraction_warning")).value(0);
    QCOMPARE(warning.value(QStringLiteral("kind")).toString(), QStringLiteral("focus"));
    QCOMPARE(warning.value(QStringLiteral("detail")).toString(), QStringLiteral("2"));
    QCOMPARE(warning.value(QStringLiteral("remaining")).toInt(), 2);

    QCOMPARE(terminated.count(), 1);
    QCOMPARE(terminated.first().at(0).toInt(), 4);
    QCOMPARE(terminated.first().at(1).toString(), QStringLiteral("focus"));
    const QJsonObject end = data(QStringLiteral("exam_terminated_infractions")).value(0);
    QCOMPARE(end.value(QStringLiteral("limit")).toInt(), 4);
    QCOMPARE(end.value(QStringLiteral("count")).toInt(), 4);
    QCOMPARE(controller.phase(), ExamPhase::Finished);
    QCOMPARE(controller.outcome(), QStringLiteral("forced"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("infractions_exceeded:focus"));
    // Finished before anyone is told, as with the time-out.
    QCOMPARE(fullscreen.count(), 1);
    QCOMPARE(fullscreen.first().first().toBool(), false);
    // The watcher is removed: further losses are not counted.
    loseFocus();
    QCOMPARE(controller.focusLossCount(), 4);
}

void TestExamController::hookReportsAreQueuedAndCoalesced()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    QSignalSpy warnings(&controller, &ExamController::infractionWarning);
    loseFocus();
    clock.advance(800);
    controller.reportBlockedShortcut(QStringLiteral("Alt+Tab"));
    // Nothing happens inside the keyboard hook itself...
    QCOMPARE(controller.blockedShortcutCount(), 0);
    // ...and the time that counts is the time of the key press.
    clock.advance(5000);
    QTRY_COMPARE(controller.blockedShortcutCount(), 1);
    const QJsonObject coalesced = data(QStringLiteral("infraction_coalesced")).value(0);
    QCOMPARE(coalesced.value(QStringLiteral("kind")).toString(), QStringLiteral("shortcut"));
    QCOMPARE(coalesced.value(QStringLiteral("detail")).toString(), QStringLiteral("Alt+Tab"));
    QCOMPARE(coalesced.value(QStringLiteral("sinceMs")).toInt(), 800);
    QCOMPARE(coalesced.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(data(QStringLiteral("key_combo_blocked")).value(0).value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(controller.infractionCount(), 1);

    controller.reportBlockedShortcut(QStringLiteral("Escape"));
    QTRY_COMPARE(warnings.count(), 1);
    QCOMPARE(controller.infractionCount(), 2);

    // Screenshots and full-screen exits are reported, never counted as infractions.
    controller.reportScreenshotAttempt(QStringLiteral("PrintScreen"));
    controller.reportFullscreenExit();
    QCOMPARE(controller.fullscreenExitCount(), 1);
    QTRY_COMPARE(controller.screenshotAttemptCount(), 1);
    QCOMPARE(controller.escalationReason(), QStringLiteral("screenshot_detected"));
    QCOMPARE(controller.infractionCount(), 2);
    QCOMPARE(data(QStringLiteral("screenshot_detected")).value(0).value(QStringLiteral("method")).toString(),
             QStringLiteral("PrintScreen"));
    QCOMPARE(data(QStringLiteral("fullscreen_unexpected_exit")).size(), 1);

    // A report queued before the finish is dropped with the attempt.
    controller.reportBlockedShortcut(QStringLiteral("Super"));
    controller.finishExam();
    QCoreApplication::processEvents();
    QCOMPARE(controller.blockedShortcutCount(), 2);
    controller.reportScreenshotAttempt(QStringLiteral("PrintScreen"));
    QCoreApplication::processEvents();
    QCOMPARE(controller.screenshotAttemptCount(), 1);
}

void TestExamController::spikeReportedOnceAndForcesTheOutcome()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    for (int i = 0; i < 6; ++i) {
        loseFocus();
        clock.advance(100);
    }
    const QList<QJsonObject> spikes = data(QStringLiteral("focus_spike_detected"));
    QCOMPARE(spikes.size(), 1);
    QCOMPARE(spikes.first().value(QStringLiteral("lossesIn2Min")).toInt(), 5);
    QVERIFY(controller.focusSpikeSeen());
    QCOMPARE(controller.infractionCount(), 1);
    QCOMPARE(controller.suppressedFocusLosses(), 5);
    controller.finishExam();
    QCOMPARE(controller.outcome(), QStringLiteral("forced"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("security_compromised"));
}

void TestExamController::escalationAndBursts()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamSeams seams = examtest::seams(&clock, FixturePhotoSource::Mode::Working, &camera);
    seams.intervals.burstFrameMs = 20;
    ExamController controller(seams);
    QVERIFY(startDemo(controller));
    QVERIFY(!controller.isEscalated());
    QCOMPARE(controller.captureMetadata(QStringLiteral("webcam")).value(QStringLiteral("mode")).toString(),
             QStringLiteral("baseline"));

    loseFocus();
    QVERIFY(controller.isEscalated());
    QCOMPARE(controller.escalationReason(), QStringLiteral("focus_lost"));
    QCOMPARE(controller.photoTimer()->interval(), 10000);
    const QJsonObject escalated = data(QStringLiteral("capture_escalated")).value(0);
    QCOMPARE(escalated.value(QStringLiteral("oldInterval")).toInt(), 60);
    QCOMPARE(escalated.value(QStringLiteral("newInterval")).toInt(), 10);
    QCOMPARE(escalated.value(QStringLiteral("reason")).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(data(QStringLiteral("burst_started")).value(0).value(QStringLiteral("frames")).toInt(), 5);
    QVERIFY(controller.burstTimer()->isActive());
    QVERIFY(controller.deescalationTimer()->isActive());
    QCOMPARE(controller.deescalationTimer()->interval(), 300000);
    const QJsonObject meta = controller.captureMetadata(QStringLiteral("webcam"));
    QCOMPARE(meta.value(QStringLiteral("mode")).toString(), QStringLiteral("burst"));
    QCOMPARE(meta.value(QStringLiteral("reason")).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(meta.value(QStringLiteral("totalFrames")).toInt(), 5);

    // Five frames, then the burst ends.
    QTRY_VERIFY(!controller.burstTimer()->isActive());
    QCOMPARE(camera->requests, 5);
    const int remainingBefore = controller.deescalationTimer()->remainingTime();
    QTRY_VERIFY(controller.deescalationTimer()->remainingTime() < remainingBefore - 20);

    // A second trigger keeps the mode, takes the new reason, starts a new burst
    // and pushes the de-escalation back to its full delay.
    controller.reportScreenshotAttempt(QStringLiteral("Win+Shift+S"));
    QTRY_COMPARE(controller.screenshotAttemptCount(), 1);
    QCOMPARE(controller.escalationCount(), 1);
    QCOMPARE(m_log->count(QStringLiteral("capture_escalated")), 1);
    QCOMPARE(controller.escalationReason(), QStringLiteral("screenshot_detected"));
    QCOMPARE(controller.burstCount(), 2);
    QVERIFY(controller.deescalationTimer()->remainingTime() > remainingBefore);
    QTRY_COMPARE(camera->requests, 10);

    // Finishing leaves nothing escalated for the next attempt.
    controller.finishExam();
    QVERIFY(!controller.isEscalated());
    QVERIFY(controller.escalationReason().isEmpty());
}

void TestExamController::deescalationReturnsToBaseline()
{
    ManualClock clock;
    ExamSeams seams = examtest::seams(&clock);
    seams.intervals.deescalationMs = 30;
    ExamController controller(seams);
    QVERIFY(startDemo(controller));
    loseFocus();
    QVERIFY(controller.isEscalated());
    QTRY_VERIFY(!controller.isEscalated());
    const QJsonObject back = data(QStringLiteral("capture_deescalated")).value(0);
    QCOMPARE(back.value(QStringLiteral("reason")).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(back.value(QStringLiteral("oldInterval")).toInt(), 10);
    QCOMPARE(back.value(QStringLiteral("newInterval")).toInt(), 60);
    QCOMPARE(controller.photoTimer()->interval(), 60000);
    QVERIFY(controller.photoTimer()->isActive());
}

void TestExamController::answerPhotosOnePerWindow()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamController controller(examtest::seams(&clock, FixturePhotoSource::Mode::Working, &camera));
    QVERIFY(startDemo(controller));
    QCOMPARE(camera->requests, 0);
    for (int i = 0; i < 3; ++i) {
        controller.setAnswer(i, 1);
        clock.advance(3000);
    }
    QCOMPARE(camera->requests, 1);
    clock.advance(999);
    controller.setAnswer(0, 2);
    QCOMPARE(camera->requests, 1);
    clock.advance(1);
    controller.setAnswer(0, 3);
    QCOMPARE(camera->requests, 2);
}

void TestExamController::rechallengePausesCountdownAndReleasesCamera()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamSeams seams = examtest::seams(&clock, FixturePhotoSource::Mode::Working, &camera);
    seams.intervals.burstFrameMs = 10;
    ExamController controller(seams);
    controller.prepareExam(QStringLiteral("demo"));
    controller.setExamTimeLimit(10);
    controller.requestStart();
    QCOMPARE(controller.remainingSeconds(), 600);
    QVERIFY(controller.countdownTimer()->isActive());
    QSignalSpy required(&controller, &ExamController::rechallengeRequired);
    QSignalSpy passed(&controller, &ExamController::rechallengePassed);

    controller.onRechallengeTick();
    QCOMPARE(required.count(), 1);
    QVERIFY(controller.isRechallengePending());
    QVERIFY(controller.isRunning());
    QVERIFY(!controller.countdownTimer()->isActive());
    QVERIFY(!controller.rechallengeTimer()->isActive());
    QCOMPARE(data(QStringLiteral("rechallenge_triggered")).value(0).value(QStringLiteral("remainingTime")).toInt(),
             600);
    // The presence check needs the webcam: ours lets go of it and does not take
    // it back, not even for a burst; its going inactive is no failure.
    QVERIFY(!camera->isActive());
    controller.escalateCapture(QStringLiteral("focus_lost"));
    QTRY_VERIFY(!controller.burstTimer()->isActive());
    QVERIFY(!camera->isActive());
    QCOMPARE(controller.webcamFailures(), 0);
    controller.enablePhotoSurveillance(true);
    controller.takePhoto();
    QVERIFY(!m_log->has(QStringLiteral("surveillancePhotoSkippedWebcamInactive")));
    controller.onRechallengeTick();
    QCOMPARE(required.count(), 1);

    controller.markRechallengePassed();
    QCOMPARE(passed.count(), 1);
    QCOMPARE(controller.phase(), ExamPhase::Running);
    QVERIFY(controller.countdownTimer()->isActive());
    QCOMPARE(controller.remainingSeconds(), 600);
    QVERIFY(controller.rechallengeTimer()->isActive());
    QVERIFY(camera->isActive());
    QVERIFY(m_log->has(QStringLiteral("rechallenge_passed")));
    // A second outcome without a pending re-check is ignored.
    controller.markRechallengePassed();
    controller.markRechallengeFailed();
    QCOMPARE(passed.count(), 1);
    QCOMPARE(controller.phase(), ExamPhase::Running);
}

void TestExamController::rechallengeWithoutTimeLimitKeepsCountdownStopped()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    QCOMPARE(controller.timeLimitSeconds(), 0);
    QSignalSpy expired(&controller, &ExamController::timeExpired);
    controller.onRechallengeTick();
    controller.markRechallengePassed();
    QVERIFY(!controller.countdownTimer()->isActive());
    QCOMPARE(controller.phase(), ExamPhase::Running);
    QCOMPARE(expired.count(), 0);
}

void TestExamController::failedRechallengeEndsTheAttempt()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QVERIFY(startDemo(controller));
    QSignalSpy failed(&controller, &ExamController::rechallengeFailed);
    controller.onRechallengeTick();
    controller.markRechallengeFailed();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(controller.phase(), ExamPhase::Finished);
    QCOMPARE(controller.outcome(), QStringLiteral("aborted"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("rechallenge_failed"));
    QVERIFY(m_log->has(QStringLiteral("rechallenge_failed")));
    QVERIFY(!controller.isRechallengePending());
}

void TestExamController::cameraThatNeverStarts()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamSeams seams = examtest::seams(&clock, FixturePhotoSource::Mode::NeverActive, &camera);
    seams.intervals.webcamStartTimeoutMs = 20;
    seams.intervals.webcamRetryMs = 10;
    seams.intervals.burstFrameMs = 10;
    ExamController controller(seams);
    QSignalSpy failed(&controller, &ExamController::webcamInitializationFailed);
    QVERIFY(startDemo(controller));
    QTRY_COMPARE(failed.count(), 1);
    QList<int> attempts;
    for (const QJsonObject& record : data(QStringLiteral("webcamInitStatusFail")))
        attempts << record.value(QStringLiteral("attempt")).toInt();
    QCOMPARE(attempts, QList<int>({1, 2, 3}));
    QCOMPARE(camera->activations, 3);

    controller.captureSurveillancePhoto();
    QVERIFY(m_log->has(QStringLiteral("surveillancePhotoSkippedWebcamInactive")));
    loseFocus();
    QTRY_VERIFY(!controller.burstTimer()->isActive());
    QCOMPARE(m_log->count(QStringLiteral("webcamInactiveDuringBurst")), 5);
    QCOMPARE(camera->activations, 3 + 5);
}

void TestExamController::cameraDropoutRetriedOnlyDuringTheAttempt()
{
    ManualClock clock;
    FixturePhotoSource* camera = nullptr;
    ExamSeams seams = examtest::seams(&clock, FixturePhotoSource::Mode::Working, &camera);
    seams.intervals.webcamRetryMs = 30;
    ExamController controller(seams);
    QVERIFY(startDemo(controller));
    camera->dropOut();
    QCOMPARE(controller.webcamFailures(), 1);
    QTRY_VERIFY(camera->isActive());

    camera->dropOut();
    QCOMPARE(controller.webcamFailures(), 2);
    controller.finishExam();
    const int activations = camera->activations;
    // Longer than the retry delay: the finished attempt's camera stays off.
    QTest::qWait(150);
    QVERIFY(!camera->isActive());
    QCOMPARE(camera->activations, activations);
}

void TestExamController::presenceMetricsDeferredAndDropped()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    controller.prepareExam(QStringLiteral("demo"));
    controller.reportHumanValidationMetrics(3, 0.123456);
    const QJsonObject deferred = data(QStringLiteral("metricsDeferredUntilStart")).value(0);
    QCOMPARE(deferred.value(QStringLiteral("blink")).toInt(), 3);
    controller.requestStart();
    const QJsonObject sent = data(QStringLiteral("metricsSent")).value(0);
    QCOMPARE(sent.value(QStringLiteral("blink_count")).toInt(), 3);
    QCOMPARE(sent.value(QStringLiteral("micro_motion_score")).toString(), QStringLiteral("0.12346"));
    QCOMPARE(sent.value(QStringLiteral("attemptId")).toString(), controller.attemptId());

    // After a passed re-check the metrics go out at once.
    controller.onRechallengeTick();
    controller.markRechallengePassed();
    controller.reportHumanValidationMetrics(5, 1.5);
    QCOMPARE(m_log->count(QStringLiteral("metricsSent")), 2);
    controller.finishExam();

    // Metrics measured for one exam are not sent with the next one.
    m_log->clear();
    controller.reportHumanValidationMetrics(9, 0.5);
    controller.prepareExam(QStringLiteral("demo"));
    controller.requestStart();
    QVERIFY(!m_log->has(QStringLiteral("metricsSent")));
}

void TestExamController::requestsOutOfPhaseAreIgnored()
{
    ManualClock clock;
    ExamController controller(examtest::seams(&clock));
    QSignalSpy started(&controller, &ExamController::examStarted);
    QSignalSpy fullscreen(&controller, &ExamController::fullscreenModeRequested);
    QSignalSpy failed(&controller, &ExamController::examStartFailed);

    // Nothing prepared: no start, no finish.
    controller.requestStart();
    controller.finishExam();
    QCOMPARE(started.count(), 0);
    QCOMPARE(fullscreen.count(), 0);
    QVERIFY(m_log->has(QStringLiteral("finishIgnoredNoAttempt")));

    QVERIFY(startDemo(controller));
    const QString attempt = controller.attemptId();
    controller.requestStart();
    QCOMPARE(started.count(), 1);
    QCOMPARE(data(QStringLiteral("startIgnored")).last().value(QStringLiteral("phase")).toString(),
             QStringLiteral("running"));
    // Preparing another exam would leave this attempt's timers, hook and guard behind.
    controller.prepareExam(QStringLiteral("other"));
    QVERIFY(m_log->has(QStringLiteral("prepareRefusedAttemptRunning")));
    QCOMPARE(controller.examId(), QStringLiteral("demo"));
    QCOMPARE(controller.attemptId(), attempt);
    QVERIFY(controller.isRunning());
    controller.cancelPreparation();
    QVERIFY(controller.isRunning());

    controller.finishExam();
    controller.requestStart();
    QCOMPARE(started.count(), 1);

    // Leaving a prepared exam ("Retour") ends it; starting needs a new preparation.
    controller.prepareExam(QStringLiteral("demo"));
    QVERIFY(controller.attemptId().isEmpty());
    controller.cancelPreparation();
    QCOMPARE(controller.phase(), ExamPhase::Idle);
    controller.requestStart();
    QCOMPARE(started.count(), 1);
    QCOMPARE(failed.count(), 0);
}

void TestExamController::productionCameraWithoutDevice()
{
    if (!QMediaDevices::videoInputs().isEmpty())
        QSKIP("This machine has a webcam; the case needs one without any.");
    // Without a webcam the real chain must say so, not pretend.
    CameraPhotoSource camera;
    camera.activate();
    QCoreApplication::processEvents();
    QVERIFY(!camera.isActive());
    QVERIFY(camera.requestCapture() < 0);
    camera.deactivate();
}

QTEST_MAIN(TestExamController)
#include "tst_examcontroller.moc"
