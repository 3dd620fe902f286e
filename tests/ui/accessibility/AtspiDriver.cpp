// The real main window for the accessibility-bus test (atspi_journey.py): the
// product's own start-up, the fixture webcam and presence frames instead of a
// camera, the reference server on 127.0.0.1 in test mode. It prints the
// server's address on its first line and runs until its standard input
// closes, then stops the server with it.
//
// Options: --admin shows the supervisor's view after a supervisor signs in;
// --server URL uses a server another driver started instead of starting one;
// --hold keeps the server once the client has ended ("ended CODE" on standard
// output) until standard input closes, so that a second client can use it.
// Lines on standard input: "advance SECONDS" moves the exam's monotonic clock
// forward (the countdown reaches its thresholds without waiting), "quit" ends
// the client as a crash would, leaving its attempt open on the server.
// When the client has ended, its keyboard-grab records follow, one "log JSON"
// line each.
#include "FaceFixture.h"
#include "app/Startup.h"
#include "core/AppInfo.h"
#include "exam/ExamClock.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "presence/HumanValidationPage.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AppWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

// The machine's clocks, the monotonic one moved forward on request; the wall
// clock stays true, since the server judges its time stamps.
class AdvancingClock : public ExamClock {
public:
    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return ExamClock::system().monotonicMs() + m_offset; }
    void advance(qint64 ms) { m_offset += ms; }

private:
    qint64 m_offset = 0;
};

bool hasArgument(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

QString argumentValue(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return QString();
}

} // namespace

int main(int argc, char** argv)
{
    // The client keeps the product's names (the bus shows the application by
    // its name), so its settings, logs and data go to a directory of this run
    // rather than to the test-mode directory other tests of that name use.
    QTemporaryDir dir;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, dir.filePath(QString::fromLatin1(variable)).toLocal8Bit());

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(veltra::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(veltra::kAppVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(veltra::kOrganisationName));

    const bool admin = hasArgument(argc, argv, "--admin");
    const bool hold = hasArgument(argc, argv, "--hold");
    const QString sharedServer = argumentValue(argc, argv, "--server");

    TestServer server;
    if (!dir.isValid() || (sharedServer.isEmpty() && !server.start())) {
        std::fprintf(stderr, "atspi-driver: the reference server did not start\n%s\n",
                     server.serverOutput().constData());
        return 2;
    }
    const QString base = sharedServer.isEmpty() ? server.baseUrl().toString() : sharedServer;
    const QString apiUrl = sharedServer.isEmpty() ? server.apiUrl() : base + QStringLiteral("index.php");
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    // Eyes open, a blink, eyes open: one counted blink for the presence check.
    const QString pattern =
        facefixture::writeSequence(dir.filePath(QStringLiteral("blink")),
                                   facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, 'o')));
    if (!testenv::writeServerConfig(config, apiUrl) || pattern.isEmpty()) {
        std::fprintf(stderr, "atspi-driver: cannot write the configuration or the fixture frames\n");
        return 2;
    }
    std::printf("server %s\n", base.toUtf8().constData());
    std::fflush(stdout);

    AdvancingClock clock;
    bool clientRunning = true;
    // The test closes our standard input when it is done (or dies).
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&]() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "advance" && words.size() == 2)
                clock.advance(words.at(1).toLongLong() * 1000);
            else if (words.value(0) == "quit" && clientRunning)
                QCoreApplication::exit(0);
        }
    });

    AppWindowOptions options;
    options.configPath = config;
    options.showAdminView = admin;
    options.examViewSeams.makeController = [base, &clock](QObject* parent) {
        ExamSeams seams;
        seams.clock = &clock;
        seams.makePhotoSource = [](QObject* owner) {
            return new examtest::FixturePhotoSource(examtest::FixturePhotoSource::Mode::Working, owner);
        };
        seams.proctoringBaseUrl = base;
        return new ExamController(seams, parent);
    };
    options.examViewSeams.makePresencePage = [pattern](QWidget* parent) {
        return new HumanValidationPage(PresenceCamera::imageSequence(pattern), parent);
    };
    const int code = veltra::app::launch(veltra::app::LaunchContext(), options);
    clientRunning = false;
    // What the lockdown said of its keyboard grab, for the test to judge.
    for (const QJsonObject& record : testenv::readLogRecords()) {
        if (record.value(QStringLiteral("evt")).toString().startsWith(QLatin1String("keyboardGrab")))
            std::printf("log %s\n", QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
    }
    if (hold && input.isEnabled()) {
        std::printf("ended %d\n", code);
        std::fflush(stdout);
        // Until the test closes our standard input.
        QCoreApplication::exec();
    }
    std::fflush(stdout);
    server.stop();
    return code;
}
