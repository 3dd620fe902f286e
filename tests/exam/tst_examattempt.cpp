/*
 * Runs whole exam attempts through ExamController against a TestServer and its proctoring service,
 * then reads back what the server stored (results, events, sessions, media) and what the log
 * captured. Each test builds a Live rig with live() or running(). That rig signs in, waits for the
 * forbidden-program policy, builds the seams with a ManualClock and the fixture camera, and can
 * then prepare and start an exam. The exam clock moves only when a test advances it, so the
 * countdown, focus spikes and photo timing are driven by hand. init() clears the log, the policy
 * and the on-disk offline queue files, so no test inherits another's records or pending answers.
 * Passing nullptr starts a server of the test's own; m_shared is reused by several tests.
 */
#include "app/Integrity.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "lockdown/FullscreenEnforcer.h"
#include "net/NetTestSupport.h"
#include "net/OfflineQueue.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ReportSpool.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using examtest::FixturePhotoSource;

// Whole attempts against the reference server and its proctoring service,
// reading back what they stored: submissions, events, media and sessions.
class TestExamAttempt : public QObject {
    Q_OBJECT
public:
    // Selects how finishDecisionTable ends its attempt. Q_ENUM registers the enum with the
    // meta-object system, so it can serve as a QTest data column and print by name.
    enum class Ending { Submitted, Spike, Detection, Aborted };
    Q_ENUM(Ending)

private:
    // A signed-in client and a controller wired to it, with a driven clock and
    // the fixture webcam.
    struct Live {
        // Set only when live() is given no shared server. Members are destroyed in reverse order
        // of declaration, so the controller and client are torn down before this server stops.
        std::unique_ptr<TestServer> ownServer;
        // Whichever server is in use, owned or shared. Tests read back through this pointer
        // without caring which one it is.
        TestServer* server = nullptr;
        std::unique_ptr<nettest::TestClient> client;
        examtest::ManualClock clock;
        // Filled in through the pointer handed to examtest::seams. It stays null until the
        // controller's camera exists.
        FixturePhotoSource* camera = nullptr;
        std::unique_ptr<ExamController> controller;
        // With a std::unique_ptr<Live> l, **l yields the controller, which is how every test binds
        // its ExamController&.
        ExamController& operator*() const { return *controller; }
        ExamController* operator->() const { return controller.get(); }
    };

    // Collects log records for the whole process. init() clears it, so records() sees only the
    // current test's events.
    std::unique_ptr<testenv::LogCapture> m_log;
    std::unique_ptr<TestServer> m_shared; // for attempts that never submit

    // Returns null when the server fails to start; callers pass that on as a null rig, which
    // QVERIFY then rejects.
    static std::unique_ptr<TestServer> freshServer()
    {
        auto server = std::make_unique<TestServer>();
        if (!server->start())
            return nullptr;
        return server;
    }

    // Signs in on `shared`, or on a server of its own when none is given.
    static std::unique_ptr<Live> live(TestServer* shared, const ExamIntervals& intervals = {},
                                      FixturePhotoSource::Mode camera = FixturePhotoSource::Mode::Working,
                                      std::function<QStringList()> listProcesses = {})
    {
        // Every failing step returns null instead of a half-built rig, so a single QVERIFY(l) in
        // the test covers sign-in, the policy wait and server start.
        auto l = std::make_unique<Live>();
        if (!shared) {
            l->ownServer = freshServer();
            if (!l->ownServer)
                return nullptr;
        }
        l->server = shared ? shared : l->ownServer.get();
        l->client = std::make_unique<nettest::TestClient>(l->server->apiUrl());
        // Signs in with the demo account. The client's NetworkManager is the one handed to the
        // controller below, so the attempt runs authenticated.
        if (!l->client->signIn(TestServer::demoEmail(), TestServer::demoPassword()))
            return nullptr;
        // Sign-in fetches the forbidden-program list; the checks need it.
        if (!QTest::qWaitFor([] { return SystemMonitor::policyLoaded(); }, 10000))
            return nullptr;
        // The intervals argument replaces the seams' defaults whole. The proctoring service is
        // reached through baseUrl, while the API client uses apiUrl.
        ExamSeams seams = examtest::seams(&l->clock, camera, &l->camera);
        seams.intervals = intervals;
        seams.proctoringBaseUrl = l->server->baseUrl().toString();
        // Only eachForbiddenProgramCountsOnce supplies a function here, so it can decide which
        // process names the checks see; the others pass an empty one.
        seams.listProcesses = std::move(listProcesses);
        l->controller = std::make_unique<ExamController>(seams);
        l->controller->setNetworkManager(l->client->get());
        return l;
    }

    // The same, with an attempt of `qcmId` under way.
    static std::unique_ptr<Live> running(const QString& qcmId, TestServer* shared = nullptr,
                                         const ExamIntervals& intervals = {},
                                         FixturePhotoSource::Mode camera = FixturePhotoSource::Mode::Working)
    {
        // Null if sign-in, preparation or start fails. Callers then see a single null rig.
        auto l = live(shared, intervals, camera);
        if (!l || !prepare(*l->controller, qcmId) || !start(*l->controller))
            return nullptr;
        return l;
    }

    static bool prepare(ExamController& controller, const QString& qcmId)
    {
        QSignalSpy prepared(&controller, &ExamController::examPrepared);
        controller.prepareExam(qcmId);
        // wait() only notices an emission that happens after it is called. If examPrepared fires
        // synchronously inside prepareExam, wait times out, and the count check still accepts the
        // single emission.
        return prepared.wait(10000) || prepared.count() == 1;
    }

    static bool start(ExamController& controller)
    {
        QSignalSpy started(&controller, &ExamController::examStarted);
        controller.requestStart();
        // Same reasoning as in prepare(): a synchronous examStarted is caught by the count rather
        // than by wait().
        return started.wait(10000) || started.count() == 1;
    }

    static void loseFocus()
    {
        // Sent to the application object with sendEvent, so it is delivered synchronously.
        // Counters such as focusLossCount are already updated when this returns.
        QEvent event(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }

    // Rows of a read view whose `key` equals `value`.
    static QList<QJsonObject> rows(TestServer& server, const QString& what, const QString& key, const QString& value)
    {
        QList<QJsonObject> out;
        // testGet returns the whole view, and filtering is done here. Values are compared through
        // toVariant().toString(), so a numeric id 42 and the string "42" both match.
        const QJsonArray all = server.testGet(what).toArray();
        for (const QJsonValue& row : all) {
            if (row.toObject().value(key).toVariant().toString() == value)
                out << row.toObject();
        }
        return out;
    }

    static QList<QJsonObject> events(TestServer& server, const QString& attemptId, const QString& type)
    {
        QList<QJsonObject> out;
        // Passing QString() as attemptId selects rows whose attempt_id is absent or empty: a
        // missing value converts to an empty string, which compares equal to QString().
        for (const QJsonObject& row : rows(server, QStringLiteral("events"), QStringLiteral("attempt_id"), attemptId)) {
            if (row.value(QStringLiteral("type")).toString() == type)
                out << row.value(QStringLiteral("payload")).toObject();
        }
        return out;
    }

    static QList<QJsonObject> results(TestServer& server, const QString& correlationId)
    {
        return rows(server, QStringLiteral("results"), QStringLiteral("correlation_id"), correlationId);
    }

    // Log records of one event name, limited to the current test because init() cleared the
    // capture.
    QList<testenv::LogRecord> records(const QString& event) const { return m_log->events(event); }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        // The start event's integrity object, checked at the end of wholeAttempt, comes from this
        // source.
        ExamController::setIntegritySource(&veltra::integrity::attemptSummary);
        m_log = std::make_unique<testenv::LogCapture>();
        // One server for the whole run; a failed start fails initTestCase and so the whole run.
        m_shared = freshServer();
        QVERIFY(m_shared);
    }
    void init()
    {
        m_log->clear();
        // live() waits for policyLoaded(). Without this reset, the previous test's policy would
        // satisfy that wait before this test's sign-in had fetched its own list.
        SystemMonitor::resetPolicyForTesting();
        // Each test is a machine of its own: answers an earlier test left in
        // flight would otherwise be replayed against this test's server.
        const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        QFile::remove(data.filePath(QStringLiteral("offline_queue.json")));
        QFile::remove(data.filePath(QStringLiteral("offline_inflight.json")));
    }
    // Stops the shared server before the test object and its log capture are destroyed.
    void cleanupTestCase() { m_shared.reset(); }

