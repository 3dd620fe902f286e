// The workstation checks as an exam decides them: the policy the reference
// server stores per exam, the preparation rows, the events the service stores
// and the infraction path during an attempt.
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "lockdown/WorkstationWatch.h"
#include "net/NetTestSupport.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

namespace platform = veltra::platform;

namespace {

// The native layer, except for what the test decides the machine is.
class ChosenMachine : public platform::Platform {
public:
    // Every member except the two verdicts is fixed: there are no running processes, so no process
    // policy item can match, and the library path call always reports success.
    std::string name() const override { return "chosen"; }
    bool hardenLibrarySearchPath(const std::string&) override { return true; }
    std::vector<platform::ProcessEntry> processSnapshot() override { return {}; }
    // The verdicts are read on each call, so a test can change them while an attempt runs and the
    // next periodic check sees the change.
    platform::CheckResult virtualMachineCheck() override { return vm; }
    platform::CheckResult remoteSessionCheck() override { return remote; }

    // Both default to Clean with one evidence string; init restores them by assigning a fresh
    // object.
    platform::CheckResult vm{platform::Verdict::Clean, {"sys_vendor=LENOVO"}};
    platform::CheckResult remote{platform::Verdict::Clean, {"display=:0"}};
};

// A monitor plugged in while the client runs, announced to Qt the way a
// platform plugin announces one: Qt then emits its own screen signals.
class PluggedScreen : public QPlatformScreen {
public:
    // Evidence names a screen as name, widthxheight+x+y, so this geometry appears as HDMI-1
    // 1920x1080+1280+0.
    QRect geometry() const override { return QRect(1280, 0, 1920, 1080); }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
    QString name() const override { return QStringLiteral("HDMI-1"); }
};

// Returns a pointer into rows that is valid only while that list lives, or nullptr when no row has
// the title.
const SecurityCheck* rowTitled(const QList<SecurityCheck>& rows, const QString& title)
{
    for (const SecurityCheck& row : rows) {
        if (row.title == title)
            return &row;
    }
    return nullptr;
}

} // namespace

