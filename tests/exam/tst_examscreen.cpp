/*
 * Exercises ExamController and the platform layer against a real X server, and fails the whole
 * case unless Qt runs on xcb. One TestServer and one LogCapture serve the whole case, and init
 * clears the log so each test reads only its own records. The screenshot test starts a real
 * attempt through the server, then inspects the JPEG the server stored. The two focus tests launch
 * a helper program that takes the input focus, and a scope guard stops it on every exit path. The
 * last test writes _NET_ACTIVE_WINDOW on the root window to switch the platform's foreground
 * lookup between its two sources.
 */
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "net/NetTestSupport.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

// Runs under Xvfb on the real xcb platform: the screenshot of a running
// attempt, and who takes the focus when another program comes to the front.
class TestExamScreen : public QObject {
    Q_OBJECT
private:
    // Created only after initQuietLogger, so it receives the logger's records; cleared before
    // every test.
    std::unique_ptr<testenv::LogCapture> m_log;
    std::unique_ptr<TestServer> m_server;

    // Another program that takes the input focus; its window id is returned.
    static unsigned long startFocusTaker(QProcess& taker)
    {
        // Only standard output is parsed for the ready line; the helper's standard error goes
        // straight to the test's own, so it cannot mix into the parsed text.
        taker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        taker.start(QStringLiteral(VELTRA_FOCUS_TAKER), QStringList());
        // Every failure path returns 0, which callers treat as no window.
        if (!taker.waitForStarted(10000))
            return 0;
        // Output may arrive in pieces, so it is accumulated for up to 10 s until a full line is
        // present.
        QByteArray line;
        if (!QTest::qWaitFor(
                [&]() {
                    line += taker.readAllStandardOutput();
                    return line.contains('\n');
                },
                10000))
            return 0;
        // The match is anchored at the start of the accumulated text: "ready 4194305" followed by
        // a newline yields 4194305, while any other first line, or digits too large for toULong,
        // yield 0.
        const QRegularExpressionMatch ready =
            QRegularExpression(QStringLiteral("^ready (\\d+)")).match(QString::fromLatin1(line));
        return ready.hasMatch() ? ready.captured(1).toULong() : 0;
    }

    static void stopFocusTaker(QProcess& taker)
    {
        // Closes the helper's input first and gives it 5 s to exit; it is killed only if it is
        // still running after that.
        taker.closeWriteChannel();
        if (!taker.waitForFinished(5000))
            taker.kill();
    }

    // The platform's reported process name and the logged takenBy value are both compared with
    // this base name, which has no directories.
    static QString takerName() { return QFileInfo(QStringLiteral(VELTRA_FOCUS_TAKER)).fileName(); }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        // The focus handling and root-window properties used below are X11 features, so any other
        // platform fails the case at once.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_log = std::make_unique<testenv::LogCapture>();
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start());
    }
    void init() { m_log->clear(); }
    void cleanupTestCase() { m_server.reset(); }

    void screenshotShowsTheExamWindow();
    void focusTakenByAnotherProgram();
    void foregroundFollowsTheWindowManager();
};

void TestExamScreen::screenshotShowsTheExamWindow()
{
    // Its red channel of 200 must match the window's pixel within 24 and differ by more than 60
    // from the desktop pixel checked at the end.
    const QColor examColour(200, 30, 160);
    QMainWindow window;
    auto* page = new QWidget(&window);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, examColour);
    page->setPalette(palette);
    // Without auto-fill the palette colour would not be painted behind the widget, and the
    // screenshot would not show it.
    page->setAutoFillBackground(true);
    window.setCentralWidget(page);
    // Places the window so that the point (5,5) lies outside it.
    window.setGeometry(120, 100, 480, 360);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    nettest::TestClient client(m_server->apiUrl());
    QVERIFY(client.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    examtest::ManualClock clock;
    ExamSeams seams = examtest::seams(&clock);
    seams.proctoringBaseUrl = m_server->baseUrl().toString();
    ExamController controller(seams);
    controller.setNetworkManager(client.get());
    controller.setMainWindow(&window);
    // Each spy is created before its trigger, so an emission during the call itself is still
    // recorded.
    QSignalSpy prepared(&controller, &ExamController::examPrepared);
    controller.prepareExam(QStringLiteral("1"));
    QVERIFY(prepared.wait(10000));
    QSignalSpy started(&controller, &ExamController::examStarted);
    controller.requestStart();
    QVERIFY(started.wait(10000));

    controller.captureScreen();
    QJsonObject row;
    // The lambda runs again on each retry; it copies into row the first media row of this attempt
    // whose meta.kind is "screen".
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            const QJsonArray media = m_server->testGet(QStringLiteral("media")).toArray();
            for (const QJsonValue& value : media) {
                const QJsonObject candidate = value.toObject();
                if (candidate.value(QStringLiteral("attempt_id")).toString() == controller.attemptId() &&
                    candidate.value(QStringLiteral("meta")).toObject().value(QStringLiteral("kind")).toString() ==
                        QLatin1String("screen")) {
                    row = candidate;
                    return true;
                }
            }
            return false;
        }(),
        10000);
    // The stored original name must be screen_, then eight digits, an underscore, six digits and
    // .jpg.
    QVERIFY(QRegularExpression(QStringLiteral("^screen_\\d{8}_\\d{6}\\.jpg$"))
                .match(row.value(QStringLiteral("original_name")).toString())
                .hasMatch());
    QCOMPARE(row.value(QStringLiteral("meta")).toObject().value(QStringLiteral("mode")).toString(),
             QStringLiteral("baseline"));

    // The JPEG the service stored holds the desktop with the exam window on it.
    const QImage shot(
        QDir(m_server->mediaDir()).filePath(QStringLiteral("uploads/") + row.value(QStringLiteral("file")).toString()));
    QVERIFY(!shot.isNull());
    // The whole primary screen is captured, not just the exam window.
    QCOMPARE(shot.size(), QGuiApplication::primaryScreen()->size());
    // Screen coordinates equal image coordinates because the shot covers the screen from its
    // origin; with the window at (120,100) and 480x360, the centre maps to about (359,279).
    const QPoint inside = page->mapToGlobal(page->rect().center());
    const QColor seen = shot.pixelColor(inside);
    // A tolerance of 24 per channel absorbs JPEG compression error.
    QVERIFY2(qAbs(seen.red() - examColour.red()) < 24 && qAbs(seen.green() - examColour.green()) < 24 &&
                 qAbs(seen.blue() - examColour.blue()) < 24,
             qPrintable(seen.name()));
    // (5,5) lies above and left of the window's origin at (120,100), so it shows the desktop.
    const QColor outside = shot.pixelColor(QPoint(5, 5));
    QVERIFY2(qAbs(outside.red() - examColour.red()) > 60, qPrintable(outside.name()));
}

