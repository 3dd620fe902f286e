// The real main window for the accessibility-bus test (atspi_journey.py): the
// product's own start-up, the fixture webcam and presence frames instead of a
// camera, the reference server on 127.0.0.1 in test mode. It prints the
// server's address on its first line and runs until its standard input
// closes, then stops the server with it.
#include "FaceFixture.h"
#include "app/Startup.h"
#include "core/AppInfo.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "presence/HumanValidationPage.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AppWindow.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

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

    TestServer server;
    if (!dir.isValid() || !server.start()) {
        std::fprintf(stderr, "atspi-driver: the reference server did not start\n%s\n",
                     server.serverOutput().constData());
        return 2;
    }
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    // Eyes open, a blink, eyes open: one counted blink for the presence check.
    const QString pattern =
        facefixture::writeSequence(dir.filePath(QStringLiteral("blink")),
                                   facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, 'o')));
    if (!testenv::writeServerConfig(config, server.apiUrl()) || pattern.isEmpty()) {
        std::fprintf(stderr, "atspi-driver: cannot write the configuration or the fixture frames\n");
        return 2;
    }
    std::printf("server %s\n", server.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);

    // The test closes our standard input when it is done (or dies).
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input]() {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
        }
    });

    AppWindowOptions options;
    options.configPath = config;
    const QString base = server.baseUrl().toString();
    options.examViewSeams.makeController = [base](QObject* parent) {
        ExamSeams seams;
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
    server.stop();
    return code;
}