class TestWorkstationChecks : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Cleared before every test, so has, count and last see only that test's records.
    std::unique_ptr<testenv::LogCapture> m_log;
    // Installed as the current platform for the whole case, and removed in cleanupTestCase before
    // it is destroyed.
    ChosenMachine m_machine;

    // Members are destroyed in reverse order, so the controller goes before the clock and the
    // client whose network manager it uses.
    struct Live {
        std::unique_ptr<nettest::TestClient> client;
        examtest::ManualClock clock;
        std::unique_ptr<ExamController> controller;
    };

    // Returns nullptr when sign-in fails or when SystemMonitor has no loaded process policy within
    // 10 s; callers QVERIFY the result before using it.
    std::unique_ptr<Live> live(const ExamIntervals& intervals = {})
    {
        auto l = std::make_unique<Live>();
        l->client = std::make_unique<nettest::TestClient>(m_server->apiUrl());
        if (!l->client->signIn(TestServer::demoEmail(), TestServer::demoPassword()) ||
            !QTest::qWaitFor([] { return SystemMonitor::policyLoaded(); }, 10000))
            return nullptr;
        ExamSeams seams = examtest::seams(&l->clock);
        // Default intervals apply unless the test passes its own, such as a short processCheckMs.
        seams.intervals = intervals;
        seams.proctoringBaseUrl = m_server->baseUrl().toString();
        l->controller = std::make_unique<ExamController>(seams);
        l->controller->setNetworkManager(l->client->get());
        return l;
    }

    // An emission inside prepareExam is missed by wait, which then times out after 10 s, but
    // count() still records it, so the call succeeds.
    static bool prepare(ExamController& controller, const QString& qcmId)
    {
        QSignalSpy prepared(&controller, &ExamController::examPrepared);
        controller.prepareExam(qcmId);
        return prepared.wait(10000) || prepared.count() == 1;
    }

    // Integrity events the service stored, before (attemptId empty) or during an attempt.
    QList<QJsonObject> stored(const QString& attemptId, const QString& check)
    {
        QList<QJsonObject> out;
        for (const QJsonValue& row : m_server->testGet(QStringLiteral("events")).toArray()) {
            const QJsonObject event = row.toObject();
            const QJsonObject payload = event.value(QStringLiteral("payload")).toObject();
            if (event.value(QStringLiteral("type")).toString() == QLatin1String("integrity_check_failed") &&
                event.value(QStringLiteral("attempt_id")).toString() == attemptId &&
                payload.value(QStringLiteral("check")).toString() == check)
                out << payload;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        m_log = std::make_unique<testenv::LogCapture>();
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start());
        // Every check in this case asks m_machine for the virtual machine and remote session
        // verdicts.
        platform::setCurrentForTesting(&m_machine);
    }
    void cleanupTestCase()
    {
        platform::setCurrentForTesting(nullptr);
        m_server.reset();
    }
    void init()
    {
        m_log->clear();
        // Restores the Clean verdicts that a previous row may have changed.
        m_machine = ChosenMachine();
        // Removes injected replies, such as the integrity answer that preparation installs for
        // each row.
        QVERIFY(m_server->clearFaults());
    }

    // Expected modes are listed in kChecks order, which these rows show to be virtualMachine,
    // remoteSession, screens, clipboard. Absent keys mean report, and a mode is matched after
    // trimming and without case. An unknown or non-string mode, null included, falls back to
    // report and logs one record. An unknown check key is ignored with one record.
    void policyFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("records");
        QTest::addRow("nothing said") << QByteArray("{}") << "report report report report" << 0;
        QTest::addRow("each mode") << QByteArray(
                                          R"({"virtualMachine":"off","remoteSession":"block","screens":"report"})")
                                   << "off block report report" << 0;
        QTest::addRow("case and spaces") << QByteArray(R"({"screens":" BLOCK "})") << "report report block report" << 0;
        QTest::addRow("unknown mode") << QByteArray(R"({"virtualMachine":"deny","clipboard":"block"})")
                                      << "report report report block" << 1;
        QTest::addRow("not a string") << QByteArray(R"({"screens":2,"remoteSession":null})")
                                      << "report report report report" << 2;
        QTest::addRow("unknown check") << QByteArray(R"({"webcam":"block"})") << "report report report report" << 1;
    }
    void policyFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QFETCH(int, records);
        const IntegrityPolicy policy = IntegrityPolicy::fromJson(QJsonDocument::fromJson(json).object(), "7");
        QStringList modes;
        for (IntegrityPolicy::Check check : IntegrityPolicy::kChecks)
            modes << IntegrityPolicy::modeName(policy.mode(check));
        QCOMPARE(modes.join(QLatin1Char(' ')), expected);
        // Both record kinds count together; the "not a string" row expects one record for each of
        // its two bad values.
        QCOMPARE(m_log->count(QStringLiteral("integrityPolicyUnknownMode")) +
                     m_log->count(QStringLiteral("integrityPolicyUnknownCheck")),
                 records);
    }

    // Stored per exam by the supervisor, served to the candidate, refused whole when wrong.
    void serverKeepsOnePolicyPerExam()
    {
        QCOMPARE(m_server->setIntegrityPolicy(1, {{QStringLiteral("screens"), QStringLiteral("block")}}), 200);
        // A second call merges into the stored policy: the GET below still shows screens as block
        // beside clipboard off.
        QCOMPARE(m_server->setIntegrityPolicy(1, {{QStringLiteral("clipboard"), QStringLiteral("off")}}), 200);
        // An unknown mode or check is refused with 400 and changes nothing, as the GET shows; an
        // unknown exam gives 404.
        QCOMPARE(m_server->setIntegrityPolicy(1, {{QStringLiteral("screens"), QStringLiteral("maybe")}}), 400);
        QCOMPARE(m_server->setIntegrityPolicy(1, {{QStringLiteral("webcam"), QStringLiteral("off")}}), 400);
        QCOMPARE(m_server->setIntegrityPolicy(999, {{QStringLiteral("screens"), QStringLiteral("off")}}), 404);
        const QString token = m_server->login().value(QStringLiteral("token")).toString();
        const QJsonObject one = m_server->call(QStringLiteral("GET"), QStringLiteral("qcm/1/integrity"), {}, token);
        // Checks that were never set read as report.
        QCOMPARE(one.value(QStringLiteral("policy")).toObject(), QJsonObject({{"virtualMachine", "report"},
                                                                              {"remoteSession", "report"},
                                                                              {"screens", "block"},
                                                                              {"clipboard", "off"}}));
        // Exam 2 keeps its own policy, untouched by the calls for exam 1.
        const QJsonObject two = m_server->call(QStringLiteral("GET"), QStringLiteral("qcm/2/integrity"), {}, token);
        QCOMPARE(two.value(QStringLiteral("policy")).toObject().value(QStringLiteral("screens")).toString(),
                 QStringLiteral("report"));
        // A candidate cannot change it.
        int status = 0;
        // The candidate's token on the supervisor route gets 403.
        m_server->call(QStringLiteral("POST"), QStringLiteral("admin/qcm/1/integrity"),
                       {{QStringLiteral("screens"), QStringLiteral("off")}}, token, &status);
        QCOMPARE(status, 403);
        // Resets exam 1 so that later tests do not inherit block or off.
        QCOMPARE(m_server->setIntegrityPolicy(1, {{"screens", "report"}, {"clipboard", "report"}}), 200);
    }

    // Only block with a Detected verdict expects status 2 and a detail telling the candidate what
    // to do. A Suspicious verdict under block is reported without blocking. off neither reports
    // nor describes the finding, and an unknown mode behaves as report.
    void preparation_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("reported");
        const int detected = int(platform::Verdict::Detected);
        const int suspicious = int(platform::Verdict::Suspicious);
        QTest::addRow("block, detected")
            << "block" << detected << 2 << "Machine virtuelle détectée (sys_vendor=QEMU, cpu=hypervisor)"
            << "Cet examen ne peut pas se dérouler dans une machine virtuelle : lancez l'application directement sur "
               "votre ordinateur, puis Revérifier"
            << true;
        QTest::addRow("report, detected") << "report" << detected << 1
                                          << "Machine virtuelle détectée (sys_vendor=QEMU, cpu=hypervisor) — signalé "
                                             "au surveillant"
                                          << "" << true;
        QTest::addRow("block, hypervisor bit alone")
            << "block" << suspicious << 1
            << "Indice relevé, signalé au surveillant sans bloquer l'examen (sys_vendor=QEMU, cpu=hypervisor)"
            << "" << true;
        QTest::addRow("off, detected") << "off" << detected << 1 << "Vérification désactivée pour cet examen"
                                       << "" << false;
        QTest::addRow("unknown mode, detected") << "deny" << detected << 1
                                                << "Machine virtuelle détectée (sys_vendor=QEMU, cpu=hypervisor) — "
                                                   "signalé au surveillant"
                                                << "" << true;
    }
    void preparation()
    {
        QFETCH(QString, mode);
        QFETCH(int, verdict);
        QFETCH(int, status);
        QFETCH(QString, description);
        QFETCH(QString, detail);
        QFETCH(bool, reported);
        // The two evidence strings must reach the stored event unchanged and in order.
        m_machine.vm = {platform::Verdict(verdict), {"sys_vendor=QEMU", "cpu=hypervisor"}};
        // The server itself stores only valid modes: a mangled answer comes from elsewhere.
        const QJsonObject answer{{QStringLiteral("success"), true},
                                 {QStringLiteral("policy"), QJsonObject{{QStringLiteral("virtualMachine"), mode}}}};
        // The injected body replaces every integrity reply, so the client receives a mode the
        // server itself would refuse to store.
        QVERIFY(m_server->setFault(QStringLiteral("qcm/*/integrity"),
                                   {{QStringLiteral("body"), QString::fromUtf8(QJsonDocument(answer).toJson())},
                                    {QStringLiteral("count"), -1}}));
        // The server keeps events across rows, so counts are compared with what earlier rows left.
        const int before = int(stored(QString(), QStringLiteral("virtualMachine")).size());

        auto l = live();
        QVERIFY(l);
        ExamController& controller = *l->controller;
        QVERIFY(prepare(controller, QStringLiteral("1")));
        // The policy arrives asynchronously, and checks run before this record would still use the
        // default modes.
        QTRY_VERIFY(m_log->has(QStringLiteral("integrityPolicyInForce")));
        const QList<SecurityCheck> rows = controller.runSecurityChecks();
        QCOMPARE(rows.size(), 6);
        const SecurityCheck* vm = rowTitled(rows, QStringLiteral("Machine virtuelle"));
        QVERIFY(vm);
        QCOMPARE(vm->status, status);
        QCOMPARE(vm->description, description);
        QCOMPARE(vm->detail, detail);
        QCOMPARE(m_log->has(QStringLiteral("integrityPolicyUnknownMode")), mode == QLatin1String("deny"));
        // The other checks found nothing on this machine's stand-in.
        QCOMPARE(rowTitled(rows, QStringLiteral("Session à distance"))->status, 1);

        // Reported once for the exam, with its evidence, however often the checks run.
        controller.runSecurityChecks();
        if (reported) {
            QTRY_COMPARE(int(stored(QString(), QStringLiteral("virtualMachine")).size()), before + 1);
            const QJsonObject event = stored(QString(), QStringLiteral("virtualMachine")).last();
            QCOMPARE(event.value(QStringLiteral("examId")).toString(), QStringLiteral("1"));
            QCOMPARE(event.value(QStringLiteral("policy")).toString(),
                     mode == "deny" ? QStringLiteral("report") : mode);
            QCOMPARE(event.value(QStringLiteral("evidence")).toArray(),
                     QJsonArray({"sys_vendor=QEMU", "cpu=hypervisor"}));
        } else {
            // With nothing expected there is no count to wait for, so a fixed pause gives a
            // wrongly sent event time to arrive before the final count.
            QTest::qWait(300);
        }
        QCOMPARE(int(stored(QString(), QStringLiteral("virtualMachine")).size()), before + (reported ? 1 : 0));
    }

    // During the attempt: the clipboard emptied at both ends and its changes
    // counted, never read; a blocked check found mid-attempt is an infraction;
    // the attempt keeps the policy it started under.
    void duringTheAttempt()
    {
        QCOMPARE(m_server->setIntegrityPolicy(
                     2, {{"remoteSession", "block"}, {"clipboard", "report"}, {"screens", "block"}}),
                 200);
        ExamIntervals intervals;
        // A 100 ms interval makes periodic checks run often, so the remote session change below is
        // noticed quickly.
        intervals.processCheckMs = 100;
        auto l = live(intervals);
        QVERIFY(l);
        ExamController& controller = *l->controller;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Text placed before the start must be gone once the attempt begins.
        clipboard->setText(QStringLiteral("prepared answer"));
        QVERIFY(prepare(controller, QStringLiteral("2")));
        QTRY_COMPARE(controller.integrityPolicy().mode(IntegrityPolicy::Check::RemoteSession),
                     IntegrityPolicy::Mode::Block);
        QSignalSpy started(&controller, &ExamController::examStarted);
        controller.requestStart();
        QVERIFY(started.wait(10000));
        QVERIFY(clipboard->text().isEmpty());

        // There are two changes during the attempt; each is stored as its own clipboard event, and
        // the last carries changes=2.
        clipboard->setText(QStringLiteral("secret notes"));
        clipboard->setText(QStringLiteral("more notes"));
        const QString attempt = controller.attemptId();
        QTRY_COMPARE(int(stored(attempt, QStringLiteral("clipboard")).size()), 2);
        const QJsonObject change = stored(attempt, QStringLiteral("clipboard")).last();
        QCOMPARE(change.value(QStringLiteral("evidence")).toArray(), QJsonArray({"cleared=yes", "changes=2"}));
        // The stored event must not carry the copied text itself.
        QVERIFY(!QJsonDocument(change).toJson().contains("notes"));
        // Clipboard is under report, so its changes add no infraction.
        QCOMPARE(controller.infractionCount(), 0);

        // Someone takes the session over: an infraction, reported once, and the attempt goes on.
        m_machine.remote = {platform::Verdict::Detected, {"logind=remote", "display=:10.0"}};
        QTRY_COMPARE(controller.infractionCount(), 1);
        QTRY_COMPARE(int(stored(attempt, QStringLiteral("remoteSession")).size()), 1);
        QCOMPARE(stored(attempt, QStringLiteral("remoteSession")).first().value(QStringLiteral("policy")).toString(),
                 QStringLiteral("block"));
        // Four intervals later the count is still 1, so a finding that persists is not counted
        // again, and the attempt keeps running.
        QTest::qWait(400);
        QCOMPARE(controller.infractionCount(), 1);
        QVERIFY(controller.isRunning());

        // A second monitor plugged in mid-attempt: reported with its place, an infraction under "block"
        // (past the window in which infractions coalesce).
        QCOMPARE(m_server->setIntegrityPolicy(2, {{"screens", "off"}}), 200);
        // Without this advance the screen infraction would coalesce with the remote session one,
        // and the count would stay at 1 instead of reaching 2.
        l->clock.advance(2000);
        auto* monitor = new PluggedScreen;
        // Qt emits its own screen-added signal, and the watch reacts to it as it would to a real
        // monitor.
        QWindowSystemInterface::handleScreenAdded(monitor);
        QTRY_COMPARE(int(stored(attempt, QStringLiteral("screens")).size()), 1);
        const QJsonArray screens = stored(attempt, QStringLiteral("screens")).first().value("evidence").toArray();
        // The evidence counts two screens, names the new one with its geometry and records one
        // addition.
        QVERIFY(screens.contains(QStringLiteral("screens=2")));
        QVERIFY(screens.contains(QStringLiteral("screen=HDMI-1 1920x1080+1280+0")));
        QVERIFY(screens.contains(QStringLiteral("added=1")));
        QCOMPARE(stored(attempt, QStringLiteral("screens")).first().value("policy").toString(),
                 QStringLiteral("block"));
        QCOMPARE(controller.infractionCount(), 2);
        const QList<SecurityCheck> rows = controller.runSecurityChecks();
        const SecurityCheck* row = rowTitled(rows, QStringLiteral("Écrans"));
        QVERIFY(row);
        QCOMPARE(row->status, 2);
        QCOMPARE(row->detail,
                 QStringLiteral("Écran supplémentaire détecté : débranchez-le ou désactivez-le, puis Revérifier"));
        // Removing the monitor is reported too, as a second screens event.
        QWindowSystemInterface::handleScreenRemoved(monitor);
        QTRY_COMPARE(int(stored(attempt, QStringLiteral("screens")).size()), 2);

        // The supervisor's details name the finding and the exam's policy.
        qint64 session = 0;
        for (const QJsonValue& row : m_server->testGet(QStringLiteral("sessions")).toArray()) {
            if (row.toObject().value(QStringLiteral("attempt_id")).toString() == attempt)
                session = row.toObject().value(QStringLiteral("id")).toInteger();
        }
        QVERIFY(session > 0);
        // The admin details route is called with a supervisor's token, obtained from a direct
        // login call.
        const QString supervisor = m_server
                                       ->call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                              {{QStringLiteral("email"), TestServer::supervisorEmail()},
                                               {QStringLiteral("password"), TestServer::demoPassword()}})
                                       .value(QStringLiteral("token"))
                                       .toString();
        const QJsonObject details =
            m_server->call(QStringLiteral("GET"), QStringLiteral("admin/exams/%1").arg(session), {}, supervisor);
        const QJsonArray issues = details.value(QStringLiteral("security_issues")).toArray();
        QVERIFY2(issues.contains(QStringLiteral("Poste (session à distance) : détecté, logind=remote")),
                 QJsonDocument(issues).toJson().constData());
        // The details show the server's current policy, screens off, not the block the attempt ran
        // under.
        QCOMPARE(details.value(QStringLiteral("integrity_policy")).toObject().value(QStringLiteral("screens")),
                 QStringLiteral("off"));

        // Finishing empties the clipboard again and logs a summary whose clipboardChanges counts
        // the two changes.
        controller.finishExam();
        QVERIFY(clipboard->text().isEmpty());
        QCOMPARE(m_log->last(QStringLiteral("workstationWatchSummary"))
                     .data.value(QStringLiteral("clipboardChanges"))
                     .toInt(),
                 2);
    }
};

QTEST_MAIN(TestWorkstationChecks)
#include "tst_workstationchecks.moc"
