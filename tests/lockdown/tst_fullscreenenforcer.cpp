/*
 * Drives FullscreenEnforcer and the capture-guard functions through both platform routes and
 * checks what they do from the outside. The native route runs when a test calls useWindowsLayer,
 * which installs a FakeWindowsPlatform whose call log, hook list, key presses and display affinity
 * are then compared. The Qt route runs when no layer is current, or under ScriptedGrabPlatform for
 * the keyboard-grab retries. Results are read from three places: the platform's records,
 * QSignalSpy on the enforcer's signals, and the JSON log that recordsNamed filters by event name.
 * cleanup clears the current platform after every test, so each test picks its route afresh.
 */
#include "FakeWindowsPlatform.h"
#include "core/JsonLogger.h"
#include "lockdown/FullscreenEnforcer.h"
#include "support/TestEnv.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace vk = veltra::platform::vk;

namespace {

// Collects the first argument of every emission the spy caught, in emission order, which is the
// shortcut name the enforcer reports.
QStringList methodsOf(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy)
        out << args.at(0).toString();
    return out;
}

// Re-reads the whole log on each call and keeps the records whose "evt" field equals the given
// name. Earlier tests and data rows write to the same log, so callers that need a count compare
// against a baseline.
QList<QJsonObject> recordsNamed(const QString& event)
{
    QList<QJsonObject> out;
    const auto records = testenv::readLogRecords();
    for (const auto& record : records) {
        if (record.value(QStringLiteral("evt")).toString() == event)
            out << record;
    }
    return out;
}

// An X11-like layer whose keyboard grab answers from a script, then keeps the
// script's last answer; it remembers the windows it was asked to grab for.
class ScriptedGrabPlatform : public veltra::platform::Platform {
public:
    using Result = veltra::platform::KeyboardGrabResult;

    // Needs at least one answer, because grabKeyboard falls back to the list's first entry once
    // only one is left.
    explicit ScriptedGrabPlatform(QList<Result> answers) : m_answers(std::move(answers)) {}

    std::string name() const override { return "scripted-grab"; }
    bool hardenLibrarySearchPath(const std::string&) override { return true; }
    std::vector<veltra::platform::ProcessEntry> processSnapshot() override { return {}; }
    veltra::platform::Capabilities capabilities() const override
    {
        veltra::platform::Capabilities caps;
        // Only the keyboard-grab capability is turned on; every other field keeps its default.
        caps.keyboardGrab = true;
        return caps;
    }
    Result grabKeyboard(veltra::platform::WindowHandle window) override
    {
        windows << window;
        // Answers are consumed until one remains, and that one is then repeated forever. For
        // {AlreadyGrabbed, AlreadyGrabbed, Grabbed}, the first two calls get AlreadyGrabbed and
        // every later call gets Grabbed.
        return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.first();
    }
    void releaseKeyboard() override {}

    // Handle passed to each grab call, in call order. Its size is the number of tries made so far.
    QList<veltra::platform::WindowHandle> windows;

private:
    QList<Result> m_answers;
};

} // namespace

// The enforcer's two paths: the native one (what runs on Windows, driven here
// through a stand-in of the platform layer) and the Qt one that runs on Linux.
class TestFullscreenEnforcer : public QObject {
    Q_OBJECT
private:
    // Owned by the test while setCurrentForTesting points at it. cleanup clears that pointer
    // before resetting this one, so the current platform never refers to a destroyed object.
    std::unique_ptr<FakeWindowsPlatform> m_windows;

    // Switches the enforcer onto the native route for the rest of the test, up to cleanup.
    void useWindowsLayer()
    {
        m_windows = std::make_unique<FakeWindowsPlatform>();
        veltra::platform::setCurrentForTesting(m_windows.get());
    }

private slots:
    void initTestCase()
    {
        // User data is isolated before the logger starts, so the log read back by recordsNamed
        // belongs to this run's environment.
        testenv::isolateUserData();
        JsonLogger::init();
    }

    void cleanup()
    {
        // Tests that never call useWindowsLayer then see no current platform, and that is the
        // state the linux_ tests rely on.
        veltra::platform::setCurrentForTesting(nullptr);
        m_windows.reset();
    }