    void wholeAttempt();
    void finishDecisionTable_data();
    void finishDecisionTable();
    void countdownEdgeSubmitsBeforeTellingTheView();
    void forbiddenProgramStartedMidAttempt();
    void eachForbiddenProgramCountsOnce();
    void secondAttemptStartsClean();
    void leftExamsQuestionsNeverReachTheNext();
    void deadlineHoldsAgainstStallsAndJumps();
    void repliesThatAreNotOursAreIgnored();
    void failedSubmissionCanBeRetried_data();
    void failedSubmissionCanBeRetried();
    void unreachableServerQueuesTheAnswers();
    void startPendingIsAState();
    void badQuestionSets_data();
    void badQuestionSets();
    void submissionReplyWithoutScore();
    void burstMetadataAndAnswerPhotos();
    void reportsReachTheService();
};

void TestExamAttempt::wholeAttempt()
{
    ExamIntervals intervals;
    // Heartbeats every 100 ms let the session row reach two heartbeats quickly.
    intervals.heartbeatMs = 100;
    auto l = live(nullptr, intervals);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    QSignalSpy limits(&controller, &ExamController::timeLimitChanged);
    QSignalSpy checks(&controller, &ExamController::securityCheckCompleted);
    QVERIFY(prepare(controller, QStringLiteral("1")));
    // Preparation runs the security checks exactly once, and the first check must report status 1.
    QCOMPARE(checks.count(), 1);
    QCOMPARE(checks.first().first().value<QList<SecurityCheck>>().first().status, 1);
    // Exam 1 carries a 20-minute limit, announced in seconds: 20 × 60 = 1200.
    QCOMPARE(limits.last().first().toInt(), 20 * 60);
    const int questionCount = int(controller.questions().size());
    QVERIFY(questionCount >= 3);
    // Every answer starts at -1, one entry per question.
    QCOMPARE(controller.answers(), QList<int>(questionCount, -1));

    QSignalSpy pending(&controller, &ExamController::examStartPending);
    QVERIFY(start(controller));
    // examStartPending comes once, before examStarted, even on the normal path.
    QCOMPARE(pending.count(), 1);
    QVERIFY(!controller.sessionToken().startsWith(QLatin1String("local_")));
    // The manual clock has not moved since start, so the full 1200 s remain.
    QCOMPARE(controller.remainingSeconds(), 1200);
    QVERIFY(controller.countdownTimer()->isActive());

    for (int i = 0; i < questionCount; ++i)
        controller.setAnswer(i, i == 0 ? 1 : 0);
    // Polls the server's session row until it has seen at least two heartbeats from this attempt.
    QTRY_VERIFY_WITH_TIMEOUT(
        rows(server, QStringLiteral("sessions"), QStringLiteral("attempt_id"), controller.attemptId())
                .value(0)
                .value(QStringLiteral("heartbeats"))
                .toInt() >= 2,
        10000);
    const QJsonObject session =
        rows(server, QStringLiteral("sessions"), QStringLiteral("attempt_id"), controller.attemptId()).value(0);
    // With the manual clock still, heartbeats keep reporting close to 1200; the 1100 bound leaves
    // a margin.
    QVERIFY(session.value(QStringLiteral("remaining_seconds")).toInt() > 1100);

    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    QSignalSpy received(&controller, &ExamController::examResultsReceived);
    QSignalSpy finished(&controller, &ExamController::examFinished);
    // Submit, then finish twice. The duplicate finish must produce neither a second submission nor
    // a second examFinished.
    controller.submitAnswers();
    controller.finishExam();
    controller.finishExam();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    QVERIFY(submitted.first().at(0).toBool());
    // The view is told the score in French, starting "Examen terminé" followed by the score line.
    QVERIFY(submitted.first().at(1).toString().startsWith(QStringLiteral("Examen terminé\n\nScore: ")));
    QCOMPARE(finished.count(), 1);
    // QJsonObject keys come back sorted, so this is the exact key set of the results; any added
    // field breaks the comparison.
    QCOMPARE(received.first().first().toJsonObject().keys(),
             QStringList({"correctAnswers", "percentage", "score", "timeSpent", "totalQuestions"}));
    QCOMPARE(controller.submission(), ExamController::Submission::Delivered);
    QCOMPARE(controller.outcome(), QStringLiteral("submitted"));
    // The finish came before the submission's reply, so the reason is auto_submitted_finish. In
    // finishDecisionTable's Submitted row, the reply is awaited first and the reason is
    // user_submitted.
    QCOMPARE(controller.outcomeReason(), QStringLiteral("auto_submitted_finish"));

    const QList<QJsonObject> stored = results(server, controller.correlationId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().value(QStringLiteral("total_questions")).toInt(), questionCount);
    QVERIFY(stored.first().value(QStringLiteral("score")).toInt() >= 1);
    // The server recomputes the questions hash: ours must agree with it.
    QCOMPARE(stored.first().value(QStringLiteral("integrity_ok")).toInt(), 1);
    QCOMPARE(stored.first().value(QStringLiteral("answers")).toObject().value(QStringLiteral("0")).toInt(), 1);
    QCOMPARE(rows(server, QStringLiteral("sessions"), QStringLiteral("attempt_id"), controller.attemptId())
                 .value(0)
                 .value(QStringLiteral("status"))
                 .toString(),
             QStringLiteral("submitted"));

    const QString attempt = controller.attemptId();
    // finishExam() twice sends "exam_finish" twice: the service keeps one,
    // and nothing is left on disk to send again.
    QTRY_COMPARE_WITH_TIMEOUT(controller.proctoringClient()->pendingRequests(), 0, 10000);
    QCOMPARE(events(server, attempt, QStringLiteral("exam_finish")).size(), 1);
    QVERIFY(ReportSpool().reports().isEmpty());
    const QList<QJsonObject> summaries = events(server, attempt, QStringLiteral("exam_attempt_summary"));
    QCOMPARE(summaries.size(), 1);
    // The summary must have exactly 16 fields, so adding or removing one breaks this check.
    QCOMPARE(summaries.first().keys().size(), 16);
    QCOMPARE(summaries.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("submitted"));
    QCOMPARE(summaries.first().value(QStringLiteral("correlationId")).toString(), controller.correlationId());
    QVERIFY(summaries.first().value(QStringLiteral("durationMs")).toDouble() >= 0);

    const QJsonObject startEvent = events(server, attempt, QStringLiteral("exam_start")).value(0);
    QCOMPARE(startEvent.value(QStringLiteral("examId")).toString(), QStringLiteral("1"));
    const QJsonObject integrity = startEvent.value(QStringLiteral("integrity")).toObject();
    // The start event must carry the hash of the running test binary, as computed by the same
    // integrity helper.
    QCOMPARE(integrity.value(QStringLiteral("executableSha256")).toString(),
             veltra::integrity::fileSha256(QCoreApplication::applicationFilePath()));
    QVERIFY(integrity.value(QStringLiteral("moduleFindings")).isArray());
    const QJsonObject guard = events(server, attempt, QStringLiteral("screen_capture_guard_status")).value(0);
    // The capture guard reports whether this platform supports it, and reports it inactive.
    QCOMPARE(guard.value(QStringLiteral("supported")).toBool(), captureGuardSupported());
    QCOMPARE(guard.value(QStringLiteral("active")).toBool(), false);
}

