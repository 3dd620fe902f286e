#include "app/Integrity.h"
#include "app/Startup.h"
#include "core/ConfigManager.h"
#include "support/TestEnv.h"
#include "ui/AppWindow.h"
#include "ui/kit/UiStyleManager.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

using namespace veltra::app;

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
        // A system theme change reaches the application as ThemeChange (Qt < 6.5)
        // or as colorSchemeChanged (6.5+); either way the rule runs again.
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QEvent change(QEvent::ThemeChange);
        QCoreApplication::sendEvent(qApp, &change);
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

    void modules()
    {
        const QStringList findings = veltra::integrity::suspiciousModules(
            {QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"), QStringLiteral("/opt/app/libhelper.so"),
             QStringLiteral("/tmp/inject.so"), QStringLiteral("/tmp/inject.so")},
            QStringLiteral("/opt/app"), QStringLiteral("/tmp/inject.so"));
        QCOMPARE(findings.size(), 2); // the preload request and one module from /tmp
        QVERIFY(findings.at(0).contains(QStringLiteral("prechargement")));
        QVERIFY(findings.at(1).contains(QStringLiteral("/tmp/inject.so")));
        // This very process, started normally, has nothing to report.
        QCOMPARE(veltra::integrity::runLibraryChecks(QCoreApplication::applicationDirPath()), QStringList());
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
