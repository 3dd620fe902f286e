#pragma once

#include "exam/ExamIntervals.h"
#include "ui/AppWindow.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class ExamController;
class ExamView;
class ModalDriver;
class QTimer;

namespace soak {

struct ClientOptions {
    QString configPath;
    QString blinkPattern;   // image sequence the presence check reads
    QString proctoringBase; // the reference server's base address
    QString examId = QStringLiteral("2");
    int attemptSeconds = 600;
    int answerEveryMs = 45000;
    ExamIntervals intervals;
};

// The surveillance intervals divided by `factor`; the countdown keeps its
// second, since it is the exam's clock and not surveillance.
ExamIntervals acceleratedIntervals(int factor);

// The candidate's side of a soak, inside the client process: the real main
// window with the fixture camera and presence frames, driven like a candidate
// would (sign in, start the exam, blink, answer now and then, blink again at
// each re-check, finish). It speaks to the monitoring process through lines on
// standard output (see SoakProtocol.h) and keeps its own footprint small while
// the attempt runs: no polling then, only the timers a candidate's pace needs.
class Client : public QObject {
    Q_OBJECT
public:
    explicit Client(const ClientOptions& options, QObject* parent = nullptr);
    ~Client() override;

    // The window options with the fixture seams.
    AppWindowOptions windowOptions() const;
    // Starts driving once the event loop runs; the window must exist by then.
    void begin();

private:
    enum class Step { SignIn, Presence, Attempt, Recheck, Finishing, Done };

    void setStep(Step step);
    void fail(const QString& why);
    void armDeadline(int ms, const QString& what);
    void pollPreAttempt();
    void enterAttempt();
    void answerOne();
    void onRecheckRequired();
    void pollRecheck();
    void onRecheckPassed();
    void finish();
    void pollFinish();
    void watch();
    void reportSecrets();
    void reportSummary();
    void countTimer(const char* name, const QObject* timer);

    ClientOptions m_options;
    Step m_step = Step::SignIn;
    QPointer<AppWindow> m_window;
    ExamView* m_view = nullptr;
    ExamController* m_controller = nullptr;
    ModalDriver* m_modal = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_deadline = nullptr;
    QTimer* m_answerTimer = nullptr;
    QTimer* m_endTimer = nullptr;
    QTimer* m_watchTimer = nullptr;
    QString m_deadlineWhat;
    bool m_startClicked = false;
    bool m_finishClicked = false;
    int m_answers = 0;
    int m_rechecks = 0;
    int m_unexpectedDialogs = 0;
    QHash<QString, int> m_fired;
    QSet<QString> m_reported; // kind and value of each secret already sent
};

// The client process: the product's own start-up with the soak's window options.
int runClient(int argc, char** argv);

} // namespace soak