void TestExamAttempt::finishDecisionTable_data()
{
    // summaryOutcome and summaryReason are what the service's summary event says. finalReason is
    // what the controller reports once the attempt is over.
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("summaryOutcome");
    QTest::addColumn<QString>("summaryReason");
    QTest::addColumn<QString>("finalReason");
    QTest::addRow("submitted") << Ending::Submitted << "submitted"
                               << "user_submitted"
                               << "user_submitted";
    QTest::addRow("forced by a focus spike") << Ending::Spike << "forced"
                                             << "security_compromised"
                                             << "security_compromised";
    QTest::addRow("forced by a forbidden program") << Ending::Detection << "forced"
                                                   << "security_compromised"
                                                   << "security_compromised";
    // An abort is summarised as aborted, yet the answers are still auto-submitted afterwards, so
    // the controller ends with forced and auto_submit_post_finish.
    QTest::addRow("aborted, then auto-submitted") << Ending::Aborted << "aborted"
                                                  << "finish_without_submission"
                                                  << "auto_submit_post_finish";
}

void TestExamAttempt::finishDecisionTable()
{
    QFETCH(Ending, ending);
    QFETCH(QString, summaryOutcome);
    QFETCH(QString, summaryReason);
    QFETCH(QString, finalReason);
    ExamIntervals intervals;
    // Only the detection row needs the process check to run often; 50 ms makes it notice the new
    // policy quickly.
    if (ending == Ending::Detection)
        intervals.processCheckMs = 50;
    auto l = live(nullptr, intervals);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    QSignalSpy listed(l->client->get(), &NetworkManager::forbiddenProcessesReady);
    QVERIFY(prepare(controller, QStringLiteral("1")));
    // Preparation fetches the forbidden-program list exactly once.
    QTRY_COMPARE(listed.count(), 1);
    QVERIFY(start(controller));
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);

    switch (ending) {
    case Ending::Submitted:
        controller.submitAnswers();
        QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
        controller.finishExam();
        break;
    case Ending::Spike:
        // Five focus losses 300 ms apart on the manual clock, 1200 ms from the first to the fifth,
        // make the spike this row expects.
        for (int i = 0; i < 5; ++i) {
            loseFocus();
            l->clock.advance(300);
        }
        controller.finishExam();
        break;
    case Ending::Detection: {
        // This very test program is on the list now.
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // A one-entry policy naming the running test binary. The process check then finds it and
        // finishes the attempt with no call from the test.
        SystemMonitor::setPolicy(QJsonArray{QJsonObject{{QStringLiteral("name"), self}}}, QStringLiteral("test"));
        QTRY_COMPARE(controller.phase(), ExamPhase::Finished);
        break;
    }
    case Ending::Aborted:
        // The attempt is finished without any submission.
        controller.finishExam();
        break;
    }
    QCOMPARE(controller.phase(), ExamPhase::Finished);
    // Every ending, the abort included, leaves exactly one stored result, since finishing submits
    // whatever is unsent.
    QTRY_COMPARE_WITH_TIMEOUT(results(server, controller.correlationId()).size(), 1, 10000);
    // The controller reports forced where the summary says aborted; the other outcomes are the
    // same on both sides.
    QCOMPARE(controller.outcome(),
             summaryOutcome == QLatin1String("aborted") ? QStringLiteral("forced") : summaryOutcome);
    QCOMPARE(controller.outcomeReason(), finalReason);

    const QString attempt = controller.attemptId();
    QTRY_COMPARE_WITH_TIMEOUT(events(server, attempt, QStringLiteral("exam_attempt_summary")).size(), 1, 10000);
    const QJsonObject summary = events(server, attempt, QStringLiteral("exam_attempt_summary")).first();
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(), summaryOutcome);
    QCOMPARE(summary.value(QStringLiteral("outcomeReason")).toString(), summaryReason);
    const QJsonObject anomalies = results(server, controller.correlationId())
                                      .first()
                                      .value(QStringLiteral("metrics"))
                                      .toObject()
                                      .value(QStringLiteral("anomalies"))
                                      .toObject();
    // The result's anomaly metrics must flag a spike only in the spike row, and count one
    // detection only in the detection row.
    QCOMPARE(anomalies.value(QStringLiteral("focusSpike")).toBool(), ending == Ending::Spike);
    QCOMPARE(anomalies.value(QStringLiteral("forbiddenProcessDetections")).toInt(),
             ending == Ending::Detection ? 1 : 0);
    // Lifts the policy naming the test binary so later code in this run cannot match it; init()
    // also resets it.
    SystemMonitor::resetPolicyForTesting();
}