void TestExamScreen::focusTakenByAnotherProgram()
{
    QMainWindow window;
    window.setGeometry(60, 60, 400, 300);
    window.show();
    // The exam window must hold the focus before the attempt starts, so the helper's activation
    // counts as a loss.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    examtest::ManualClock clock;
    // No network manager is set; the checks right after requestStart require the "demo" exam to
    // prepare and start without waiting.
    ExamController controller(examtest::seams(&clock));
    controller.setMainWindow(&window);
    controller.prepareExam(QStringLiteral("demo"));
    controller.requestStart();
    QVERIFY(controller.isRunning());
    // Created after the start, so only losses during the running attempt are counted.
    QSignalSpy losses(&controller, &ExamController::focusLossCountUpdated);

    QProcess taker;
    QVERIFY(startFocusTaker(taker) != 0);
    auto stop = qScopeGuard([&taker]() { stopFocusTaker(taker); });
    QTRY_COMPARE_WITH_TIMEOUT(losses.count(), 1, 10000);

    QJsonObject lost;
    // Keeps the last focus_lost record logged at Security level; records of other levels are
    // ignored.
    for (const testenv::LogRecord& record : m_log->events(QStringLiteral("focus_lost"))) {
        if (record.level == JsonLogger::Security)
            lost = record.data;
    }
    QCOMPARE(lost.value(QStringLiteral("takenBy")).toString(), takerName());
    QCOMPARE(lost.value(QStringLiteral("count")).toInt(), 1);
}

void TestExamScreen::foregroundFollowsTheWindowManager()
{
    QMainWindow window;
    window.setGeometry(60, 60, 400, 300);
    window.show();
    // Only exposure is awaited, because the helper is meant to hold the input focus.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QProcess taker;
    const unsigned long takerWindow = startFocusTaker(taker);
    QVERIFY(takerWindow != 0);
    auto stop = qScopeGuard([&taker]() { stopFocusTaker(taker); });

    // No window manager here: the input focus decides.
    veltra::platform::ProcessEntry entry;
    // Polled because the helper gains the focus asynchronously; the name check rules out the test
    // process itself.
    QTRY_VERIFY(veltra::platform::current().foregroundProcess(entry) && entry.name == takerName().toStdString());
    QCOMPARE(qint64(entry.pid), taker.processId());

    // A window manager names the active window itself, whatever holds the input focus.
    Display* display = XOpenDisplay(nullptr);
    QVERIFY(display);
    auto closeDisplay = qScopeGuard([display]() { XCloseDisplay(display); });
    // With False, the atom is created if the server does not know it yet.
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // Xlib takes format-32 property data as an array of long, hence the type.
    const long ours = static_cast<long>(window.winId());
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&ours), 1);
    // Waits until the server has applied the change, so the next query sees it.
    XSync(display, False);
    QVERIFY(veltra::platform::current().foregroundProcess(entry));
    // The property wins over the input focus, which the helper still holds.
    QCOMPARE(qint64(entry.pid), QCoreApplication::applicationPid());
    QCOMPARE(QString::fromStdString(entry.name), QFileInfo(QCoreApplication::applicationFilePath()).fileName());

    // An active window of 0 sends the lookup back to the input focus, which names the helper
    // again.
    const long none = 0;
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&none), 1);
    XSync(display, False);
    QVERIFY(veltra::platform::current().foregroundProcess(entry));
    QCOMPARE(QString::fromStdString(entry.name), takerName());
}

QTEST_MAIN(TestExamScreen)
#include "tst_examscreen.moc"
