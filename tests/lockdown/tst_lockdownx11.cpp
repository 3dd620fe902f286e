#include "core/JsonLogger.h"
#include "lockdown/FullscreenEnforcer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <memory>

// Runs under Xvfb on the real xcb platform: the keyboard grab against a second
// X client, and full screen without a window manager.
class TestLockdownX11 : public QObject {
    Q_OBJECT
private:
    QString m_xdotool;
    std::unique_ptr<testenv::LogCapture> m_log;

    // Sends keys through the X server's test extension, as a person at the keyboard would.
    void xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(m_xdotool, arguments);
        QVERIFY2(process.waitForFinished(10000), qPrintable(arguments.join(QLatin1Char(' '))));
        QCOMPARE(process.exitCode(), 0);
    }
    void typeKeys(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }
    // The second X client, which reports every key it receives into `seen`.
    void startWitness(QProcess& witness, QByteArray& seen)
    {
        witness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        witness.start(QStringLiteral(VELTRA_X11_WITNESS), QStringList());
        QVERIFY(witness.waitForStarted(10000));
        connect(&witness, &QProcess::readyReadStandardOutput, this,
                [&witness, &seen] { seen += witness.readAllStandardOutput(); });
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        JsonLogger::init();
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!m_xdotool.isEmpty(), "xdotool is needed to type keys into the X server");
        m_log = std::make_unique<testenv::LogCapture>();
    }

    void grabKeepsShortcutsFromOtherClients()
    {
        QMainWindow window;
        window.setGeometry(50, 50, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FullscreenEnforcer enforcer(&window);
        QSignalSpy exits(&enforcer, &FullscreenEnforcer::exitAttempted);

        enforcer.enableLockdown();
        QTRY_VERIFY(m_log->has(QStringLiteral("keyboardGrabbed")));

        // Another program, holding the input focus, as a window manager or a
        // chat window would be.
        QProcess witness;
        QByteArray seen;
        startWitness(witness, seen);
        QTRY_VERIFY(seen.contains("ready\n"));
        seen.clear();

        // Alt held while Tab goes down and comes up: both transitions are reported.
        xdotool({QStringLiteral("keydown"), QStringLiteral("alt"), QStringLiteral("keydown"), QStringLiteral("Tab"),
                 QStringLiteral("keyup"), QStringLiteral("Tab"), QStringLiteral("keyup"), QStringLiteral("alt")});
        QTRY_COMPARE(exits.count(), 2);
        // xdotool's own chord lets Alt go before Tab, so only the press carries Alt.
        typeKeys(QStringLiteral("alt+Tab"));
        QTRY_COMPARE(exits.count(), 3);
        typeKeys(QStringLiteral("Escape"));
        QTRY_COMPARE(exits.count(), 5);
        QStringList methods;
        for (const auto& args : exits)
            methods << args.at(0).toString();
        QCOMPARE(methods, QStringList({QStringLiteral("Alt+Tab"), QStringLiteral("Alt+Tab"), QStringLiteral("Alt+Tab"),
                                       QStringLiteral("Escape"), QStringLiteral("Escape")}));

        // Released: the next key goes where the focus is. The server handles
        // requests in order, so anything that had leaked would show up before it.
        enforcer.disableLockdown();
        typeKeys(QStringLiteral("x"));
        QTRY_VERIFY(seen.contains("press x\n"));
        QCOMPARE(seen.left(seen.indexOf("press x\n")), QByteArray());

        // Lockdown off: the same shortcuts reach the other program and are not reported.
        seen.clear();
        typeKeys(QStringLiteral("alt+Tab"));
        typeKeys(QStringLiteral("Escape"));
        QTRY_VERIFY(seen.contains("press Escape\n"));
        QVERIFY(seen.contains("press Tab\n"));
        QCOMPARE(exits.count(), 5);

        witness.kill();
        witness.waitForFinished(5000);
    }

    // Entering full screen re-creates the native window (a change of window
    // flags): the grab must follow the new window, not the id of the old one,
    // and keys typed for another program are then the exam's.
    void grabFollowsTheWindowIntoFullScreen()
    {
        m_log->clear();
        QMainWindow window;
        window.setGeometry(50, 50, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const WId windowed = window.windowHandle()->winId();
        FullscreenEnforcer enforcer(&window);
        QSignalSpy exits(&enforcer, &FullscreenEnforcer::exitAttempted);

        enforcer.enterFullscreen();
        enforcer.enableLockdown();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.windowHandle()->winId() != windowed);
        QTRY_VERIFY(m_log->has(QStringLiteral("keyboardGrabbed")));

        QProcess witness;
        QByteArray seen;
        startWitness(witness, seen);
        QTRY_VERIFY(seen.contains("ready\n"));
        typeKeys(QStringLiteral("Escape"));
        QTRY_COMPARE(exits.count(), 2); // down and up
        // Past the refreshes that would have failed: no failure was recorded.
        QTest::qWait(FullscreenEnforcer::kGrabFailuresBeforeRecord * 500 + 500);
        QVERIFY(!m_log->has(QStringLiteral("keyboardGrabFailed")));
        QVERIFY(!seen.contains("press Escape"));

        enforcer.disableLockdown();
        witness.kill();
        witness.waitForFinished(5000);
    }

    void fullScreenWithoutWindowManager()
    {
        QMainWindow window;
        window.setGeometry(60, 70, 640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.geometry(), QRect(60, 70, 640, 480));
        const Qt::WindowFlags windowed = window.windowFlags();
        FullscreenEnforcer enforcer(&window);

        enforcer.enterFullscreen();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.geometry(), window.screen()->geometry());
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        enforcer.enterFullscreen();
        enforcer.restoreWindowed();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowFlags(), windowed);
        QTRY_COMPARE(window.geometry(), QRect(60, 70, 640, 480));
    }
};

QTEST_MAIN(TestLockdownX11)
#include "tst_lockdownx11.moc"
