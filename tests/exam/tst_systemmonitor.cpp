/*
 * Tests SystemMonitor's static process policy: how names are normalised, how one running process
 * string matches one listed item, and how setPolicy filters, trims and caps incoming JSON items.
 * The policy is process-wide state, so init resets it before every test, and each test that needs
 * a list installs its own with setPolicy. findMatches is checked for one result per listed item in
 * policy order. It is also checked for never flagging assistive technology even when that is
 * listed, and for reading the list while another thread replaces it.
 */
#include "exam/SystemMonitor.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QJsonObject>
#include <QThread>
#include <QtTest>

class TestSystemMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }
    // Without the reset a list from an earlier test would leak in, and setPolicyValidatesItems
    // could not start unloaded.
    void init() { SystemMonitor::resetPolicyForTesting(); }

    void normaliseName_data();
    void normaliseName();
    void matches_data();
    void matches();
    void setPolicyValidatesItems();
    void policyVersionIsCut();
    void findMatchesOnePerItem();
    void assistiveTechnologyNeverFlagged_data();
    void assistiveTechnologyNeverFlagged();
    void oversizedListIsCapped();
    void concurrentReplaceAndRead();
};

// The rows show that normalising trims surrounding whitespace and removes one trailing .exe in any
// letter case; .exe anywhere else stays, and blank input gives an empty name.
void TestSystemMonitor::normaliseName_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("normalised");
    QTest::addRow("plain") << "obs"
                           << "obs";
    QTest::addRow("exe lower") << "obs64.exe"
                               << "obs64";
    QTest::addRow("exe upper, spaces") << "  Discord.EXE  "
                                       << "Discord";
    QTest::addRow("exe mixed") << "Zoom.ExE"
                               << "Zoom";
    QTest::addRow("exe only once") << "a.exe.exe"
                                   << "a.exe";
    QTest::addRow("exe inside") << "my.exepath"
                                << "my.exepath";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("only spaces") << "   "
                                 << "";
}

void TestSystemMonitor::normaliseName()
{
    QFETCH(QString, raw);
    QFETCH(QString, normalised);
    QCOMPARE(SystemMonitor::normaliseName(raw), normalised);
}

// The rows fix the matching rule: both sides are normalised and compared without case, and a
// whitespace-separated part of the process string, cut to its last path component, must equal the
// item exactly, so prefixes, substrings and directory names never match.
void TestSystemMonitor::matches_data()
{
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("expected");
    QTest::addRow("same name, other case and suffix") << "discord.exe"
                                                      << "Discord" << true;
    QTest::addRow("item with suffix") << "Discord"
                                      << "discord.exe" << true;
    QTest::addRow("white-space part") << "obs 64bit.exe"
                                      << "obs" << true;
    QTest::addRow("tab separated part") << "obs\t64bit"
                                        << "obs" << true;
    QTest::addRow("prefix is not a match") << "obs64.exe"
                                           << "obs" << false;
    QTest::addRow("path, base compared") << "/usr/bin/obs"
                                         << "obs" << true;
    QTest::addRow("directory name ignored") << "/opt/obs/studio"
                                            << "obs" << false;
    // "  .exe" normalises to an empty item, and an empty item matches nothing.
    QTest::addRow("empty target never matches") << "anything"
                                                << "  .exe" << false;
    QTest::addRow("empty process") << ""
                                   << "obs" << false;
    QTest::addRow("substring is not a match") << "teamviewer_service"
                                              << "teamviewer" << false;
}

void TestSystemMonitor::matches()
{
    QFETCH(QString, process);
    QFETCH(QString, item);
    QFETCH(bool, expected);
    QCOMPARE(SystemMonitor::matches(process, ForbiddenProcess{item, item, QString()}), expected);
}

