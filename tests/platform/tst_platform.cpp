#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <unistd.h>

using namespace veltra::platform;

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void snapshotListsThisProcess()
    {
        const auto list = current().processSnapshot();
        QVERIFY(list.size() > 1);
        const auto self = std::find_if(list.begin(), list.end(),
                                       [](const ProcessEntry& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
        QVERIFY(self != list.end());
        // Named by the full executable file name, not the kernel's 15-byte comm.
        QCOMPARE(QString::fromStdString(self->name), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }

    void processName_data()
    {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expected");
        QTest::addRow("exe wins") << "obs" << "/usr/bin/obs-studio-long-name" << "obs-studio-long-name";
        QTest::addRow("deleted binary") << "anydesk" << "/opt/anydesk/anydesk (deleted)" << "anydesk";
        QTest::addRow("kernel thread") << "kworker/0:1\n" << "" << "kworker/0:1";
    }
    void processName()
    {
        QFETCH(QString, comm);
        QFETCH(QString, exe);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(processNameFrom(comm.toStdString(), exe.toStdString())), expected);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