void TestExamAttempt::countdownEdgeSubmitsBeforeTellingTheView()
{
    ExamIntervals intervals;
    intervals.countdownTickMs = 3600000; // the test ticks by hand
    auto l = live(nullptr, intervals);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    QVERIFY(prepare(controller, QStringLiteral("1")));
    // Set after preparation and before start, a 1-minute limit gives 60 s.
    controller.setExamTimeLimit(1);
    QVERIFY(start(controller));
    QCOMPARE(controller.remainingSeconds(), 60);
    // Ticks that come late or not at all change nothing: the deadline decides.
    for (int i = 0; i < 5; ++i)
        controller.updateTimer();
    QCOMPARE(controller.remainingSeconds(), 60);
    // 59 s elapsed leaves 1 s, and the attempt is still running.
    l->clock.advance(59000);
    controller.updateTimer();
    QCOMPARE(controller.remainingSeconds(), 1);
    QVERIFY(controller.isRunning());
    // 59 999 ms elapsed leaves 1 ms, which still shows as 1 s. The remaining time is rounded up,
    // so 0 appears only once the full minute has passed.
    l->clock.advance(999);
    QCOMPARE(controller.remainingSeconds(), 1);

    QSignalSpy ticks(&controller, &ExamController::timerTick);
    QSignalSpy expired(&controller, &ExamController::timeExpired);

    // What the view finds when it hears of the time-out: the answers already
    // on their way and the attempt over.
    ExamPhase phaseWhenTold = ExamPhase::Idle;
    auto submissionWhenTold = ExamController::Submission::NotSent;
    // Reads the controller's state at the moment timeExpired is emitted, to prove the finish and
    // the submission happen before the view hears of it.
    connect(&controller, &ExamController::timeExpired, this, [&]() {
        phaseWhenTold = controller.phase();
        submissionWhenTold = controller.submission();
    });
    l->clock.advance(1);
    controller.updateTimer();
    // The final tick reports 0 exactly once.
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(ticks.first().first().toInt(), 0);
    QCOMPARE(expired.count(), 1);
    QCOMPARE(phaseWhenTold, ExamPhase::Finished);
    // The submission is already sent and awaiting its reply when the view is told.
    QCOMPARE(submissionWhenTold, ExamController::Submission::Awaiting);
    // The countdown timer is stopped with the attempt.
    QVERIFY(!controller.countdownTimer()->isActive());
    QCOMPARE(controller.outcome(), QStringLiteral("submitted"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("auto_submitted_finish"));
    QTRY_COMPARE_WITH_TIMEOUT(results(server, controller.correlationId()).size(), 1, 10000);
}

void TestExamAttempt::forbiddenProgramStartedMidAttempt()
{
    ExamIntervals intervals;
    // A 100 ms process check finds the new program within a few ticks.
    intervals.processCheckMs = 100;
    auto l = running(QStringLiteral("1"), nullptr, intervals);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;

    // A harmless program under a name the server forbids, new to this run:
    // attempts of other tests running meanwhile must not see it.
    const QString name = QStringLiteral("vt%1").arg(QCoreApplication::applicationPid() % 1000000);
    QVERIFY(server.addForbiddenProgram(name, QStringLiteral("Outil interdit")));
    QSignalSpy listed(l->client->get(), &NetworkManager::forbiddenProcessesReady);
    // Refetches the list so the client knows the name just added to the server.
    l->client->get()->fetchForbiddenProcesses();
    QTRY_COMPARE(listed.count(), 1);
    QTemporaryDir dir;
    const QString program = dir.filePath(name);
    // A copy of /bin/sleep under the forbidden name, executable by its owner only; it runs for 60
    // s unless killed.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    QProcess forbidden;
    forbidden.start(program, {QStringLiteral("60")});
    QVERIFY(forbidden.waitForStarted(5000));
    // Kills the program on every way out of the test, QVERIFY failures included, so it cannot stay
    // running into later tests.
    auto stopProgram = qScopeGuard([&forbidden]() {
        forbidden.kill();
        forbidden.waitForFinished(5000);
    });

    // The attempt must end by itself once the check sees the program.
    QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), ExamPhase::Finished, 10000);
    const QJsonObject detected = records(QStringLiteral("forbidden_process_detected")).value(0).data;
    QCOMPARE(detected.value(QStringLiteral("process")).toString(), QStringLiteral("Outil interdit"));
    // process holds the server's label for the program, and match holds the name it was found
    // under.
    QCOMPARE(detected.value(QStringLiteral("match")).toString(), name);
    const QJsonObject batch = records(QStringLiteral("forbidden_process_batch")).value(0).data;
    QCOMPARE(batch.value(QStringLiteral("new")).toInt(), 1);
    QCOMPARE(batch.value(QStringLiteral("totalDetections")).toInt(), 1);
    QStringList escalations;
    for (const testenv::LogRecord& record : records(QStringLiteral("capture_escalated")))
        escalations << record.data.value(QStringLiteral("reason")).toString();
    // Exactly one escalation, with this reason; the detection must not escalate twice.
    QCOMPARE(escalations, QStringList({QStringLiteral("forbidden_process_detected")}));
    // The most recent burst was started for the forbidden program.
    QCOMPARE(records(QStringLiteral("burst_started")).last().data.value(QStringLiteral("reason")).toString(),
             QStringLiteral("forbidden_process"));
    QCOMPARE(records(QStringLiteral("security_compromised")).size(), 1);
    QCOMPARE(controller.forbiddenProcessDetections(), 1);
    QCOMPARE(controller.outcome(), QStringLiteral("forced"));
    QCOMPARE(controller.outcomeReason(), QStringLiteral("security_compromised"));

    const QString firstAttempt = controller.attemptId();
    // The service must have stored the compromise under the finished attempt's id.
    QTRY_COMPARE_WITH_TIMEOUT(events(server, firstAttempt, QStringLiteral("security_compromised")).size(), 1, 10000);
    QCOMPARE(events(server, firstAttempt, QStringLiteral("forbidden_process_detected"))
                 .value(0)
                 .value(QStringLiteral("process"))
                 .toString(),
             QStringLiteral("Outil interdit"));
    // The attempt's summary must carry the single detection.
    QTRY_COMPARE_WITH_TIMEOUT(events(server, firstAttempt, QStringLiteral("exam_attempt_summary")).size(), 1, 10000);
    QCOMPARE(events(server, firstAttempt, QStringLiteral("exam_attempt_summary"))
                 .first()
                 .value(QStringLiteral("forbiddenProcessDetections"))
                 .toInt(),
             1);

    // Before the next exam the program fails the preparation check, reported
    // under no attempt: the finished one's ids are not reused.
    m_log->clear();
    // Listens for the check results of the next preparation, which runs while the program is still
    // alive.
    QSignalSpy checks(&controller, &ExamController::securityCheckCompleted);
    QVERIFY(prepare(controller, QStringLiteral("2")));
    const SecurityCheck programs = checks.first().first().value<QList<SecurityCheck>>().first();
    // The first check now has status 2 and names the program by its label.
    QCOMPARE(programs.status, 2);
    QCOMPARE(programs.applications, QStringList({QStringLiteral("Outil interdit")}));
    QCOMPARE(programs.description, QStringLiteral("Applications interdites détectées (1)"));
    // The detection log record carries no correlation id, because no attempt is under way.
    QVERIFY(records(QStringLiteral("forbidden_process_detected")).first().correlationId.isEmpty());
    // The service hears of it too, under the account that signs it, once per
    // program however often the checks run again.
    QTRY_COMPARE_WITH_TIMEOUT(events(server, QString(), QStringLiteral("forbidden_process_detected")).size(), 1, 10000);
    const QJsonObject early = events(server, QString(), QStringLiteral("forbidden_process_detected")).first();
    QCOMPARE(early.value(QStringLiteral("process")).toString(), QStringLiteral("Outil interdit"));
    QCOMPARE(early.value(QStringLiteral("examId")).toString(), QStringLiteral("2"));
    // Runs the checks again; after 300 ms there is still a single event, so the report is sent
    // once per program.
    controller.runSecurityChecks();
    QTest::qWait(300);
    QCOMPARE(events(server, QString(), QStringLiteral("forbidden_process_detected")).size(), 1);

    // Still running in the next attempt: counted again, from zero. Read when
    // the attempt starts, since a loaded machine may run the first check
    // before start() returns.
    int countAtStart = -1;
    // The count is read inside examStarted. The connection is removed right after start, so only
    // this start is observed.
    const auto atStart = connect(&controller, &ExamController::examStarted,
                                 [&]() { countAtStart = controller.forbiddenProcessDetections(); });
    QVERIFY(start(controller));
    disconnect(atStart);
    QCOMPARE(countAtStart, 0);
    QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), ExamPhase::Finished, 10000);
    // The program is counted again in the new attempt: once, from zero.
    QCOMPARE(controller.forbiddenProcessDetections(), 1);
    QCOMPARE(controller.outcomeReason(), QStringLiteral("security_compromised"));
}

// Two windows of one forbidden program are one detection, two programs two,
// and the attempt ends at the first check that sees them.
void TestExamAttempt::eachForbiddenProgramCountsOnce()
{
    // Captured by reference, so the names appended later reach the process checks without
    // rewiring.
    QStringList workstation{QStringLiteral("explorer.exe")};
    ExamIntervals intervals;
    intervals.processCheckMs = 100;
    auto l = live(nullptr, intervals, FixturePhotoSource::Mode::Working, [&workstation]() { return workstation; });
    QVERIFY(l);
    ExamController& controller = **l;
    QVERIFY(l->server->addForbiddenProgram(QStringLiteral("vtalpha"), QStringLiteral("Outil alpha")));
    QVERIFY(l->server->addForbiddenProgram(QStringLiteral("vtbeta"), QStringLiteral("Outil beta")));
    QSignalSpy listed(l->client->get(), &NetworkManager::forbiddenProcessesReady);
    l->client->get()->fetchForbiddenProcesses();
    QTRY_COMPARE(listed.count(), 1);
    QVERIFY(prepare(controller, QStringLiteral("1")));
    QVERIFY(start(controller));
    // Several 100 ms checks pass with only harmless names, and the attempt must still be running.
    QTest::qWait(300);
    QVERIFY(controller.isRunning());

    // Two entries of one program and one of another give two detections, in a single batch whose
    // new count is 2.
    workstation << QStringLiteral("vtalpha") << QStringLiteral("vtalpha") << QStringLiteral("vtbeta");
    QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), ExamPhase::Finished, 10000);
    QCOMPARE(controller.forbiddenProcessDetections(), 2);
    QCOMPARE(records(QStringLiteral("forbidden_process_batch")).size(), 1);
    QCOMPARE(records(QStringLiteral("forbidden_process_batch")).first().data.value(QStringLiteral("new")).toInt(), 2);
    QCOMPARE(records(QStringLiteral("security_compromised")).size(), 1);
    QCOMPARE(controller.outcomeReason(), QStringLiteral("security_compromised"));
}

