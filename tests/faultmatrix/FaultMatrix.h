#pragma once

// The fault matrix: many exam attempts through the real ExamController and
// NetworkManager against the reference server, each under randomly drawn
// faults, then a count of what the server stored. One program, two roles:
// the driver (default) and the client it starts in a child process for each
// attempt ("--client"), which the driver may kill at any point.

#include <QList>
#include <QString>
#include <QStringList>

namespace faultmatrix {

// What one client process does; given on its command line by the driver.
struct ClientArgs {
    QString apiUrl;        // exam API, ".../index.php"
    QString proctoringUrl; // proctoring service base
    QString configPath;    // config.ini written for this client
    QString examId;
    int questionCount = 0;
    QList<int> answers;            // empty: no attempt, only sign-in and queue replay
    int drainTries = 3;            // replays tried before leaving what is left for the next start
    bool holdAfterAnswers = false; // answer, then wait mid-attempt (to be killed) instead of handing in
};

// Lines the client prints on stdout (flushed at once) for the driver.
namespace line {
inline const QString kReady = QStringLiteral("READY"); // queue loaded; its size follows
inline const QString kSignedIn = QStringLiteral("SIGNED_IN");
inline const QString kReplay = QStringLiteral("REPLAY");      // a replay of the queue started
inline const QString kStarted = QStringLiteral("STARTED");    // the attempt runs; its correlation id follows
inline const QString kAnswered = QStringLiteral("ANSWERED");  // every answer chosen, nothing handed in yet
inline const QString kHandedIn = QStringLiteral("HANDED_IN"); // submitAnswers returned
inline const QString kSettled = QStringLiteral("SETTLED");    // where the answers are
inline const QString kSetAside = QStringLiteral("SET_ASIDE"); // an unusable queue file was moved aside
inline const QString kQueueLeft = QStringLiteral("QUEUE_LEFT");
inline const QString kError = QStringLiteral("ERROR");
} // namespace line

// Exit codes of the client besides 0.
constexpr int kExitNotRun = 2;  // the attempt could not be run (sign-in, preparation, start)
constexpr int kExitHarness = 3; // bad arguments
constexpr int kExitStuck = 4;   // a submission never settled

int runClient(const ClientArgs& args);
int runDriver(const QStringList& arguments);

} // namespace faultmatrix