    // Only relative order is checked: exitAttempted must exist, and screenshotAttempt must have a
    // greater signal index.
    void signalsAreDeclaredInOrder()
    {
        const QMetaObject& meta = FullscreenEnforcer::staticMetaObject;
        const int exit = meta.indexOfSignal("exitAttempted(QString)");
        const int screenshot = meta.indexOfSignal("screenshotAttempt(QString)");
        QVERIFY(exit >= 0);
        QVERIFY(screenshot > exit);
    }

    void native_enterTwiceKeepsTheFirstSavedGeometry()
    {
        useWindowsLayer();
        QMainWindow window;
        window.setGeometry(100, 80, 800, 600);
        // Forces a native window to exist. Without it the enforcer takes the Qt route, as
        // native_withoutHandleFallsBackToQt shows.
        window.winId();
        const QRect firstFrame = window.frameGeometry();
        FullscreenEnforcer enforcer(&window);

        enforcer.enterFullscreen();
        // The first entry reads the current style once, replaces it with the full-screen style,
        // places the window topmost, then brings it to the foreground.
        QCOMPARE(m_windows->calls,
                 QStringList({QStringLiteral("windowStyle"), QStringLiteral("setWindowStyle 96000000"),
                              QStringLiteral("placeWindow 0,0 1920x1080 topmost"), QStringLiteral("foreground")}));

        // Full screen moved the window and changed its style; a second request
        // (the window was deactivated, Escape was pressed) must not save that state.
        m_windows->calls.clear();
        // Puts the window where full screen had moved it. If the second entry saved state, this
        // rectangle would be restored instead of firstFrame.
        window.setGeometry(0, 0, 1920, 1080);
        enforcer.enterFullscreen();
        // No "windowStyle" read this time: the style saved on the first entry is kept, and only
        // the full-screen steps are repeated.
        QCOMPARE(m_windows->calls,
                 QStringList({QStringLiteral("setWindowStyle 96000000"),
                              QStringLiteral("placeWindow 0,0 1920x1080 topmost"), QStringLiteral("foreground")}));

        m_windows->calls.clear();
        enforcer.restoreWindowed();
        // The restore puts back the style and the frame rectangle saved on the first entry, and
        // removes topmost.
        QCOMPARE(m_windows->calls, QStringList({QStringLiteral("setWindowStyle 16cf0000"),
                                                QStringLiteral("placeWindow %1,%2 %3x%4 notopmost")
                                                    .arg(firstFrame.x())
                                                    .arg(firstFrame.y())
                                                    .arg(firstFrame.width())
                                                    .arg(firstFrame.height())}));

        // The saved style is forgotten: a second restore has nothing native to do.
        m_windows->calls.clear();
        enforcer.restoreWindowed();
        QVERIFY(m_windows->calls.isEmpty());
    }

    void native_restoreWithoutSavedRectangle()
    {
        useWindowsLayer();
        // A frameless window of no size leaves an invalid saved rectangle.
        QMainWindow window(nullptr, Qt::FramelessWindowHint);
        // Lifting the minimum size lets resize(0, 0) really produce an empty frame.
        window.setMinimumSize(0, 0);
        window.resize(0, 0);
        window.winId();
        // Guards the premise: with an invalid frame, the saved rectangle cannot be used.
        QVERIFY(!window.frameGeometry().isValid());
        FullscreenEnforcer enforcer(&window);

        // Never went full screen: nothing saved, nothing to restore natively.
        enforcer.restoreWindowed();
        QVERIFY(m_windows->calls.isEmpty());

        enforcer.enterFullscreen();
        m_windows->calls.clear();
        enforcer.restoreWindowed();
        // With no usable saved rectangle, the restore falls back to 120,120 1024x720, the same
        // fallback that WindowedPlacement::restoreGeometry gives in the rules tests.
        QCOMPARE(m_windows->calls, QStringList({QStringLiteral("setWindowStyle 16cf0000"),
                                                QStringLiteral("placeWindow 120,120 1024x720 notopmost")}));
    }

    void native_withoutHandleFallsBackToQt()
    {
        useWindowsLayer();
        QMainWindow window; // never created natively
        FullscreenEnforcer enforcer(&window);
        enforcer.enterFullscreen();
        // No native handle means nothing reaches the platform layer, yet Qt's own full screen
        // still takes effect.
        QVERIFY(m_windows->calls.isEmpty());
        QVERIFY(window.isFullScreen());
        enforcer.restoreWindowed();
        QVERIFY(m_windows->calls.isEmpty());
        QVERIFY(!window.isFullScreen());
    }