// Open exam 1, leave it, open exam 2 while 1's list is on its way: 1's list
// must not become 2's questions, time limit and hash.
void TestExamAttempt::leftExamsQuestionsNeverReachTheNext()
{
    auto l = live(nullptr);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    // Exam 1's reply is delayed 400 ms and exam 2's 1500 ms, so the left exam's list arrives while
    // exam 2's is still awaited.
    QVERIFY(server.setFault(QStringLiteral("qcm/1/questions"), {{QStringLiteral("delayMs"), 400}}));
    QVERIFY(server.setFault(QStringLiteral("qcm/2/questions"), {{QStringLiteral("delayMs"), 1500}}));
    QSignalSpy prepared(&controller, &ExamController::examPrepared);
    controller.prepareExam(QStringLiteral("1"));
    controller.cancelPreparation();
    controller.prepareExam(QStringLiteral("2"));
    // The stale list is logged as foreign. It neither prepares the exam nor loads questions.
    QTRY_COMPARE_WITH_TIMEOUT(records(QStringLiteral("questionsReplyForeign")).size(), 1, 10000);
    QCOMPARE(prepared.count(), 0);
    QVERIFY(!controller.questionsLoaded());
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, 10000);
    QCOMPARE(controller.examId(), QStringLiteral("2"));
    // Exam 2's own 30-minute limit, not exam 1's 20 minutes.
    QCOMPARE(controller.timeLimitSeconds(), 30 * 60);

    QVERIFY(start(controller));
    controller.setAnswer(0, 1);
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    controller.submitAnswers();
    controller.finishExam();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    const QList<QJsonObject> stored = results(server, controller.correlationId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().value(QStringLiteral("qcm_id")).toInt(), 2);
    // integrity_ok is 1 only if the hash sent matches exam 2's questions, so exam 1's questions
    // did not leak into it.
    QCOMPARE(stored.first().value(QStringLiteral("integrity_ok")).toInt(), 1);
}

// The countdown follows the deadline on the exam clock: a stall or a sleep
// (the clock jumps, no tick came) is counted at the next tick, a clock that
// goes back gives nothing, a re-check pause moves the deadline, and a time
// limit set mid-attempt changes nothing.
void TestExamAttempt::deadlineHoldsAgainstStallsAndJumps()
{
    ExamIntervals intervals;
    intervals.countdownTickMs = 3600000; // the test ticks by hand
    auto l = running(QStringLiteral("1"), nullptr, intervals);
    QVERIFY(l);
    ExamController& controller = **l;
    const int limit = controller.timeLimitSeconds();
    // A limit above 120 s leaves room for the 4 s stall and the steps below.
    QVERIFY(limit > 120);
    QCOMPARE(controller.remainingSeconds(), limit);

    l->clock.advance(4000); // a stalled event loop: no tick for 4 s
    controller.updateTimer();
    QCOMPARE(controller.remainingSeconds(), limit - 4);
    // A clock going back must not add time; remaining may not exceed limit − 2 here. The next
    // advance restores the clock to +4 s.
    l->clock.advance(-2000); // a clock that went back
    QVERIFY(controller.remainingSeconds() <= limit - 2);
    l->clock.advance(2000);

    // During the 30 s of the re-check the countdown is frozen. After the pass, the deadline has
    // moved by those 30 s, so limit − 4 remains.
    controller.onRechallengeTick(); // paused while the presence check runs
    l->clock.advance(30000);
    QCOMPARE(controller.remainingSeconds(), limit - 4);
    controller.markRechallengePassed();
    QCOMPARE(controller.remainingSeconds(), limit - 4);

    // A limit change during an attempt is ignored and logged once.
    controller.setExamTimeLimit(1);
    QCOMPARE(controller.timeLimitSeconds(), limit);
    QCOMPARE(records(QStringLiteral("timeLimitChangeIgnored")).size(), 1);

    QSignalSpy expired(&controller, &ExamController::timeExpired);
    // 4 s + (limit − 5) s elapsed leaves 1 s. With a 1200 s limit, for example, 1199 s elapsed
    // gives 1.
    l->clock.advance(qint64(limit - 5) * 1000); // a laptop asleep past all but one second
    controller.updateTimer();
    QCOMPARE(controller.remainingSeconds(), 1);
    QCOMPARE(expired.count(), 0);
    l->clock.advance(1000);
    controller.updateTimer();
    QCOMPARE(expired.count(), 1);
    // The expiry submits the answers, and the reply is still awaited.
    QCOMPARE(controller.submission(), ExamController::Submission::Awaiting);
}

