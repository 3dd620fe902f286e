#include "app/Integrity.h"
#include "app/Startup.h"
#include "core/ConfigManager.h"
#include "support/TestEnv.h"
#include "ui/AppWindow.h"
#include "ui/kit/UiStyleManager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

using namespace veltra::app;

namespace {

int recordCount(const QString& event)
{
    int n = 0;
    for (const QJsonObject& r : testenv::readLogRecords()) {
        if (r.value(QStringLiteral("evt")).toString() == event &&
            r.value(QStringLiteral("comp")).toString() == QLatin1String("security"))
            ++n;
    }
    return n;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
    }

    void schemePick_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QString>("theme");
        QTest::addRow("dark") << int(ColorScheme::Dark) << "dark";
        QTest::addRow("light") << int(ColorScheme::Light) << "light";
        QTest::addRow("not reported") << int(ColorScheme::Unknown) << "light";
    }
    void schemePick()
    {
        QFETCH(int, scheme);
        QFETCH(QString, theme);
        QCOMPARE(themeForScheme(static_cast<ColorScheme>(scheme)), theme);
    }

    void followerReappliesOnThemeChange()
    {
        ThemeFollower follower(qApp);
        QSignalSpy applied(&UiStyleManager::instance(), &UiStyleManager::themeApplied);
        follower.apply();
        QCOMPARE(applied.size(), 1);
        // A system theme change enters Qt through the platform's window-system
        // interface, as a platform plug-in reports it. Before 6.5 Qt hands it
        // to each window as ThemeChange; from 6.5 on as colorSchemeChanged.
        // Either way the rule runs again, once for one change.
        QWidget first;
        QWidget second;
        first.show();
        second.show();
        QWindowSystemInterface::handleThemeChange(nullptr);
        QWindowSystemInterface::flushWindowSystemEvents();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QTRY_COMPARE(applied.size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(applied.size(), 2);
#endif
        QCOMPARE(applied.last().first().toString(), themeForScheme(systemColorScheme()));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("adminView");
        QTest::addRow("none") << QStringList{"veltra-exam-client"} << false;
        QTest::addRow("admin view") << QStringList{"veltra-exam-client", "--admin"} << true;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, adminView);
        QCommandLineParser parser;
        addCommandLineOptions(parser);
        QVERIFY(parser.parse(arguments));
        QCOMPARE(parser.isSet(kAdminOption), adminView);
        QVERIFY(parser.helpText().contains(QStringLiteral("--admin")));
        QVERIFY(parser.helpText().contains(QStringLiteral("vue de supervision")));
        QVERIFY(!parser.parse({QStringLiteral("veltra-exam-client"), QStringLiteral("--inconnue")}));
    }

    void launchGuard_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("refused");
        QTest::addRow("off in this build") << false << "cmd.exe" << false;
        QTest::addRow("from explorer") << true << "explorer.exe" << false;
        QTest::addRow("from cmd") << true << "CMD.EXE" << true;
        QTest::addRow("from powershell") << true << "powershell.exe" << true;
        QTest::addRow("from bash") << true << "bash" << true;
        QTest::addRow("parent unknown") << true << "" << false;
    }
    void launchGuard()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, parent);
        QFETCH(bool, refused);
        LaunchContext context;
        context.guardEnabled = enabled;
        context.parentProcessName = parent.toStdString();
        QCOMPARE(launchGuardRefuses(context), refused);
    }

    void guardIsOffInTestBuilds()
    {
        QCOMPARE(currentLaunchContext().guardEnabled, false);
    }

    void shippedLibraries()
    {
        const QStringList findings = veltra::integrity::unexpectedShippedLibraries(
            {QStringLiteral("Qt6Core.dll"), QStringLiteral("VERSION.dll"), QStringLiteral("opencv_core4.dll"),
             QStringLiteral("winmm.dll")});
        QCOMPARE(findings.size(), 2);
        QVERIFY(findings.first().contains(QStringLiteral("VERSION.dll")));
    }

    void modules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("reported");
        QTest::addRow("system library") << "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6" << false;
        QTest::addRow("the folder itself") << "/lib" << false;
        QTest::addRow("lib64") << "/lib64/ld-linux-x86-64.so.2" << false;
        QTest::addRow("application folder") << "/opt/app/libhelper.so" << false;
        QTest::addRow("Windows folder, any case") << "C:/Windows/System32/KERNEL32.DLL" << false;
        QTest::addRow("temporary folder") << "/tmp/inject.so" << true;
        // Trusted folders are whole path components, not name prefixes.
        QTest::addRow("folder named like lib") << "/library/inject.so" << true;
        QTest::addRow("folder named like usr/lib") << "/usr/libexec-evil/x.so" << true;
        QTest::addRow("folder named like the application") << "/opt/application/x.so" << true;
        QTest::addRow("Windows-like folder") << "C:/WindowsApps/evil.dll" << true;
        QTest::addRow("climbing out of a trusted folder") << "/usr/lib/../../tmp/x.so" << true;
    }
    void modules()
    {
        QFETCH(QString, path);
        QFETCH(bool, reported);
        const QStringList findings =
            veltra::integrity::suspiciousModules({path, path}, QStringLiteral("/opt/app"), QString());
        QCOMPARE(findings.size(), reported ? 1 : 0);
        if (reported)
            QVERIFY(findings.first().contains(QStringLiteral("emplacement inattendu")));
    }

    void preloadIsReported()
    {
        const QStringList findings =
            veltra::integrity::suspiciousModules({}, QStringLiteral("/opt/app"), QStringLiteral(" /tmp/inject.so "));
        QCOMPARE(findings, QStringList{QStringLiteral("prechargement de bibliotheque demande: /tmp/inject.so")});
    }

    // The live check reads this process's real module list; what it reports
    // depends on how the machine runs tests (a preload, Qt in a custom
    // folder), so it is compared with the rule applied to the same list.
    void liveCheckUsesTheRealModuleList()
    {
        const QStringList loaded = veltra::integrity::loadedModulePaths();
        QVERIFY(std::any_of(loaded.begin(), loaded.end(),
                            [](const QString& p) { return p.contains(QStringLiteral("libQt6Core")); }));
        const QString appDir = QCoreApplication::applicationDirPath();
        QCOMPARE(veltra::integrity::runLibraryChecks(appDir),
                 veltra::integrity::unexpectedShippedLibraries(QDir(appDir).entryList(QDir::Files)) +
                     veltra::integrity::suspiciousModules(loaded, appDir, qEnvironmentVariable("LD_PRELOAD")));
    }

    // A launch from a terminal in a guarded build: one Security record, the
    // message, exit code 1 and never a main window.
    void refusedLaunch()
    {
        LaunchContext context;
        context.guardEnabled = true;
        context.parentProcessName = "bash";
        QString shown;
        QTimer::singleShot(0, [&shown]() {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = static_cast<QMessageBox*>(QApplication::activeModalWidget());
            shown = box->text();
            box->accept();
        });
        const int before = recordCount(QStringLiteral("terminal_launch_blocked"));
        QCOMPARE(launch(context), 1);
        QCOMPARE(shown, QStringLiteral("Cette application doit être lancée depuis son icône, et non depuis un "
                                       "terminal."));
        QCOMPARE(recordCount(QStringLiteral("terminal_launch_blocked")), before + 1);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<AppWindow*>(w));
    }

    void executableDigest()
    {
        const QString digest = veltra::integrity::fileSha256(QCoreApplication::applicationFilePath());
        QCOMPARE(digest.size(), 64);
        QCOMPARE(veltra::integrity::fileSha256(QStringLiteral("/nonexistent/file")), QString());
    }

    void windowShell()
    {
        AppWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Veltra - Examens"));
        QCOMPARE(window.minimumSize(), QSize(920, 620));
        QVERIFY(window.configManager()->autoReloadActive());
        QCOMPARE(window.configManager()->intervalMs(), 30000);
        QCOMPARE(window.reloadAction()->shortcut(), QKeySequence(Qt::Key_F5));
        QVERIFY(window.actions().contains(window.reloadAction()));
        const QList<QAction*> menus = window.menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->text(), QStringLiteral("Aide"));
        QVERIFY(menus.first()->menu()->actions().contains(window.reloadAction()));
        QSignalSpy reloaded(window.configManager(), &ConfigManager::configReloaded);
        window.reloadAction()->trigger();
        QCOMPARE(reloaded.size(), 1);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