    void native_hookSwallowsAndReports()
    {
        useWindowsLayer();
        QMainWindow window;
        FullscreenEnforcer enforcer(&window);
        QSignalSpy exits(&enforcer, &FullscreenEnforcer::exitAttempted);
        QSignalSpy screenshots(&enforcer, &FullscreenEnforcer::screenshotAttempt);

        enforcer.enableLockdown();
        // A second enable is ignored, so exactly one hook is installed and one lockdownMode record
        // is written.
        enforcer.enableLockdown(); // already on: one record, one hook
        QCOMPARE(m_windows->installed.size(), 1);
        const auto records = recordsNamed(QStringLiteral("lockdownMode"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("comp")).toString(), QStringLiteral("fullscreen"));
        QCOMPARE(records.first().value(QStringLiteral("data")).toObject(),
                 QJsonObject({{QStringLiteral("mode"), QStringLiteral("VELTRA_LOCKDOWN=strict")}}));

        // Alt+Tab: the hook sees the Tab going down and coming up, and swallows both.
        QVERIFY(m_windows->press(vk::Tab, true));
        QVERIFY(m_windows->press(vk::Tab, true));
        // Tab without Alt is let through and not reported.
        QVERIFY(!m_windows->press(vk::Tab));
        QVERIFY(m_windows->press(vk::Escape));
        QVERIFY(m_windows->press(vk::F4, true));
        QVERIFY(m_windows->press(vk::LeftWin));
        QCOMPARE(methodsOf(exits),
                 QStringList({QStringLiteral("Alt+Tab"), QStringLiteral("Alt+Tab"), QStringLiteral("Escape"),
                              QStringLiteral("Alt+F4"), QStringLiteral("Super")}));

        QVERIFY(m_windows->press(vk::Snapshot, true));
        QVERIFY(m_windows->press(vk::Snapshot));
        // Win+Shift+S is swallowed and reported as a screenshot attempt, while Shift+S alone
        // passes.
        QVERIFY(m_windows->press(vk::S, false, true, true));
        QVERIFY(!m_windows->press(vk::S, false, false, true));
        QCOMPARE(methodsOf(screenshots), QStringList({QStringLiteral("Alt+PrintScreen"), QStringLiteral("PrintScreen"),
                                                      QStringLiteral("Win+Shift+S")}));

        enforcer.disableLockdown();
        // Every hook that was installed has been removed.
        QCOMPARE(m_windows->removed, m_windows->installed);
        // Even if the system still called the procedure, nothing is swallowed any more.
        exits.clear();
        screenshots.clear();
        // The procedure is called again after disabling: it must neither swallow nor emit.
        QVERIFY(!m_windows->press(vk::Escape));
        QVERIFY(!m_windows->press(vk::Tab, true));
        QVERIFY(!m_windows->press(vk::Snapshot));
        QVERIFY(exits.isEmpty());
        QVERIFY(screenshots.isEmpty());
    }

    void native_destroyedDuringLockdownUnhooks()
    {
        useWindowsLayer();
        QMainWindow window;
        auto* enforcer = new FullscreenEnforcer(&window);
        enforcer->enableLockdown();
        // Deleting the enforcer while lockdown is on must remove its hook, because no
        // disableLockdown call is made.
        delete enforcer;
        QCOMPARE(m_windows->removed, m_windows->installed);
        QVERIFY(!m_windows->press(vk::Escape)); // no dangling owner behind the hook
    }

    void native_captureGuard_data()
    {
        QTest::addColumn<uint>("excludeError");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("detail");
        // Rows give the error returned when the 0x11 affinity is refused (0 means accepted), the
        // expected result, and the expected detail.
        QTest::addRow("exclusion accepted") << 0u << true << "";
        // A refused exclusion still succeeds through the 0x01 fallback. The detail names the
        // fallback and the error code.
        QTest::addRow("exclusion refused")
            << 8u << true << "repli sur WDA_MONITOR (WDA_EXCLUDEFROMCAPTURE a echoue, GetLastError=8)";
    }
    void native_captureGuard()
    {
        QFETCH(uint, excludeError);
        QFETCH(bool, ok);
        QFETCH(QString, detail);
        useWindowsLayer();
        // Only the exclusion affinity is refused. The fallback is always accepted in these rows.
        if (excludeError)
            m_windows->refusedAffinities.insert(0x11, excludeError);
        QMainWindow window;
        window.winId();

        QVERIFY(captureGuardSupported());
        QCOMPARE(applyCaptureGuard(&window), ok);
        QCOMPARE(captureGuardDetail(), detail);
        // The affinity left in place is 0x01 after a fallback, otherwise 0x11.
        QCOMPARE(m_windows->affinity, excludeError ? 0x01u : 0x11u);

        // Removal sets affinity 0 and empties the detail left by the apply.
        QVERIFY(removeCaptureGuard(&window));
        QCOMPARE(m_windows->affinity, 0u);
        QVERIFY(captureGuardDetail().isEmpty());
    }