void TestExamAttempt::secondAttemptStartsClean()
{
    ExamIntervals intervals;
    // Fast photos and burst frames, so the second attempt shows a photo within the QTRY timeout.
    intervals.photoMs = 50;
    intervals.burstFrameMs = 10;
    // A troubled first attempt.
    auto l = running(QStringLiteral("1"), nullptr, intervals);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    // Five quick focus losses make a spike, as in finishDecisionTable.
    for (int i = 0; i < 5; ++i) {
        loseFocus();
        l->clock.advance(300);
    }
    controller.reportScreenshotAttempt(QStringLiteral("PrintScreen"));
    controller.reportFullscreenExit();
    controller.reportBlockedShortcut(QStringLiteral("Alt+Tab"));
    // The camera drops out, counted as one webcam failure.
    l->camera->dropOut();
    // Polled because the screenshot report is counted asynchronously.
    QTRY_COMPARE(controller.screenshotAttemptCount(), 1);
    QVERIFY(controller.isEscalated());
    QCOMPARE(controller.webcamFailures(), 1);
    QVERIFY(controller.blockedShortcutCount() >= 1);
    const QString firstAttempt = controller.attemptId();
    // Finishing without a submission makes the outcome forced, and the camera is released.
    controller.finishExam();
    QCOMPARE(controller.outcome(), QStringLiteral("forced"));
    QVERIFY(!l->camera->isActive());

    // The next exam: its own questions and time limit, and nothing else of the first.
    QSignalSpy limits(&controller, &ExamController::timeLimitChanged);
    QVERIFY(prepare(controller, QStringLiteral("2")));
    // Exam 2's limit is 30 minutes, in seconds.
    QCOMPARE(limits.last().first().toInt(), 30 * 60);
    // After preparation the hash is empty; a 64-character hash appears once the attempt has
    // started, as badQuestionSets checks.
    QVERIFY(controller.questionsHash().isEmpty());
    // Enabled before start, so photo surveillance must apply its 50 ms interval to the new
    // attempt.
    controller.enablePhotoSurveillance(true);
    QSignalSpy photos(&controller, &ExamController::photoTaken);
    QVERIFY(start(controller));
    // A fresh attempt id, with every counter and flag of the first attempt back at zero.
    QVERIFY(controller.attemptId() != firstAttempt);
    QVERIFY(controller.outcome().isEmpty());
    QCOMPARE(controller.focusLossCount(), 0);
    QCOMPARE(controller.infractionCount(), 0);
    QVERIFY(!controller.focusSpikeSeen());
    QCOMPARE(controller.suppressedFocusLosses(), 0);
    QCOMPARE(controller.screenshotAttemptCount(), 0);
    QCOMPARE(controller.fullscreenExitCount(), 0);
    QCOMPARE(controller.blockedShortcutCount(), 0);
    QCOMPARE(controller.forbiddenProcessDetections(), 0);
    QVERIFY(!controller.isEscalated());
    QCOMPARE(controller.escalationCount(), 0);
    QCOMPARE(controller.burstCount(), 0);
    QCOMPARE(controller.webcamFailures(), 0);
    QCOMPARE(controller.submission(), ExamController::Submission::NotSent);
    // The camera is back, and photo surveillance shows its photos again.
    QVERIFY(l->camera->isActive());
    QCOMPARE(controller.photoTimer()->interval(), 50);
    QTRY_VERIFY(photos.count() >= 1);
    // The fixture camera's frames are 640×480.
    QCOMPARE(photos.first().first().value<QImage>().size(), QSize(640, 480));

    // A single loss after the reset counts as one, both as a focus loss and as an infraction.
    loseFocus();
    QCOMPARE(controller.focusLossCount(), 1);
    QCOMPARE(controller.infractionCount(), 1);
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    controller.submitAnswers();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    controller.finishExam();
    QCOMPARE(controller.outcome(), QStringLiteral("submitted"));
    // The reply was awaited before finishing, so the reason is user_submitted.
    QCOMPARE(controller.outcomeReason(), QStringLiteral("user_submitted"));
    const QString attempt = controller.attemptId();
    QTRY_COMPARE_WITH_TIMEOUT(events(server, attempt, QStringLiteral("exam_attempt_summary")).size(), 1, 10000);
    const QJsonObject summary = events(server, attempt, QStringLiteral("exam_attempt_summary")).first();
    QCOMPARE(summary.value(QStringLiteral("focusLossCount")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("suppressedFocusLoss")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("screenshotAttemptCount")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("blockedShortcutCount")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("fullscreenExitCount")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("forbiddenProcessDetections")).toInt(), 0);
    // The single focus loss of this attempt accounts for its one escalation.
    QCOMPARE(summary.value(QStringLiteral("escalationCount")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("submitted"));
}

void TestExamAttempt::repliesThatAreNotOursAreIgnored()
{
    auto l = live(nullptr);
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    NetworkManager* client = l->client->get();

    // A submission of some earlier run waits in the offline queue.
    const QString replayed = QStringLiteral("replay-of-an-earlier-run");
    // A queued submission for exam 2 under a foreign correlation id, as a previous run could have
    // left behind.
    client->offlineQueue()->enqueue({QStringLiteral("qcm_submission"),
                                     QJsonObject{{QStringLiteral("examId"), QStringLiteral("2")},
                                                 {QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}},
                                                 {QStringLiteral("correlationId"), replayed},
                                                 {QStringLiteral("focusLossCount"), 0}},
                                     QDateTime::currentMSecsSinceEpoch()});
    QVERIFY(prepare(controller, QStringLiteral("1")));
    QVERIFY(start(controller));
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    QSignalSpy finished(&controller, &ExamController::examFinished);
    QSignalSpy answered(client, &NetworkManager::qcmSubmitted);

    // Its replay during the attempt is the client's business, not the attempt's.
    client->flushOfflineQueue();
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
    QTRY_COMPARE(client->offlineQueue()->size(), 0);
    QCOMPARE(results(server, replayed).size(), 1);
    QCOMPARE(submitted.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(controller.isRunning());

    // A reply under another correlation id while ours is awaited changes nothing either.
    controller.submitAnswers();
    // A successful reply carrying another correlation id, delivered while this attempt's own reply
    // is awaited.
    controller.onQcmSubmitted(
        true, {{QStringLiteral("correlationId"), QStringLiteral("someone-else")}, {QStringLiteral("success"), true}});
    QCOMPARE(submitted.count(), 0);
    QCOMPARE(controller.submission(), ExamController::Submission::Awaiting);
    // The genuine reply still arrives and finishes the attempt.
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    QCOMPARE(finished.count(), 1);
    // At least the replay and the foreign reply were each logged as ignored.
    QVERIFY(records(QStringLiteral("submissionReplyIgnored")).size() >= 2);
}

void TestExamAttempt::failedSubmissionCanBeRetried_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("permanent");
    // A 409 once counts as a permanent refusal. A 2xx answer with success false is treated as
    // retryable. count 1 limits each fault to the first request.
    QTest::addRow("refused by the server")
        << QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("status"), 409}} << true;
    QTest::addRow("answered without success")
        << QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("body"), QStringLiteral("{\"success\":false}")}}
        << false;
}

void TestExamAttempt::failedSubmissionCanBeRetried()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, permanent);
    auto l = running(QStringLiteral("1"));
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    QVERIFY(server.setFault(QStringLiteral("qcm/*/submit"), fault));
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    controller.setAnswer(0, 1);
    // 4 s of exam time before handing in, stored as timeSpent 4.
    l->clock.advance(4000);

    // The finish button: submit, then finish.
    controller.submitAnswers();
    controller.finishExam();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    QCOMPARE(submitted.first().at(0).toBool(), false);
    // The failed submission stored nothing on the server.
    QVERIFY(results(server, controller.correlationId()).isEmpty());
    // Handed in means frozen: a change now would be shown and never sent.
    controller.setAnswer(0, 2);
    QCOMPARE(controller.answerAt(0), 1);

    if (permanent) {
        // Asking again cannot help: kept in the queue, the candidate may leave.
        QCOMPARE(controller.submission(), ExamController::Submission::Refused);
        QVERIFY(submitted.first().at(1).toString().contains(QStringLiteral("refusé")));
        // The refused submission is kept in the queue and is not in flight, with the answers and
        // time as handed in.
        QCOMPARE(l->client->get()->offlineQueue()->size(), 1);
        QCOMPARE(l->client->get()->offlineQueue()->inFlight().size(), 0);
        const QJsonObject kept = l->client->get()->offlineQueue()->entries().first().payload;
        QCOMPARE(kept.value(QStringLiteral("answers")).toObject().value(QStringLiteral("0")).toInt(), 1);
        QCOMPARE(kept.value(QStringLiteral("timeSpent")).toInt(), 4);
        return;
    }
    // A retryable failure leaves the queue empty and tells the candidate to try again.
    QCOMPARE(submitted.first().at(1).toString(),
             QStringLiteral("Erreur lors de la soumission de l'examen. Veuillez réessayer."));
    QCOMPARE(controller.submission(), ExamController::Submission::Retryable);
    QCOMPARE(l->client->get()->offlineQueue()->size(), 0);

    // "Veuillez réessayer" means it: the candidate's retry sends the answers
    // handed in, with the time spent measured then, however late it comes.
    l->clock.advance(3500);
    controller.submitAnswers();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 2, 10000);
    QCOMPARE(submitted.last().at(0).toBool(), true);
    // Once the submission is delivered, a further finish or submit sends nothing: exactly two
    // requests reach the submit route.
    controller.finishExam();
    controller.submitAnswers();
    QTest::qWait(200);
    QCOMPARE(submitted.count(), 2);
    const QList<QJsonObject> stored = results(server, controller.correlationId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().value(QStringLiteral("time_spent")).toInt(), 4);
    QCOMPARE(stored.first().value(QStringLiteral("answers")).toObject().value(QStringLiteral("0")).toInt(), 1);
    QCOMPARE(server.requestCount(QStringLiteral("qcm/*/submit")), 2);
}

void TestExamAttempt::unreachableServerQueuesTheAnswers()
{
    auto l = running(QStringLiteral("1"));
    QVERIFY(l);
    TestServer& server = *l->server;
    ExamController& controller = **l;
    NetworkManager* client = l->client->get();
    controller.setAnswer(0, 1);
    // With the server stopped, the submission cannot be delivered.
    server.stop();

    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    controller.submitAnswers();
    controller.finishExam();
    // Connection failures take longer to surface, hence the 20 s timeout.
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 20000);
    // Safe on disk: the candidate moves on, told where the answers are.
    QCOMPARE(submitted.first().at(0).toBool(), true);
    QVERIFY(submitted.first().at(1).toString().contains(QStringLiteral("enregistrées")));
    QCOMPARE(controller.submission(), ExamController::Submission::Queued);
    QCOMPARE(client->offlineQueue()->size(), 1);
    // Submitting again adds no second queue entry.
    controller.submitAnswers();
    QCOMPARE(client->offlineQueue()->size(), 1);

    // The replay delivers them, once, without the attempt hearing of it.
    QVERIFY(server.restart());
    QSignalSpy answered(client, &NetworkManager::qcmSubmitted);
    client->flushOfflineQueue();
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
    QTRY_COMPARE(client->offlineQueue()->size(), 0);
    const QList<QJsonObject> stored = results(server, controller.correlationId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().value(QStringLiteral("answers")).toObject().value(QStringLiteral("0")).toInt(), 1);
    // The replay does not touch the attempt: answersSubmitted stays at its single emission.
    QCOMPARE(submitted.count(), 1);
}