// Of seven entries three survive: a name must be a string that stays non-empty after normalising
// and has at most 100 characters. An empty label falls back to the normalised name, labels are
// trimmed and cut to 100, and a category that is not a string becomes empty.
void TestSystemMonitor::setPolicyValidatesItems()
{
    QVERIFY(!SystemMonitor::policyLoaded());
    // 101 characters is rejected while exactly 100 is kept, which fixes the boundary.
    const QString longName(101, QLatin1Char('n'));
    const QString hundred(100, QLatin1Char('m'));
    const QString longLabel(150, QLatin1Char('l'));
    const QJsonArray items{
        QJsonObject{{"name", "  Discord.EXE  "}, {"label", ""}, {"category", "chat"}},
        QJsonObject{{"name", longName}, {"label", "too long"}},
        QJsonObject{{"name", hundred}, {"label", longLabel}},
        QJsonObject{{"name", 42}, {"label", "not a name"}},
        QJsonObject{{"label", "no name"}},
        QJsonValue("not an object"),
        QJsonObject{{"name", "obs"}, {"label", "  OBS Studio  "}, {"category", 7}},
    };
    // The return value is the number of items kept, and they keep their input order.
    QCOMPARE(SystemMonitor::setPolicy(items, QStringLiteral("2024.1")), 3);
    QVERIFY(SystemMonitor::policyLoaded());
    QCOMPARE(SystemMonitor::policyCount(), 3);
    QCOMPARE(SystemMonitor::policyVersion(), QStringLiteral("2024.1"));

    const QList<ForbiddenProcess> kept = SystemMonitor::policyItems();
    QCOMPARE(kept.at(0).name, QStringLiteral("Discord"));
    QCOMPARE(kept.at(0).label, QStringLiteral("Discord"));
    QCOMPARE(kept.at(0).category, QStringLiteral("chat"));
    QCOMPARE(kept.at(1).name, hundred);
    QCOMPARE(kept.at(1).label, longLabel.left(100));
    QCOMPARE(kept.at(2).label, QStringLiteral("OBS Studio"));
    QCOMPARE(kept.at(2).category, QString());

    // A later list replaces the earlier one completely.
    QCOMPARE(SystemMonitor::setPolicy(QJsonArray(), QString()), 0);
    QVERIFY(SystemMonitor::policyLoaded());
    QCOMPARE(SystemMonitor::policyCount(), 0);
}

void TestSystemMonitor::policyVersionIsCut()
{
    // An 80-character version is cut to its first 64.
    SystemMonitor::setPolicy(QJsonArray(), QString(80, QLatin1Char('v')));
    QCOMPARE(SystemMonitor::policyVersion().size(), 64);
}

// A list of 20 000 programs costs a check what 500 cost, and says so once.
// Beyond the cap, items match by name exactly as before.
void TestSystemMonitor::oversizedListIsCapped()
{
    // initTestCase here never starts the logger, and the capture needs it to receive the capped
    // record.
    testenv::initQuietLogger();
    testenv::LogCapture log;
    QJsonArray items;
    for (int i = 0; i < 20000; ++i)
        items.append(QJsonObject{{"name", QStringLiteral("tool%1").arg(i)}});
    // Inserted at index 3, this makes 20 001 entries, yet the logged received count is 20 000,
    // because blank names are not counted.
    items.insert(3, QJsonObject{{"name", "  "}}); // unusable: neither kept nor counted
    // Only the first kMaxItems usable items are kept: tool499 below is found and tool500 is not.
    QCOMPARE(SystemMonitor::setPolicy(items, QStringLiteral("big")), ProcessPolicy::kMaxItems);
    QCOMPARE(SystemMonitor::policyCount(), ProcessPolicy::kMaxItems);
    QCOMPARE(log.count(QStringLiteral("processPolicyCapped")), 1);
    QCOMPARE(log.last(QStringLiteral("processPolicyCapped")).data.value(QStringLiteral("received")).toInt(), 20000);

    QStringList running;
    for (int i = 0; i < 300; ++i)
        running << QStringLiteral("proc%1.exe").arg(i);
    // Upper case and the .exe suffix do not prevent the match for TOOL499.exe, and the argument
    // after /usr/bin/tool7 is ignored.
    running << QStringLiteral("TOOL499.exe") << QStringLiteral("tool500.exe") << QStringLiteral("/usr/bin/tool7 --x");
    const QList<ProcessMatch> found = SystemMonitor::findMatches(running);
    // Results follow policy order, not running order: tool7 comes before tool499 in the list even
    // though it runs last.
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).process, QStringLiteral("/usr/bin/tool7 --x"));
    QCOMPARE(found.at(1).process, QStringLiteral("TOOL499.exe"));
}

