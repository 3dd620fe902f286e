/*
 * Qt Test checks of the platform layer as seen from the running Linux process. They cover the
 * process snapshot and module list from current(), and the naming rule processNameFrom applies to
 * a comm and exe pair. A LinuxPlatform built directly must report an uptime that agrees with
 * /proc/uptime. With no GUI application, each feature that needs X11 must report itself absent. Qt
 * Test calls initTestCase once, before every other slot, so the user-data isolation covers all the
 * checks.
 */
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <unistd.h>

using namespace veltra::platform;

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }

    void snapshotListsThisProcess()
    {
        const auto list = current().processSnapshot();
        // More than one entry is required, because a list holding only this process would not show
        // that other processes are enumerated.
        QVERIFY(list.size() > 1);
        const auto self = std::find_if(list.begin(), list.end(), [](const ProcessEntry& e) {
            // getpid() returns a signed pid_t, so it is cast to match the unsigned pid field it is
            // compared with.
            return e.pid == static_cast<std::uint32_t>(::getpid());
        });
        QVERIFY(self != list.end());
        // Named by the full executable file name, not the kernel's 15-byte comm.
        QCOMPARE(QString::fromStdString(self->name), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }

    void modulesOfThisProcess()
    {
        const auto modules = current().loadedModules();
        // Qt6 Core is linked into this test, so its shared object must appear; a substring match
        // allows for a version suffix after .so, as in libQt6Core.so.6.
        QVERIFY(std::any_of(modules.begin(), modules.end(),
                            [](const std::string& m) { return m.find("libQt6Core.so") != std::string::npos; }));
        // Every module must be named by an absolute path, not by a bare file name.
        QVERIFY(std::all_of(modules.begin(), modules.end(), [](const std::string& m) { return m.front() == '/'; }));
    }

    void processName_data()
    {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expected");
        // When the exe link resolves, its base name wins over comm, which the kernel cuts short.
        QTest::addRow("exe wins") << "obs"
                                  << "/usr/bin/obs-studio-long-name"
                                  << "obs-studio-long-name";
        // A replaced or removed binary makes the exe link end in " (deleted)"; the expected name
        // is the base name with that suffix dropped.
        QTest::addRow("deleted binary") << "anydesk"
                                        << "/opt/anydesk/anydesk (deleted)"
                                        << "anydesk";
        // A kernel thread has no exe link, so the name falls back to comm with its trailing
        // newline removed.
        QTest::addRow("kernel thread") << "kworker/0:1\n"
                                       << ""
                                       << "kworker/0:1";
    }
    void processName()
    {
        QFETCH(QString, comm);
        QFETCH(QString, exe);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(processNameFrom(comm.toStdString(), exe.toStdString())), expected);
    }

    // The deadline clock is the system's uptime in milliseconds, which
    // /proc/uptime gives in seconds.
    void linuxUptimeIsTheSystemUptime()
    {
        LinuxPlatform native;
        QFile file(QStringLiteral("/proc/uptime"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first space-separated field of /proc/uptime is the seconds since boot, with a
        // fractional part.
        const double seconds = file.readAll().split(' ').value(0).toDouble();
        const std::int64_t first = native.uptimeMs();
        // Two seconds of slack covers the gap between the file read and the call. For example,
        // 1234.56 s against 1234561 ms differ by only 0.001.
        QVERIFY(qAbs(double(first) / 1000.0 - seconds) < 2.0);
        // The clock must never go backwards between two calls.
        QVERIFY(native.uptimeMs() >= first);
    }

    // Without an X11 connection (here: no GUI application at all) the Linux layer
    // claims nothing it cannot do.
    void linuxClaimsOnlyWhatItCanDo()
    {
        LinuxPlatform native;
        const Capabilities caps = native.capabilities();
        QVERIFY(!caps.windowControl);
        QVERIFY(!caps.keyboardHook);
        QVERIFY(!caps.keyboardGrab);
        QVERIFY(!caps.displayAffinity);
        // A handle of 0 means no hook was installed, so the callback is never called.
        QCOMPARE(native.installKeyboardHook([](const KeyboardHookEvent&) { return true; }), HookHandle(0));
        QVERIFY(native.grabKeyboard(1) == KeyboardGrabResult::Unavailable);
        // This releases a grab that never happened; the check only needs the call to return.
        native.releaseKeyboard();
        // 42 and 7 are sentinels: the error must be overwritten with 0, while the affinity must be
        // left as it was when the call fails.
        std::uint32_t error = 42;
        QVERIFY(!native.setDisplayAffinity(1, kAffinityExcludeFromCapture, error));
        QCOMPARE(error, 0u);
        std::uint32_t affinity = 7;
        QVERIFY(!native.displayAffinity(1, affinity));
        QCOMPARE(affinity, 7u);
        ScreenRect rect;
        // With no window system there is no monitor for any window, and every window style reads
        // as 0.
        QVERIFY(!native.nearestMonitorRect(1, rect));
        QCOMPARE(native.windowStyle(1), std::uint64_t(0));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