void TestExamAttempt::startPendingIsAState()
{
    auto l = live(m_shared.get());
    QVERIFY(l);
    ExamController& controller = **l;
    QSignalSpy started(&controller, &ExamController::examStarted);
    QSignalSpy pending(&controller, &ExamController::examStartPending);
    // Sessions accumulate on the shared server across tests, so the new session is the one at
    // index sessionsBefore.
    const int sessionsBefore = int(m_shared->testGet(QStringLiteral("sessions")).toArray().size());

    // Two clicks, then "Retour" before the server answers.
    QVERIFY(prepare(controller, QStringLiteral("1")));
    // The first start request is delayed 300 ms, so the cancel below lands before the reply.
    QVERIFY(m_shared->setFault(QStringLiteral("exam/start"),
                               {{QStringLiteral("count"), 1}, {QStringLiteral("delayMs"), 300}}));
    // A double click sends one start: a single pending signal.
    controller.requestStart();
    controller.requestStart();
    QCOMPARE(pending.count(), 1);
    QVERIFY(controller.isStartPending());
    // Cancelling while the start is pending returns straight to Idle.
    controller.cancelPreparation();
    QCOMPARE(controller.phase(), ExamPhase::Idle);
    // The late session is closed on the server instead of starting a locked attempt.
    QTRY_VERIFY_WITH_TIMEOUT(records(QStringLiteral("sessionReplyIgnored")).size() == 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_shared->testGet(QStringLiteral("sessions"))
                                  .toArray()
                                  .at(sessionsBefore)
                                  .toObject()
                                  .value(QStringLiteral("status"))
                                  .toString(),
                              QStringLiteral("aborted"), 10000);
    // The double click created just one session on the server.
    QCOMPARE(m_shared->testGet(QStringLiteral("sessions")).toArray().size(), sessionsBefore + 1);
    QCOMPARE(started.count(), 0);

    // A session for another exam is not this one's.
    QVERIFY(prepare(controller, QStringLiteral("1")));
    // An unrequested session for exam 999 is ignored.
    controller.onExamSessionStarted(QStringLiteral("local_x"), QStringLiteral("999"));
    QCOMPARE(started.count(), 0);
    controller.requestStart();
    // While a start is pending, a session for another exam is logged with got 999. The start stays
    // pending until the server's real session arrives.
    controller.onExamSessionStarted(QStringLiteral("local_y"), QStringLiteral("999"));
    QCOMPARE(records(QStringLiteral("sessionStartedWrongExam")).first().data.value(QStringLiteral("got")).toString(),
             QStringLiteral("999"));
    QVERIFY(controller.isStartPending());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QVERIFY(!controller.sessionToken().startsWith(QLatin1String("local_")));

    // A refused session keeps the exam prepared, ready for another try.
    nettest::TestClient signedOut(m_shared->apiUrl());
    auto other = live(m_shared.get());
    QVERIFY(other);
    QVERIFY(prepare(**other, QStringLiteral("3")));
    // The network manager is swapped after preparation, so only the start is refused.
    other->controller->setNetworkManager(signedOut.get());
    QSignalSpy failed(other->controller.get(), &ExamController::examStartFailed);
    other->controller->requestStart();
    // The refusal is reported synchronously, with the server's message "Non authentifié".
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Non authentifié"));
    QCOMPARE(other->controller->phase(), ExamPhase::Prepared);
}

void TestExamAttempt::badQuestionSets_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("questionCount");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("record");
    // Without a usable header limit the default is 60 minutes. A header-only reply keeps its 30
    // minutes but has no questions.
    QTest::addRow("empty array") << QByteArray(R"({"success":true,"questions":[]})") << 0 << 60 << "questionsEmpty";
    QTest::addRow("header only") << QByteArray(R"({"success":true,"time_limit":30,"questions":[]})") << 0 << 30
                                 << "questionsEmpty";
    QTest::addRow("not JSON") << QByteArray("<html>oops</html>") << 0 << 60 << "questionsEmpty";
    QTest::addRow("answers without ids or texts")
        << QByteArray(R"({"success":true,"time_limit":15,"questions":[{"id":1,"question_text":"q",
            "answers":[{},{"text":"b"},{"id":3}]}]})")
        << 1 << 15 << "questionsMalformed";
    // The rejected limits of "45" and −20 are not used; the expected limits are 3 and 2 minutes,
    // each logged as timeLimitRejected.
    QTest::addRow("time limit as a string")
        << QByteArray(R"({"success":true,"time_limit":"45","questions":[{"id":1,"question_text":"q",
            "time_limit":90,"answers":[{"id":1,"text":"a"}]}]})")
        << 1 << 3 << "timeLimitRejected";
    QTest::addRow("negative time limit")
        << QByteArray(R"({"success":true,"time_limit":-20,"questions":[{"id":1,"question_text":"q",
            "answers":[{"id":1,"text":"a"}]}]})")
        << 1 << 2 << "timeLimitRejected";
}

void TestExamAttempt::badQuestionSets()
{
    QFETCH(QByteArray, body);
    QFETCH(int, questionCount);
    QFETCH(int, minutes);
    QFETCH(QString, record);
    auto l = live(m_shared.get());
    QVERIFY(l);
    ExamController& controller = **l;
    // Only the next questions request gets this body; later requests reach the server's normal
    // reply.
    QVERIFY(m_shared->setFault(QStringLiteral("qcm/*/questions"),
                               {{QStringLiteral("count"), 1}, {QStringLiteral("body"), QString::fromUtf8(body)}}));
    QSignalSpy prepared(&controller, &ExamController::examPrepared);
    controller.prepareExam(QStringLiteral("2"));
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, 10000);
    QCOMPARE(prepared.first().first().toJsonArray().size(), questionCount);
    // Compared in seconds: minutes × 60.
    QCOMPARE(controller.timeLimitSeconds(), minutes * 60);
    QCOMPARE(records(record).size(), 1);

    QSignalSpy failed(&controller, &ExamController::examStartFailed);
    QSignalSpy started(&controller, &ExamController::examStarted);
    const int sessionRequests = m_shared->requestCount(QStringLiteral("exam/start"));
    controller.requestStart();
    // An empty set fails the start synchronously and opens no session. Otherwise the attempt
    // starts and computes its 64-character questions hash.
    if (questionCount == 0) {
        // Nothing to answer: no session is opened for it.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(controller.phase(), ExamPhase::Prepared);
        QCOMPARE(m_shared->requestCount(QStringLiteral("exam/start")), sessionRequests);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
        QCOMPARE(controller.questionsHash().size(), 64);
    }
}

void TestExamAttempt::submissionReplyWithoutScore()
{
    auto l = running(QStringLiteral("2"), m_shared.get());
    QVERIFY(l);
    ExamController& controller = **l;
    // A successful reply with no score fields, once.
    QVERIFY(m_shared->setFault(
        QStringLiteral("qcm/*/submit"),
        {{QStringLiteral("count"), 1}, {QStringLiteral("body"), QStringLiteral("{\"success\":true}")}}));
    QSignalSpy submitted(&controller, &ExamController::answersSubmitted);
    QSignalSpy received(&controller, &ExamController::examResultsReceived);
    controller.submitAnswers();
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, 10000);
    QVERIFY(submitted.first().at(0).toBool());
    // The missing score is shown as 0/0, reported as 0, and logged once as incomplete.
    QVERIFY(submitted.first().at(1).toString().contains(QStringLiteral("Score: 0/0")));
    QCOMPARE(received.first().first().toJsonObject().value(QStringLiteral("score")).toInt(), 0);
    QCOMPARE(records(QStringLiteral("submitResultIncomplete")).size(), 1);
}

