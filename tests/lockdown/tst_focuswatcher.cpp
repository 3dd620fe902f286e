/*
 * Checks FocusWatcher, which counts application deactivations only while its filter is installed.
 * Each test sends activation events straight to the application object. It then compares the
 * counts carried by the focusLost and focusLossCountChanged signals, as caught by QSignalSpy. One
 * test also reads back the focus_lost records that JsonLogger wrote.
 */
#include "core/JsonLogger.h"
#include "lockdown/FocusWatcher.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

void deliver(QEvent::Type type)
{
    // sendEvent delivers synchronously, so the watcher's filter has run before deliver returns and
    // no event loop is needed.
    QEvent event(type);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
}

QList<int> countsOf(const QSignalSpy& spy)
{
    // Takes the first argument of each emission, which is the running loss count.
    QList<int> out;
    for (const auto& args : spy)
        out << args.at(0).toInt();
    return out;
}

} // namespace

class TestFocusWatcher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        JsonLogger::init();
    }

    void countsDeactivationsOnce()
    {
        FocusWatcher watcher;
        QSignalSpy lost(&watcher, &FocusWatcher::focusLost);
        QSignalSpy gained(&watcher, &FocusWatcher::focusGained);
        QSignalSpy changed(&watcher, &FocusWatcher::focusLossCountChanged);

        QVERIFY(watcher.install());
        QVERIFY(watcher.install()); // still one filter: each event is counted once
        deliver(QEvent::ApplicationDeactivate);
        deliver(QEvent::ApplicationActivate);
        deliver(QEvent::ApplicationDeactivate);
        deliver(QEvent::ApplicationDeactivate);

        // The activation between deactivations does not reset the total, so three losses give 1,
        // 2, 3 and a single focusGained.
        QCOMPARE(countsOf(lost), QList<int>({1, 2, 3}));
        QCOMPARE(countsOf(changed), QList<int>({1, 2, 3}));
        QCOMPARE(gained.count(), 1);
        QCOMPARE(watcher.focusLossCount(), 3);

        QList<QJsonObject> records;
        // Keeps only focus_lost records; the last one must carry count 3 under data, from the
        // security component at DEBUG level.
        const auto all = testenv::readLogRecords();
        for (const auto& record : all) {
            if (record.value(QStringLiteral("evt")).toString() == QLatin1String("focus_lost"))
                records << record;
        }
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.last().value(QStringLiteral("comp")).toString(), QStringLiteral("security"));
        QCOMPARE(records.last().value(QStringLiteral("lvl")).toString(), QStringLiteral("DEBUG"));
        QCOMPARE(records.last().value(QStringLiteral("data")).toObject(), QJsonObject({{QStringLiteral("count"), 3}}));
    }

    void removedWatcherSeesNothingAndCountNeverResets()
    {
        FocusWatcher watcher;
        QSignalSpy lost(&watcher, &FocusWatcher::focusLost);
        watcher.remove(); // not installed: nothing happens
        watcher.install();
        deliver(QEvent::ApplicationDeactivate);
        watcher.remove();
        QVERIFY(!watcher.isInstalled());
        deliver(QEvent::ApplicationDeactivate); // between two attempts: not counted
        watcher.install();                      // the next attempt goes on from the last total
        deliver(QEvent::ApplicationDeactivate);
        // The loss sent while removed is skipped, so only two emissions occur and the second
        // continues at 2.
        QCOMPARE(countsOf(lost), QList<int>({1, 2}));
    }

    void letsEveryEventThrough()
    {
        FocusWatcher watcher;
        watcher.install();
        QObject receiver;
        QEvent event(QEvent::ApplicationDeactivate);
        QObject* filter = &watcher;
        // A false return means the filter does not consume the event, so other receivers still get
        // it.
        QVERIFY(!filter->eventFilter(&receiver, &event));
    }
};

// The GUI-less main creates the QCoreApplication instance that deliver sends events to.
QTEST_GUILESS_MAIN(TestFocusWatcher)
#include "tst_focuswatcher.moc"