    void native_captureGuardWithoutNativeWindow()
    {
        useWindowsLayer();
        QMainWindow window;
        // A window without a native handle fails before any platform call, and a null window fails
        // with the same detail.
        QVERIFY(!applyCaptureGuard(&window));
        QCOMPARE(captureGuardDetail(), QStringLiteral("fenetre native indisponible"));
        QVERIFY(!applyCaptureGuard(nullptr));
        QCOMPARE(captureGuardDetail(), QStringLiteral("fenetre native indisponible"));
        QVERIFY(m_windows->calls.isEmpty());
    }

    void native_suspensionLiftsAndRestoresTheGuard()
    {
        useWindowsLayer();
        QMainWindow window;
        window.winId();
        QVERIFY(applyCaptureGuard(&window));
        m_windows->calls.clear();
        {
            // While the suspension lives, affinity is 0. Its destruction puts 0x11 back, and the
            // call log shows both steps with the value in hex.
            CaptureGuardSuspension suspension(&window);
            QCOMPARE(m_windows->affinity, 0u);
        }
        QCOMPARE(m_windows->affinity, 0x11u);
        QCOMPARE(m_windows->calls,
                 QStringList({QStringLiteral("setDisplayAffinity 0"), QStringLiteral("setDisplayAffinity 11")}));

        // No guard in place: nothing to lift, nothing to put back.
        QVERIFY(removeCaptureGuard(&window));
        m_windows->calls.clear();
        {
            // After removeCaptureGuard, the suspension finds no guard and makes no platform call
            // on either end.
            CaptureGuardSuspension suspension(&window);
        }
        QVERIFY(m_windows->calls.isEmpty());
    }

    // No platform layer is current here, so the Qt route is used.
    void linux_fullScreenThroughQt()
    {
        QMainWindow window;
        window.setGeometry(100, 80, 800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Flags are captured after show, so the restore can be compared against the exact windowed
        // set.
        const Qt::WindowFlags windowed = window.windowFlags();
        FullscreenEnforcer enforcer(&window);

        enforcer.enterFullscreen();
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Geometry follows the window system asynchronously, hence the retrying compare.
        QTRY_COMPARE(window.geometry(), window.screen()->geometry());
        QVERIFY(window.isFullScreen());

        // The second entry must not overwrite the saved geometry and flags with full-screen ones,
        // otherwise the checks below would see the screen rectangle.
        enforcer.enterFullscreen(); // keeps the windowed values saved the first time
        enforcer.restoreWindowed();
        QCOMPARE(window.windowFlags(), windowed);
        QVERIFY(!window.isFullScreen());
        QTRY_COMPARE(window.geometry(), QRect(100, 80, 800, 600));
    }

    // A grab that fails for a moment (the window manager holding the keyboard,
    // a window being re-created) is retried without a word; one that keeps
    // failing is recorded once, with the number of tries.
    void linux_grabFailuresRecordedOnceTheyLast_data()
    {
        using R = veltra::platform::KeyboardGrabResult;
        // Each row lists the scripted grab answers (the last one repeats), the event expected once
        // things settle, and how many keyboardGrabFailed records should appear.
        QTest::addColumn<QList<R>>("answers");
        QTest::addColumn<QString>("settled");
        QTest::addColumn<int>("failedRecords");
        QTest::addRow("window manager for a moment")
            << QList<R>{R::AlreadyGrabbed, R::AlreadyGrabbed, R::Grabbed} << QStringLiteral("keyboardGrabbed") << 0;
        QTest::addRow("window being re-created")
            << QList<R>{R::NotViewable, R::Failed, R::Grabbed} << QStringLiteral("keyboardGrabbed") << 0;
        QTest::addRow("lasting failure") << QList<R>{R::Failed} << QStringLiteral("keyboardGrabFailed") << 1;
        QTest::addRow("lasting other grab") << QList<R>{R::AlreadyGrabbed} << QStringLiteral("keyboardGrabFailed") << 1;
    }
    void linux_grabFailuresRecordedOnceTheyLast()
    {
        QFETCH(QList<veltra::platform::KeyboardGrabResult>, answers);
        QFETCH(QString, settled);
        QFETCH(int, failedRecords);
        ScriptedGrabPlatform layer(answers);
        veltra::platform::setCurrentForTesting(&layer);
        // Baselines, because earlier rows write to the same log.
        const int failedBefore = int(recordsNamed(QStringLiteral("keyboardGrabFailed")).size());
        const int settledBefore = int(recordsNamed(settled).size());
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FullscreenEnforcer enforcer(&window);
        enforcer.enableLockdown();
        // The first settled record ends the wait: keyboardGrabbed after the transient failures, or
        // keyboardGrabFailed for a lasting one.
        QTRY_COMPARE_WITH_TIMEOUT(int(recordsNamed(settled).size()), settledBefore + 1, 10000);
        // Well past the point where a lasting failure is recorded: still one record at most.
        const int tries = int(layer.windows.size());
        QTRY_VERIFY_WITH_TIMEOUT(layer.windows.size() >= tries + FullscreenEnforcer::kGrabFailuresBeforeRecord, 10000);
        const auto failed = recordsNamed(QStringLiteral("keyboardGrabFailed"));
        QCOMPARE(int(failed.size()) - failedBefore, failedRecords);
        if (failedRecords > 0)
            QCOMPARE(failed.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("tries")).toInt(),
                     FullscreenEnforcer::kGrabFailuresBeforeRecord);
        // Always the window as it is now.
        QVERIFY(!layer.windows.contains(0));
        // The handle is read from the window at each try, so the latest grab targets the current
        // native window and no grab was made with a null handle.
        QCOMPARE(layer.windows.last(), static_cast<veltra::platform::WindowHandle>(window.windowHandle()->winId()));
        enforcer.disableLockdown();
    }