void TestExamAttempt::burstMetadataAndAnswerPhotos()
{
    ExamIntervals intervals;
    // 60 ms between burst frames; the focus loss below starts a burst of 5.
    intervals.burstFrameMs = 60;
    auto l = running(QStringLiteral("3"), m_shared.get(), intervals);
    QVERIFY(l);
    ExamController& controller = **l;
    const QString attempt = controller.attemptId();

    loseFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.burstTimer()->isActive(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rows(*m_shared, QStringLiteral("media"), QStringLiteral("attempt_id"), attempt).size(), 5,
                              10000);
    QList<QJsonObject> metas;
    for (const QJsonObject& row : rows(*m_shared, QStringLiteral("media"), QStringLiteral("attempt_id"), attempt)) {
        metas << row.value(QStringLiteral("meta")).toObject();
        // Media files are named cam_, then 8 digits, 6 digits and 3 digits, with a .jpg extension.
        QVERIFY(QRegularExpression(QStringLiteral("^cam_\\d{8}_\\d{6}_\\d{3}\\.jpg$"))
                    .match(row.value(QStringLiteral("original_name")).toString())
                    .hasMatch());
        QCOMPARE(row.value(QStringLiteral("content_type")).toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(row.value(QStringLiteral("correlation_id")).toString(), controller.correlationId());
    }
    // Sorted by capture id, since the server's row order is not relied on.
    std::sort(metas.begin(), metas.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QStringLiteral("monotonicCaptureId")).toInt() <
               b.value(QStringLiteral("monotonicCaptureId")).toInt();
    });
    const QJsonObject third = metas.at(2);
    QCOMPARE(third.value(QStringLiteral("mode")).toString(), QStringLiteral("burst"));
    QCOMPARE(third.value(QStringLiteral("burstIndex")).toInt(), 2);
    QCOMPARE(third.value(QStringLiteral("totalFrames")).toInt(), 5);
    QCOMPARE(third.value(QStringLiteral("reason")).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(third.value(QStringLiteral("kind")).toString(), QStringLiteral("webcam"));
    QCOMPARE(third.value(QStringLiteral("sequenceId")).toString(),
             metas.first().value(QStringLiteral("sequenceId")).toString());
    // Capture ids start at 1 within the attempt, and all burst frames share one sequence id.
    QCOMPARE(metas.first().value(QStringLiteral("monotonicCaptureId")).toInt(), 1);

    // Three answers within ten seconds: one photo, tagged with the first question.
    for (int i = 0; i < 3; ++i) {
        controller.setAnswer(i, 0);
        l->clock.advance(3000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rows(*m_shared, QStringLiteral("media"), QStringLiteral("attempt_id"), attempt).size(), 6,
                              10000);
    QList<QJsonObject> answerPhotos;
    for (const QJsonObject& row : rows(*m_shared, QStringLiteral("media"), QStringLiteral("attempt_id"), attempt)) {
        const QJsonObject meta = row.value(QStringLiteral("meta")).toObject();
        if (meta.value(QStringLiteral("trigger")).toString() == QLatin1String("answer"))
            answerPhotos << meta;
    }
    QCOMPARE(answerPhotos.size(), 1);
    QCOMPARE(answerPhotos.first().value(QStringLiteral("question")).toInt(), 1);
    QCOMPARE(answerPhotos.first().value(QStringLiteral("mode")).toString(), QStringLiteral("escalated"));
}

void TestExamAttempt::reportsReachTheService()
{
    ExamIntervals intervals;
    // With a camera that never becomes active, these short timeouts exhaust the retries quickly.
    // webcam_unavailable reports 3 attempts.
    intervals.webcamStartTimeoutMs = 20;
    intervals.webcamRetryMs = 10;
    intervals.heartbeatMs = 50;
    auto l = running(QStringLiteral("2"), m_shared.get(), intervals, FixturePhotoSource::Mode::NeverActive);
    QVERIFY(l);
    ExamController& controller = **l;
    const QString attempt = controller.attemptId();
    // The text "abcdef" is stored as "abcd", cut to four characters.
    controller.onKeyPressed(Qt::Key_A, QStringLiteral("abcdef"));
    controller.reportFullscreenExit();
    controller.reportBlockedShortcut(QStringLiteral("Alt+F4"));
    // The score is sent as a string with five decimals: 0.25 becomes "0.25000".
    controller.reportHumanValidationMetrics(4, 0.25);
    loseFocus();

    QTRY_COMPARE_WITH_TIMEOUT(events(*m_shared, attempt, QStringLiteral("webcam_unavailable")).size(), 1, 10000);
    QCOMPARE(events(*m_shared, attempt, QStringLiteral("webcam_unavailable"))
                 .first()
                 .value(QStringLiteral("attempts"))
                 .toInt(),
             3);
    QTRY_COMPARE_WITH_TIMEOUT(events(*m_shared, attempt, QStringLiteral("focus_lost")).size(), 1, 10000);
    const QJsonObject key = events(*m_shared, attempt, QStringLiteral("key_press")).value(0);
    QCOMPARE(key.value(QStringLiteral("text")).toString(), QStringLiteral("abcd"));
    QCOMPARE(key.value(QStringLiteral("key")).toInt(), int(Qt::Key_A));
    QCOMPARE(events(*m_shared, attempt, QStringLiteral("fullscreen_unexpected_exit"))
                 .value(0)
                 .value(QStringLiteral("count"))
                 .toInt(),
             1);
    QCOMPARE(events(*m_shared, attempt, QStringLiteral("key_combo_blocked"))
                 .value(0)
                 .value(QStringLiteral("method"))
                 .toString(),
             QStringLiteral("Alt+F4"));
    QCOMPARE(events(*m_shared, attempt, QStringLiteral("human_validation_metrics"))
                 .value(0)
                 .value(QStringLiteral("micro_motion_score"))
                 .toString(),
             QStringLiteral("0.25000"));
    const QJsonObject focus = events(*m_shared, attempt, QStringLiteral("focus_lost")).first();
    QCOMPARE(focus.value(QStringLiteral("count")).toInt(), 1);
    QVERIFY(focus.contains(QStringLiteral("takenBy")));

    // A multiple-answer mask keeps only the options the question has.
    QCOMPARE(controller.questions().at(0).toObject().value(QStringLiteral("type")).toString(),
             QStringLiteral("multiple"));
    // Bit 20 lies beyond the question's options and is cut: the mask keeps 0b101 and logs one
    // trim.
    controller.setAnswer(0, (1 << 20) | 0b101);
    QCOMPARE(controller.answerAt(0), 0b101);
    QCOMPARE(records(QStringLiteral("answerMaskTrimmed")).size(), 1);

    // While the presence re-check pauses the countdown, heartbeats say 0.
    const auto remaining = [&]() {
        return rows(*m_shared, QStringLiteral("sessions"), QStringLiteral("attempt_id"), attempt)
            .value(0)
            .value(QStringLiteral("remaining_seconds"))
            .toInt();
    };
    QTRY_VERIFY_WITH_TIMEOUT(remaining() > 0, 10000);
    // While the re-check holds the countdown, heartbeats report 0. After the pass they report the
    // time left again.
    controller.onRechallengeTick();
    QTRY_COMPARE_WITH_TIMEOUT(remaining(), 0, 10000);
    controller.markRechallengePassed();
    QTRY_VERIFY_WITH_TIMEOUT(remaining() > 0, 10000);
}

QTEST_MAIN(TestExamAttempt)
#include "tst_examattempt.moc"