// Each row pairs an assistive process with a listed name that would otherwise match it; in the
// first row the listed python3 is the command's first part.
void TestSystemMonitor::assistiveTechnologyNeverFlagged_data()
{
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("listed");
    QTest::addRow("Orca run by Python") << "/usr/bin/python3 /usr/bin/orca"
                                        << "python3";
    QTest::addRow("Orca") << "orca"
                          << "orca";
    QTest::addRow("AT-SPI bus launcher") << "/usr/libexec/at-spi-bus-launcher"
                                         << "at-spi-bus-launcher";
    QTest::addRow("AT-SPI registry") << "/usr/libexec/at-spi2-registryd --use-gnome-session"
                                     << "at-spi2-registryd";
    QTest::addRow("speech dispatcher") << "speech-dispatcher"
                                       << "speech-dispatcher";
    QTest::addRow("braille") << "brltty"
                             << "brltty";
    QTest::addRow("NVDA") << "nvda.exe"
                          << "NVDA.exe";
    QTest::addRow("NVDA helper") << "nvda_slave.exe"
                                 << "nvda_slave";
    QTest::addRow("Narrator") << "Narrator.exe"
                              << "narrator";
    QTest::addRow("JAWS") << "jfw.exe"
                          << "JFW";
    QTest::addRow("Magnifier") << "Magnify.exe"
                               << "magnify.exe";
}

void TestSystemMonitor::assistiveTechnologyNeverFlagged()
{
    QFETCH(QString, process);
    QFETCH(QString, listed);
    SystemMonitor::setPolicy(QJsonArray{QJsonObject{{"name", listed}}, QJsonObject{{"name", "obs"}}},
                             QStringLiteral("1"));
    QVERIFY(ProcessPolicy::isAssistiveTechnology(process));
    // matches returns false here even though the names agree.
    QVERIFY(!SystemMonitor::matches(process, ForbiddenProcess{listed, listed, QString()}));
    // The screen reader passes; a forbidden program running beside it is still found.
    const QList<ProcessMatch> found = SystemMonitor::findMatches({process, QStringLiteral("obs.exe")});
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().process, QStringLiteral("obs.exe"));
}

// Two running copies of the first item yield one match, the first one seen. obs64.exe is only a
// prefix match, and the third item is not running. The first item's empty label falls back to its
// normalised name.
void TestSystemMonitor::findMatchesOnePerItem()
{
    SystemMonitor::setPolicy(QJsonArray{QJsonObject{{"name", "Discord.EXE"}, {"label", ""}},
                                        QJsonObject{{"name", "obs"}, {"label", "OBS"}, {"category", "capture"}},
                                        QJsonObject{{"name", "zoom"}}},
                             QStringLiteral("1"));
    const QStringList running{QStringLiteral("explorer.exe"), QStringLiteral("discord.exe"),
                              QStringLiteral("obs 64bit.exe"), QStringLiteral("Discord.exe"),
                              QStringLiteral("obs64.exe")};
    const QList<ProcessMatch> found = SystemMonitor::findMatches(running);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).name, QStringLiteral("Discord"));
    QCOMPARE(found.at(0).label, QStringLiteral("Discord"));
    QCOMPARE(found.at(0).process, QStringLiteral("discord.exe"));
    QCOMPARE(found.at(1).label, QStringLiteral("OBS"));
    QCOMPARE(found.at(1).category, QStringLiteral("capture"));
    QCOMPARE(found.at(1).process, QStringLiteral("obs 64bit.exe"));
    // detectedProcessNames returns the matched process strings in the same order as findMatches.
    QCOMPARE(SystemMonitor::detectedProcessNames(running),
             QStringList({QStringLiteral("discord.exe"), QStringLiteral("obs 64bit.exe")}));
    QVERIFY(SystemMonitor::findMatches({}).isEmpty());
}

// Readers must never see a half-built or merged list, which means at most five items and p0
// matched at most once.
void TestSystemMonitor::concurrentReplaceAndRead()
{
    // The network reply handler replaces the list while checks read it.
    std::atomic<bool> stop{false};
    QThread* writer = QThread::create([&stop] {
        int round = 0;
        while (!stop.load()) {
            QJsonArray items;
            // Round r builds r % 5 + 1 items, so round 4 has five and round 5 starts again at one.
            for (int i = 0; i <= round % 5; ++i)
                items.append(QJsonObject{{"name", QStringLiteral("p%1").arg(i)}});
            // The version changes each round, so every call replaces the whole list.
            SystemMonitor::setPolicy(items, QString::number(round++));
        }
    });
    writer->start();
    for (int i = 0; i < 2000; ++i) {
        const QList<ProcessMatch> found = SystemMonitor::findMatches({QStringLiteral("p0.exe")});
        QVERIFY(found.size() <= 1);
        QVERIFY(SystemMonitor::policyCount() <= 5);
    }
    // The thread is stopped and waited for before delete, since destroying a running QThread
    // aborts the program.
    stop = true;
    writer->wait();
    delete writer;
}

QTEST_GUILESS_MAIN(TestSystemMonitor)
#include "tst_systemmonitor.moc"