    void linux_keyFilterReportsShortcuts()
    {
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FullscreenEnforcer enforcer(&window);
        QSignalSpy exits(&enforcer, &FullscreenEnforcer::exitAttempted);
        QSignalSpy screenshots(&enforcer, &FullscreenEnforcer::screenshotAttempt);

        // Under the offscreen platform no grab is possible. The enforcer logs that once at WARN
        // and relies on its key filter.
        enforcer.enableLockdown();
        // Offscreen there is no X11 display to grab: said once in the log.
        const auto unavailable = recordsNamed(QStringLiteral("keyboardGrabUnavailable"));
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(unavailable.first().value(QStringLiteral("lvl")).toString(), QStringLiteral("WARN"));

        QTest::keyClick(&window, Qt::Key_Tab, Qt::AltModifier);
        QTest::keyClick(&window, Qt::Key_Tab);
        QTest::keyClick(&window, Qt::Key_Escape);
        // Alt+Tab and Escape are each reported twice per click, while plain Tab is not reported at
        // all.
        QCOMPARE(methodsOf(exits), QStringList({QStringLiteral("Alt+Tab"), QStringLiteral("Alt+Tab"),
                                                QStringLiteral("Escape"), QStringLiteral("Escape")}));
        QTest::keyClick(&window, Qt::Key_Print);
        // The Print click is likewise reported twice as PrintScreen.
        QCOMPARE(methodsOf(screenshots), QStringList({QStringLiteral("PrintScreen"), QStringLiteral("PrintScreen")}));

        enforcer.disableLockdown();
        exits.clear();
        // After disabling, the filter reports nothing.
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Tab, Qt::AltModifier);
        QVERIFY(exits.isEmpty());
    }

    void linux_captureGuardIsHonestlyUnsupported()
    {
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The unsupported case must fail explicitly with a reason, and that reason must not be the
        // Windows fallback message that starts with "repli".
        QVERIFY(!captureGuardSupported());
        QVERIFY(!applyCaptureGuard(&window));
        QVERIFY(!captureGuardDetail().isEmpty());
        QVERIFY(!captureGuardDetail().startsWith(QLatin1String("repli")));
        QVERIFY(!removeCaptureGuard(&window));
        // Constructing and destroying a suspension with no guard must be harmless.
        CaptureGuardSuspension suspension(&window); // nothing to lift; must not throw or crash
    }
};

QTEST_MAIN(TestFullscreenEnforcer)
#include "tst_fullscreenenforcer.moc"
