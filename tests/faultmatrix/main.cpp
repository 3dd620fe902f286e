// fault_matrix [--attempts N] [--seed S] [--exam ID] [--verbose] [--keep]
//     runs the fault matrix (see MatrixDriver.cpp) and exits with 0 when every
//     attempt's answers are stored exactly once and the client's queue is empty.
// fault_matrix --client ...
//     one client run, started by the driver (see MatrixClient.cpp).
#include "FaultMatrix.h"

#include <QGuiApplication>

#include <cstdio>

namespace {

bool parseClientArgs(const QStringList& args, faultmatrix::ClientArgs* out)
{
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const QString& key = args.at(i);
        const QString& value = args.at(i + 1);
        if (key == QLatin1String("--api")) {
            out->apiUrl = value;
        } else if (key == QLatin1String("--proctoring")) {
            out->proctoringUrl = value;
        } else if (key == QLatin1String("--config")) {
            out->configPath = value;
        } else if (key == QLatin1String("--exam")) {
            out->examId = value;
        } else if (key == QLatin1String("--questions")) {
            out->questionCount = value.toInt();
        } else if (key == QLatin1String("--drain")) {
            out->drainTries = value.toInt();
        } else if (key == QLatin1String("--hold")) {
            out->holdAfterAnswers = value == QLatin1String("answers");
        } else if (key == QLatin1String("--answers")) {
            const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString& part : parts) {
                bool ok = false;
                out->answers.append(part.toInt(&ok));
                if (!ok)
                    return false;
            }
        } else {
            return false;
        }
    }
    return args.size() % 2 == 0 && !out->apiUrl.isEmpty() && !out->configPath.isEmpty() &&
           (out->answers.isEmpty() || out->answers.size() == out->questionCount);
}

} // namespace

int main(int argc, char** argv)
{
    // No window is ever shown; the controller still reads screens and watches
    // the application's focus, which needs a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The client's data directory (queue, log) follows from these names.
    QCoreApplication::setOrganizationName(QStringLiteral("VeltraFaultMatrix"));
    QCoreApplication::setApplicationName(QStringLiteral("client"));

    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--client")) {
        faultmatrix::ClientArgs clientArgs;
        if (!parseClientArgs(args.mid(1), &clientArgs)) {
            std::fprintf(stderr, "fault_matrix --client: bad arguments\n");
            return faultmatrix::kExitHarness;
        }
        return faultmatrix::runClient(clientArgs);
    }
    return faultmatrix::runDriver(args);
}
