// Load generator and checker for veltra-server: candidates that behave like
// the client at production intervals (optionally compressed), against a
// server on 127.0.0.1 only, for a bounded time; then a check of the store.
#include "Crypto.h"
#include "HttpConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Shared by every account prepare() writes and every sign-in. prepare() derives its hash only
// once.
const QByteArray kPassword = "Load-Test-Password-1";

// Since the run began: the exam ends at the same time for every candidate.
QElapsedTimer g_runClock;

// Filled from the command line and clamped in main(), which also requires exactly one of dbPath
// and postgres.
struct Settings {
    quint16 port = 0;
    QString dbPath;
    QString postgres; // libpq key=value pairs, instead of dbPath
    QString mediaDir;
    int candidates = 100;
    int durationSeconds = 60; // from the first sign-in to the submissions
    double speed = 1.0;       // intervals divided by this
    int rampSeconds = 120;    // sign-ins spread over this (real time)
    int timeoutMs = 60000;
    QList<qint64> serverPids;
    QString reportPath;
    int examId = 1;
};

// What one kind of request met.
struct Kind {
    int count = 0;
    // Only answered requests are timed, so count can exceed latencies.size().
    std::vector<qint64> latencies; // answered requests
    // Ordered by status, so the report lists statuses in ascending order.
    std::map<int, int> statuses;
    int errors = 0; // no answer, or an answer that is not a success
    // Keyed by the status number, or by the error text when there was no answer. main() adds only
    // the non-numeric keys to the report.
    QHash<QString, int> errorTexts;
};

// Shared by every candidate. It holds counts and latencies per request kind, heartbeat and event
// latencies per 10-second window, and the highest load average seen in each window, all placed in
// time by g_runClock.
class Stats {
public:
    // The exam traffic once every sign-in is over, apart from the same
    // traffic during the sign-in storm.
    void setSteadyAfterMs(qint64 ms) { m_steadyAfterMs = ms; }

    void recordTraffic(const QString& kind, const HttpConnection::Result& r, bool success)
    {
        record(kind, r, success);
        // Past the steady point the request is also counted under a phase name, which main()
        // leaves out of the error total. The window below is the send time (now minus elapsed):
        // answered at 25300 ms after 400 ms gives 24900, i.e. window 2 (20–30 s).
        if (g_runClock.elapsed() >= m_steadyAfterMs)
            record(kind + QStringLiteral(" (after sign-ins)"), r, success);
        // Heartbeats and events by the 10 s window they were sent in, so
        // that a tail can be placed in time (sign-in storm, a checkpoint,
        // the machine's other work).
        if (r.status > 0 && (kind == QLatin1String("heartbeat") || kind == QLatin1String("event")))
            m_windows[(g_runClock.elapsed() - r.elapsedMs) / kWindowMs].push_back(r.elapsedMs);
    }

    // The machine's run queue (1-minute load average) seen in each window.
    void noteLoad(double load)
    {
        // operator[] creates the entry at 0, so the first sample of a window sets it and later
        // ones only raise it.
        double& seen = m_windowLoad[g_runClock.elapsed() / kWindowMs];
        seen = qMax(seen, load);
    }
    // main() prints window * kWindowMs / 1000 as the window's start in seconds.
    static constexpr qint64 kWindowMs = 10000;
    const std::map<qint64, std::vector<qint64>>& windows() const { return m_windows; }
    double windowLoad(qint64 window) const
    {
        // 0 for a window with no load sample.
        const auto it = m_windowLoad.find(window);
        return it == m_windowLoad.end() ? 0 : it->second;
    }

    // Used directly for sign-in, catalogue, session, questions and submission, which get no phase
    // row. Latencies and statuses count only answered requests, while errors count every failure.
    void record(const QString& kind, const HttpConnection::Result& r, bool success)
    {
        Kind& k = m_kinds[kind];
        ++k.count;
        if (r.status > 0) {
            k.latencies.push_back(r.elapsedMs);
            ++k.statuses[r.status];
        }
        if (!success) {
            ++k.errors;
            const QString text = r.status > 0 ? QString::number(r.status) : r.error;
            ++k.errorTexts[text];
        }
    }
    const std::map<QString, Kind>& kinds() const { return m_kinds; }

private:
    std::map<QString, Kind> m_kinds;
    std::map<qint64, std::vector<qint64>> m_windows;
    std::map<qint64, double> m_windowLoad;
    qint64 m_steadyAfterMs = 0;
};

qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // Nearest rank on a sorted copy: index = round(p·(n−1)). With 10 values, p 0.95 gives 8.55 +
    // 0.5, i.e. index 9, the largest. p 0.5 gives index 5, p 1.0 gives the maximum, and -1 marks
    // no data.
    const size_t index = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[index];
}

// Acknowledged writes, for the check afterwards.
struct Acks {
    // Ids are added only on a 200 answer, so check() tests what was acknowledged, not what was
    // sent.
    QSet<QString> events;      // correlation ids
    QSet<QString> uploads;     // correlation ids
    QSet<QString> submissions; // correlation ids
    // Raised by finishCandidate() whatever the outcome. main() wants it equal to the number of
    // candidates.
    int candidatesDone = 0;
    // Any nonzero count makes main() exit with 1.
    int candidatesNeverSignedIn = 0;
};

// One simulated candidate whose requests chain through callbacks: signIn, catalogue, startSession,
// questions (which also sends exam_start), then runExam's periodic heartbeats, focus events and
// uploads, and finally submit. API calls and proctoring calls use two separate connections. Each
// chain that ends calls finishCandidate() once.
class Candidate : public QObject {
public:
    // s is held by reference and the media pools by pointer, so main()'s locals must outlive every
    // candidate. They do, since app.exec() returns first.
    Candidate(int index, const Settings& s, Stats* stats, Acks* acks, const std::vector<QByteArray>* photos,
              const std::vector<QByteArray>* screens, std::function<void()> finished, QObject* parent)
        : QObject(parent)
        , m_index(index)
        , m_s(s)
        , m_stats(stats)
        , m_acks(acks)
        , m_photos(photos)
        , m_screens(screens)
        , m_finished(std::move(finished))
        , m_api(new HttpConnection(s.port, s.timeoutMs, this))
        , m_proctoring(new HttpConnection(s.port, s.timeoutMs, this))
    {
    }

    // delayMs is this candidate's place in the ramp, drawn by main().
    void begin(qint64 delayMs)
    {
        QTimer::singleShot(delayMs, this, [this]() { signIn(); });
    }

private:
    static QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

    // A uniform draw in [fromMs, toMs] divided by the speed, never below 1 ms. 30000–30000 at
    // speed 10 gives 3000 ms. 0–1000 at speed 1000 gives 0 or 1, raised to 1.
    qint64 scaled(int fromMs, int toMs) const
    {
        const qint64 ms = QRandomGenerator::global()->bounded(fromMs, toMs + 1);
        return qMax<qint64>(1, qint64(double(ms) / m_s.speed));
    }

    // m_token is set by signIn(), and every caller runs after it succeeds.
    QList<QPair<QByteArray, QByteArray>> apiHeaders() const
    {
        return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_token}};
    }

    void signIn()
    {
        const QByteArray body = json(QJsonObject{{QStringLiteral("email"), email()},
                                                 {QStringLiteral("password"), QString::fromLatin1(kPassword)}});
        m_api->send("POST", "/auth/login", {{"Content-Type", "application/json"}}, body,
                    [this](const HttpConnection::Result& r) {
                        // Told to come back: the client waits as long as asked.
                        if (r.status == 429 || r.status == 503) {
                            m_stats->record(QStringLiteral("login (told to wait)"), r, true);
                            // Waits Retry-After seconds, at least 1, plus up to a second (scaled)
                            // so candidates told to wait together spread out. These tries count as
                            // successes and do not use up m_loginFailures.
                            const qint64 wait = qMax(1LL, r.header("Retry-After").toLongLong()) * 1000;
                            QTimer::singleShot(wait + scaled(0, 1000), this, [this]() { signIn(); });
                            return;
                        }
                        const bool ok = r.status == 200;
                        m_stats->record(QStringLiteral("login"), r, ok);
                        if (!ok) {
                            // Up to four retries 2 s apart, and only while the exam time has not
                            // run out. The fifth failure, or one after that time, marks the
                            // candidate as never signed in and ends it.
                            if (++m_loginFailures < 5 && g_runClock.elapsed() < m_s.durationSeconds * 1000LL) {
                                QTimer::singleShot(2000, this, [this]() { signIn(); });
                                return;
                            }
                            ++m_acks->candidatesNeverSignedIn;
                            finishCandidate();
                            return;
                        }
                        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
                        m_token = o.value(QStringLiteral("token")).toString().toLatin1();
                        // The signing key for proctoring requests arrives with the token. An
                        // absent field leaves it empty.
                        m_key = o.value(QStringLiteral("proctoring_key")).toString().toUtf8();
                        catalogue();
                    });
    }

    // The same zero-padded address prepare() wrote, e.g. index 42 gives load-00042 before the @.
    QString email() const { return QStringLiteral("load-%1@veltra.example").arg(m_index, 5, 10, QLatin1Char('0')); }

    void catalogue()
    {
        m_api->send("GET", "/qcm/assigned", apiHeaders(), {}, [this](const HttpConnection::Result& r) {
            // Only recorded: the session starts whatever the status.
            m_stats->record(QStringLiteral("catalogue"), r, r.status == 200);
            startSession();
        });
    }

    void startSession()
    {
        const QByteArray body =
            json(QJsonObject{{QStringLiteral("qcmId"), m_s.examId},
                             {QStringLiteral("clientTime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
        m_api->send("POST", "/exam/start", apiHeaders(), body, [this](const HttpConnection::Result& r) {
            const bool ok = r.status == 200;
            m_stats->record(QStringLiteral("session"), r, ok);
            // A failed session start ends the candidate with no submission.
            if (!ok) {
                finishCandidate();
                return;
            }
            m_session = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("sessionToken")).toString();
            questions();
        });
    }

    void questions()
    {
        const QByteArray path = "/qcm/" + QByteArray::number(m_s.examId) + "/questions";
        m_api->send("GET", path, apiHeaders(), {}, [this](const HttpConnection::Result& r) {
            m_stats->record(QStringLiteral("questions"), r, r.status == 200);
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            // A failed request gives 0 questions, and submit() then sends an empty answer object.
            m_questionCount = int(o.value(QStringLiteral("questions")).toArray().size());
            // A fresh attempt id per candidate. Every event and upload carries it.
            m_attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
            sendEvent(QStringLiteral("exam_start"),
                      QJsonObject{{QStringLiteral("sessionToken"), m_session},
                                  {QStringLiteral("examId"), QString::number(m_s.examId)}});
            runExam();
        });
    }

    void runExam()
    {
        // The time left on the shared clock, so every candidate submits near the same moment
        // whenever it signed in. One that arrives late gets 0 plus the jitter of up to 10 s,
        // scaled.
        const qint64 left = m_s.durationSeconds * 1000LL - g_runClock.elapsed();
        // The exam ends at the same time for all; answers go in within a few seconds.
        QTimer::singleShot(qMax<qint64>(0, left) + scaled(0, 10000), this, [this]() { submit(); });
        // Intervals before scaling: a heartbeat every 30 s, a focus event every 10–30 s, a photo
        // every 60 s, a screenshot every 60–120 s.
        every(30000, 30000, [this]() { heartbeat(); });
        every(10000, 30000, [this]() { sendEvent(QStringLiteral("window_focus_check"), {}); });
        every(60000, 60000, [this]() { upload(false); });
        every(60000, 120000, [this]() { upload(true); });
    }

    // A self-rescheduling single-shot timer. It first fires within [0, toMs] so candidates do not
    // tick in step, then each interval is drawn afresh in [fromMs, toMs]. Once submitting has
    // begun, a firing timer neither acts nor restarts.
    void every(int fromMs, int toMs, std::function<void()> action)
    {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        m_timers.push_back(timer);
        connect(timer, &QTimer::timeout, this, [this, timer, fromMs, toMs, action]() {
            if (m_submitting)
                return;
            action();
            timer->start(int(scaled(fromMs, toMs)));
        });
        timer->start(int(scaled(0, toMs)));
    }

    void heartbeat()
    {
        const QByteArray body = json(QJsonObject{{QStringLiteral("sessionToken"), m_session},
                                                 {QStringLiteral("qcmId"), m_s.examId},
                                                 {QStringLiteral("remainingSeconds"), 600}});
        m_api->send("POST", "/exam/heartbeat", apiHeaders(), body, [this](const HttpConnection::Result& r) {
            m_stats->recordTraffic(QStringLiteral("heartbeat"), r, r.status == 200);
        });
    }

    QList<QPair<QByteArray, QByteArray>> signedHeaders(const QByteArray& canonicalHead, const QByteArray& canonicalTail,
                                                       const QByteArray& contentType) const
    {
        const QByteArray ts = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::Id128);
        // The signed text is head, timestamp, '|', nonce, then tail. For an event that is
        // attemptId|ts|nonce|sha256(body). The fresh nonce makes every signature distinct.
        const QByteArray canonical = canonicalHead + ts + '|' + nonce + canonicalTail;
        // HMAC-SHA256 under the key from sign-in, sent as hex.
        const QByteArray signature =
            QMessageAuthenticationCode::hash(canonical, m_key, QCryptographicHash::Sha256).toHex();
        return {{"Content-Type", contentType}, {"X-Timestamp", ts}, {"X-Nonce", nonce}, {"X-Signature", signature}};
    }

    void sendEvent(const QString& type, QJsonObject payload)
    {
        // payload arrives by value, so attemptId goes into a copy.
        payload.insert(QStringLiteral("attemptId"), m_attempt);
        const QString correlation = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray body = json(QJsonObject{{QStringLiteral("event_type"), type},
                                                 {QStringLiteral("payload"), payload},
                                                 {QStringLiteral("correlation_id"), correlation}});
        // The hash of the exact bytes sent, so the body must not change after this line.
        const QByteArray bodyHash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        m_proctoring->send("POST", "/proctoring/events",
                           signedHeaders(m_attempt.toUtf8() + '|', '|' + bodyHash, "application/json"), body,
                           [this, correlation](const HttpConnection::Result& r) {
                               const bool ok = r.status == 200;
                               m_stats->recordTraffic(QStringLiteral("event"), r, ok);
                               if (ok)
                                   m_acks->events.insert(correlation);
                           });
    }

    void upload(bool screenshot)
    {
        const std::vector<QByteArray>& pool = screenshot ? *m_screens : *m_photos;
        // Picks one prepared blob at random. main() provides 8 photos and 4 screenshots.
        const QByteArray& media = pool[QRandomGenerator::global()->bounded(int(pool.size()))];
        const QByteArray fileName = screenshot ? "screenshot.png" : "photo.jpg";
        // Sent as its own form field, and counted as acknowledged on a 200 answer.
        const QByteArray correlation = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const QByteArray meta = json(
            QJsonObject{{QStringLiteral("attemptId"), m_attempt},
                        {QStringLiteral("kind"), screenshot ? QStringLiteral("screenshot") : QStringLiteral("photo")}});
        const QByteArray boundary = "veltra-load-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        QByteArray body;
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"media\"; filename=\"" + fileName +
                "\"\r\nContent-Type: " + (screenshot ? "image/png" : "image/jpeg") + "\r\n\r\n" + media + "\r\n";
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"correlation_id\"\r\n\r\n" + correlation +
                "\r\n";
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: application/json\r\n\r\n" + meta +
                "\r\n";
        body += "--" + boundary + "--\r\n";
        // The signature covers the file name, the media size and the meta hash, not the multipart
        // body: name|size|sha256(meta)|ts|nonce, with an empty tail.
        const QByteArray head = fileName + '|' + QByteArray::number(media.size()) + '|' +
                                QCryptographicHash::hash(meta, QCryptographicHash::Sha256).toHex() + '|';
        const QString kind = screenshot ? QStringLiteral("screenshot") : QStringLiteral("photo");
        m_proctoring->send("POST", "/proctoring/upload",
                           signedHeaders(head, {}, "multipart/form-data; boundary=" + boundary), body,
                           [this, kind, correlation](const HttpConnection::Result& r) {
                               const bool ok = r.status == 200;
                               m_stats->recordTraffic(kind, r, ok);
                               if (ok)
                                   m_acks->uploads.insert(QString::fromLatin1(correlation));
                           });
    }

    void submit()
    {
        // Set first so a timer already due does nothing. The stopped timers then send no more
        // heartbeats, events or uploads.
        m_submitting = true;
        for (QTimer* t : m_timers)
            t->stop();
        QJsonObject answers;
        // A random answer from 0 to 3 per question, keyed by index as a string, e.g.
        // {"0":2,"1":0}.
        for (int i = 0; i < m_questionCount; ++i)
            answers.insert(QString::number(i), QRandomGenerator::global()->bounded(4));
        const QString correlation = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray body =
            json(QJsonObject{{QStringLiteral("answers"), answers},
                             {QStringLiteral("correlationId"), correlation},
                             {QStringLiteral("sessionToken"), m_session},
                             {QStringLiteral("timeSpent"), m_s.durationSeconds},
                             {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 0}}}});
        sendSubmission(body, correlation, 1);
    }

    // Sent again, the same answers under the same correlation id, when no
    // answer came or the server could not take it, as the client's offline
    // queue does: a server that is gone leaves the work to the others.
    void sendSubmission(const QByteArray& body, const QString& correlation, int attempt)
    {
        const QByteArray path = "/qcm/" + QByteArray::number(m_s.examId) + "/submit";
        // [=] copies body, correlation and attempt, so every retry resends identical bytes.
        m_api->send("POST", path, apiHeaders(), body, [=](const HttpConnection::Result& r) {
            const bool ok = r.status == 200;
            m_stats->record(QStringLiteral("submission"), r, ok);
            if (ok)
                m_acks->submissions.insert(correlation);
            // Retried only when there was no answer or a 5xx, up to five sends in all. A 4xx or
            // the fifth failure ends the candidate. The wait is Retry-After seconds with a minimum
            // of 2: a 503 with Retry-After 5 waits 5 s, and without it 2 s.
            if (!ok && (r.status == 0 || r.status >= 500) && attempt < 5) {
                const qint64 wait = qMax(2LL, r.header("Retry-After").toLongLong()) * 1000;
                QTimer::singleShot(wait, this, [=]() { sendSubmission(body, correlation, attempt + 1); });
                return;
            }
            finishCandidate();
        });
    }

    void finishCandidate()
    {
        // main()'s callback quits the event loop when this reaches the number of candidates.
        ++m_acks->candidatesDone;
        m_finished();
    }

    int m_index;
    const Settings& m_s;
    Stats* m_stats;
    Acks* m_acks;
    const std::vector<QByteArray>* m_photos;
    const std::vector<QByteArray>* m_screens;
    std::function<void()> m_finished;
    // Children of the candidate. Sign-in, session, heartbeats and the submission share m_api,
    // while events and uploads use m_proctoring, so an upload never queues ahead of a heartbeat.
    HttpConnection* m_api;
    HttpConnection* m_proctoring;
    QByteArray m_token;
    QByteArray m_key;
    QString m_session;
    QString m_attempt;
    int m_questionCount = 0;
    int m_loginFailures = 0;
    bool m_submitting = false;
    // Every periodic timer, so submit() can stop them all.
    std::vector<QTimer*> m_timers;
};

// The server's store, SQLite or PostgreSQL, on a connection of our own.
QSqlDatabase openStore(const Settings& s, const QString& name, bool readOnly)
{
    // A non-empty postgres string selects PostgreSQL. Its space-separated pairs become
    // ';'-separated connect options, e.g. "host=a dbname=b" becomes "host=a;dbname=b".
    if (!s.postgres.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(s.postgres.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(';')));
        // Open failures are left to the caller, who checks isOpen().
        db.open();
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(s.dbPath);
    // The check opens SQLite read-only. Both modes wait up to 30 s on the server's locks instead
    // of failing at once.
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000")
                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    db.open();
    return db;
}

// Accounts and assignments written straight into the store: one password
// hash shared by all, so that preparing thousands costs one derivation.
bool prepare(const Settings& s, QString* error)
{
    QSqlDatabase db = openStore(s, QStringLiteral("prepare"), false);
    if (!db.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    // Derived once and bound to every user row.
    const crypto::StoredPassword hash = crypto::hashPassword(QString::fromLatin1(kPassword));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // One transaction for all rows, so any failure rolls back every account written so far.
    db.transaction();
    QSqlQuery user(db);
    // ON CONFLICT DO NOTHING keeps users already present from an earlier run.
    user.prepare(QStringLiteral("INSERT INTO users(email, name, password_hash, password_salt, "
                                "password_iterations, tokens, proctoring_key) VALUES(?,?,?,?,?,0,?) "
                                "ON CONFLICT DO NOTHING"));
    QSqlQuery assignment(db);
    // The user is found by email, so the assignment works whether its user row was just inserted
    // or already there.
    assignment.prepare(QStringLiteral("INSERT INTO assignments(user_id, exam_id, assigned_at) "
                                      "SELECT id, CAST(? AS BIGINT), CAST(? AS BIGINT) FROM users WHERE email = ?"));
    for (int i = 0; i < s.candidates; ++i) {
        const QString email = QStringLiteral("load-%1@veltra.example").arg(i, 5, 10, QLatin1Char('0'));
        user.addBindValue(email);
        user.addBindValue(QStringLiteral("Candidat %1").arg(i));
        user.addBindValue(hash.hash);
        user.addBindValue(hash.salt);
        user.addBindValue(hash.iterations);
        // Each account's proctoring key is a fresh UUID's 16 bytes in hex.
        user.addBindValue(QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex()));
        assignment.addBindValue(s.examId);
        assignment.addBindValue(now);
        assignment.addBindValue(email);
        // exec() consumes the positional values, so each pass binds them afresh.
        if (!user.exec() || !assignment.exec()) {
            *error = user.lastError().text() + assignment.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

// Every acknowledged write is in the store exactly once.
struct CheckResult {
    int missing = 0;
    int duplicated = 0;
    int filesMissing = 0;
    QStringList problems;
};

// Counts the rows per correlation id in each table and compares them with the acknowledged ids.
// Stored ids that were never acknowledged are not counted, because a write kept after a lost
// answer is allowed.
CheckResult check(const Settings& s, const Acks& acks)
{
    CheckResult out;
    QSqlDatabase db = openStore(s, QStringLiteral("check"), true);
    if (!db.isOpen()) {
        out.problems << db.lastError().text();
        return out;
    }
    // A failing query adds its error to problems and returns an empty map, which then makes every
    // acknowledged id of that kind count as missing.
    const auto counts = [&](const QString& sql) {
        QHash<QString, int> n;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(sql))
            out.problems << q.lastError().text();
        while (q.next())
            n[q.value(0).toString()] += 1;
        return n;
    };
    const auto compare = [&](const QString& what, const QSet<QString>& acked, const QHash<QString, int>& stored) {
        int missing = 0;
        int duplicated = 0;
        for (const QString& id : acked) {
            const int n = stored.value(id);
            // An id stored 0 times counts as missing, 2 or more times as duplicated, and exactly
            // once as neither.
            missing += n == 0;
            duplicated += n > 1;
        }
        out.missing += missing;
        out.duplicated += duplicated;
        if (missing || duplicated)
            out.problems << QStringLiteral("%1: %2 acknowledged but missing, %3 stored more than once")
                                .arg(what)
                                .arg(missing)
                                .arg(duplicated);
    };
    compare(QStringLiteral("events"), acks.events,
            counts(QStringLiteral("SELECT correlation_id FROM proctoring_events WHERE correlation_id IS NOT NULL")));
    compare(QStringLiteral("uploads"), acks.uploads,
            counts(QStringLiteral("SELECT correlation_id FROM proctoring_media WHERE correlation_id IS NOT NULL")));
    compare(QStringLiteral("submissions"), acks.submissions,
            counts(QStringLiteral("SELECT correlation_id FROM submissions WHERE correlation_id IS NOT NULL")));
    // The files behind the stored uploads.
    if (!s.mediaDir.isEmpty()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(QStringLiteral("SELECT file, size FROM proctoring_media"));
        const QDir uploads(QDir(s.mediaDir).filePath(QStringLiteral("uploads")));
        while (q.next()) {
            if (QFileInfo(uploads.filePath(q.value(0).toString())).size() != q.value(1).toLongLong())
                ++out.filesMissing;
        }
        if (out.filesMissing)
            out.problems << QStringLiteral("%1 stored uploads have no file of their size").arg(out.filesMissing);
    }
    return out;
}

// The servers' CPU time and resident memory, sampled from /proc; a server
// that is gone keeps its last figures.
class ProcessSampler {
public:
    // A pid of 0 or less makes sample() do nothing, so every figure stays 0.
    explicit ProcessSampler(qint64 pid) : m_pid(pid) {}
    void sample()
    {
        if (m_pid <= 0)
            return;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // Fields are split after the last ')', since the name in parentheses may contain
            // spaces. The +2 skips ") ".
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // utime and stime are fields 14 and 15, the 12th and 13th after the name.
            m_ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
            // The first successful read sets the baseline and starts the clock, so the figures
            // cover only the sampled span.
            if (!m_clock.isValid()) {
                m_firstTicks = m_ticks;
                m_clock.start();
            }
        }
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // The largest VmRSS over all samples, in kB as /proc gives it.
                if (line.startsWith("VmRSS:"))
                    m_peakRssKb = qMax(m_peakRssKb, line.mid(6).trimmed().split(' ').value(0).toLongLong());
            }
        }
    }
    // Average over the run, in percent of one core.
    double cpuPercent() const
    {
        const double seconds = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0;
        // Ticks are treated as hundredths of a second. 500 ticks over 10 s is 5 s of CPU, i.e. 50%
        // of one core.
        return seconds > 0 ? 100.0 * double(m_ticks - m_firstTicks) / 100.0 / seconds : 0;
    }
    double cpuSeconds() const { return double(m_ticks - m_firstTicks) / 100.0; }
    qint64 peakRssKb() const { return m_peakRssKb; }

private:
    qint64 m_pid;
    QElapsedTimer m_clock;
    qint64 m_firstTicks = 0;
    qint64 m_ticks = 0;
    qint64 m_peakRssKb = 0;
};

// Makes count blobs of random size in [fromBytes, toBytes]. Each starts with magic, is filled with
// base-36 text of random 64-bit numbers and is then cut to size. Equal bounds give a fixed size.
std::vector<QByteArray> media(const QByteArray& magic, int count, int fromBytes, int toBytes)
{
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        QByteArray data = magic;
        const int size = QRandomGenerator::global()->bounded(fromBytes, toBytes + 1);
        while (data.size() < size)
            data += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        data.truncate(size);
        out.push_back(data);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Candidates at production intervals against a local veltra-server."));
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Server address (loopback only)."),
                                 QStringLiteral("url"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("The server's SQLite store (prepared and checked)."),
                                QStringLiteral("file"));
    const QCommandLineOption postgres(QStringLiteral("postgres"),
                                      QStringLiteral("The servers' PostgreSQL store instead: their --postgres pairs."),
                                      QStringLiteral("pairs"));
    const QCommandLineOption mediaDir(QStringLiteral("media-dir"), QStringLiteral("The server's media directory."),
                                      QStringLiteral("dir"));
    const QCommandLineOption candidates(QStringLiteral("candidates"), QStringLiteral("Candidates (1..20000)."),
                                        QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Seconds from the first sign-in to the submissions (1..3600)."),
                                      QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Intervals divided by this (1 = production)."), QStringLiteral("x"),
                                   QStringLiteral("1"));
    const QCommandLineOption ramp(QStringLiteral("ramp"), QStringLiteral("Seconds over which the sign-ins are spread."),
                                  QStringLiteral("s"), QStringLiteral("120"));
    const QCommandLineOption pid(QStringLiteral("server-pid"),
                                 QStringLiteral("Server process whose CPU and memory are reported (repeatable)."),
                                 QStringLiteral("pid"));
    const QCommandLineOption report(QStringLiteral("report"), QStringLiteral("Also write the figures as JSON here."),
                                    QStringLiteral("file"));
    parser.addOptions({url, db, postgres, mediaDir, candidates, duration, speed, ramp, pid, report});
    parser.process(app);

    Settings s;
    // Only http to the loopback name or address is accepted, and the port is taken from the URL.
    const QUrl base(parser.value(url));
    if (!base.isValid() || base.scheme() != QLatin1String("http") ||
        (base.host() != QLatin1String("127.0.0.1") && base.host() != QLatin1String("localhost"))) {
        std::fprintf(stderr, "veltra-load: --url must be http://127.0.0.1:PORT/\n");
        return 2;
    }
    s.port = quint16(base.port());
    s.dbPath = parser.value(db);
    s.mediaDir = parser.value(mediaDir);
    // Out-of-range values are clamped, not rejected. A non-number reads as 0 and becomes the
    // minimum, so --candidates abc runs 1 candidate.
    s.candidates = qBound(1, parser.value(candidates).toInt(), 20000);
    s.durationSeconds = qBound(1, parser.value(duration).toInt(), 3600);
    s.speed = qBound(0.01, parser.value(speed).toDouble(), 1000.0);
    s.rampSeconds = qBound(0, parser.value(ramp).toInt(), 3600);
    for (const QString& one : parser.values(pid))
        s.serverPids << one.toLongLong();
    // simplified() collapses runs of spaces, so openStore()'s split yields clean pairs.
    s.postgres = parser.value(postgres).simplified();
    s.reportPath = parser.value(report);
    // The two isEmpty() results are equal when neither store or both were given.
    if (s.port == 0 || s.dbPath.isEmpty() == s.postgres.isEmpty()) {
        std::fprintf(stderr, "veltra-load: --url and one of --db or --postgres are required\n");
        return 2;
    }

    QString error;
    if (!prepare(s, &error)) {
        std::fprintf(stderr, "veltra-load: cannot prepare the accounts: %s\n", qPrintable(error));
        return 1;
    }

    Stats stats;
    // The last sign-ins start at the end of the ramp; a minute later they are all in.
    stats.setSteadyAfterMs((s.rampSeconds + 60) * 1000LL);
    Acks acks;
    // Built once and shared by every candidate.
    const std::vector<QByteArray> photos = media(QByteArray::fromHex("ffd8ffe0"), 8, 30 * 1024, 60 * 1024);
    const std::vector<QByteArray> screens = media(QByteArray::fromHex("89504e470d0a1a0a"), 4, 150 * 1024, 150 * 1024);
    std::vector<ProcessSampler> samplers;
    for (qint64 serverPid : s.serverPids)
        samplers.emplace_back(serverPid);
    const auto sampleAll = [&samplers, &stats]() {
        for (ProcessSampler& one : samplers)
            one.sample();
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        if (loadavg.open(QIODevice::ReadOnly))
            stats.noteLoad(loadavg.readLine().split(' ').value(0).toDouble());
    };
    // A sample before the run sets each server's CPU baseline.
    sampleAll();
    QTimer sampling;
    QObject::connect(&sampling, &QTimer::timeout, &app, sampleAll);
    sampling.start(1000);

    int finished = 0;
    // Started after preparing and building the media, so exam time and windows count from the
    // first possible sign-in.
    g_runClock.start();
    for (int i = 0; i < s.candidates; ++i) {
        auto* c = new Candidate(
            i, s, &stats, &acks, &photos, &screens,
            [&finished, &s]() {
                if (++finished == s.candidates)
                    QCoreApplication::quit();
            },
            &app);
        // Each sign-in starts at a uniform random point in the ramp. A ramp of 0 starts them all
        // at once.
        c->begin(s.rampSeconds > 0 ? QRandomGenerator::global()->bounded(s.rampSeconds * 1000) : 0);
    }
    // Bounded whatever happens: the run, the submissions, and every time-out.
    const qint64 limitMs = (s.durationSeconds + 10) * 1000LL + s.rampSeconds * 1000LL + 3LL * s.timeoutMs;
    QTimer::singleShot(limitMs, &app, []() {
        std::fprintf(stderr, "veltra-load: time limit reached, stopping\n");
        QCoreApplication::quit();
    });
    // Returns once every candidate has finished or the limit has fired. Candidates still mid-chain
    // are then not counted as done.
    app.exec();
    sampleAll();
    double cpuSeconds = 0;
    double cpuPercent = 0;
    qint64 peakRssKb = 0;
    for (const ProcessSampler& one : samplers) {
        cpuSeconds += one.cpuSeconds();
        // CPU time and average percent add up across servers, while memory is the largest single
        // peak.
        cpuPercent += one.cpuPercent();
        peakRssKb = qMax(peakRssKb, one.peakRssKb());
    }
    const double seconds = g_runClock.elapsed() / 1000.0;

    std::printf("%-20s %8s %8s %8s %8s %8s  %s\n", "request", "count", "p50 ms", "p95 ms", "p99 ms", "errors",
                "statuses");
    QJsonObject kinds;
    int errors = 0;
    for (const auto& [name, k] : stats.kinds()) {
        QStringList statuses;
        for (const auto& [status, n] : k.statuses)
            statuses << QStringLiteral("%1x%2").arg(n).arg(status);
        for (auto it = k.errorTexts.begin(); it != k.errorTexts.end(); ++it) {
            // Numeric keys are statuses already listed. Only the texts of unanswered requests,
            // whose toInt() gives 0, are added.
            if (it.key().toInt() == 0)
                statuses << QStringLiteral("%1x\"%2\"").arg(it.value()).arg(it.key());
        }
        const int count = k.count;
        std::printf("%-20s %8d %8lld %8lld %8lld %8d  %s\n", qPrintable(name), count, percentile(k.latencies, 0.5),
                    percentile(k.latencies, 0.95), percentile(k.latencies, 0.99), k.errors,
                    qPrintable(statuses.join(QLatin1Char(' '))));
        // Told-to-wait sign-ins are not failures; the phase rows count twice.
        if (!name.contains(QLatin1String("told to wait")) && !name.contains(QLatin1String("after sign-ins")))
            errors += k.errors;
        kinds.insert(name, QJsonObject{{QStringLiteral("count"), count},
                                       {QStringLiteral("p50"), percentile(k.latencies, 0.5)},
                                       {QStringLiteral("p95"), percentile(k.latencies, 0.95)},
                                       {QStringLiteral("p99"), percentile(k.latencies, 0.99)},
                                       {QStringLiteral("errors"), k.errors}});
    }
    std::printf("\nheartbeats and events by when they were sent:\n%-10s %8s %8s %8s %8s %8s\n", "from s", "count",
                "p50 ms", "p99 ms", "max ms", "load");
    for (const auto& [window, latencies] : stats.windows()) {
        // Each row starts at window × 10 s, and p 1.0 gives the slowest request.
        std::printf("%-10lld %8d %8lld %8lld %8lld %8.1f\n", window * Stats::kWindowMs / 1000, int(latencies.size()),
                    percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                    stats.windowLoad(window));
    }
    std::printf("\n");
    const CheckResult checked = check(s, acks);
    std::printf("candidates %d, finished %d, never signed in %d, wall %.0f s\n", s.candidates, acks.candidatesDone,
                acks.candidatesNeverSignedIn, seconds);
    std::printf("acknowledged: %lld events, %lld uploads, %lld submissions; missing %d, stored twice %d\n",
                qint64(acks.events.size()), qint64(acks.uploads.size()), qint64(acks.submissions.size()),
                checked.missing, checked.duplicated);
    if (!samplers.empty())
        std::printf("server%s: CPU %.1f s (%.0f%% of one core on average), peak RSS %.0f MB%s\n",
                    samplers.size() > 1 ? "s" : "", cpuSeconds, cpuPercent, peakRssKb / 1024.0,
                    samplers.size() > 1 ? " (the largest one)" : "");
    for (const QString& p : checked.problems)
        std::printf("problem: %s\n", qPrintable(p));
    std::fflush(stdout);

    if (!s.reportPath.isEmpty()) {
        QFile out(s.reportPath);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QJsonDocument(QJsonObject{
                                        {QStringLiteral("candidates"), s.candidates},
                                        {QStringLiteral("finished"), acks.candidatesDone},
                                        {QStringLiteral("neverSignedIn"), acks.candidatesNeverSignedIn},
                                        {QStringLiteral("requests"), kinds},
                                        {QStringLiteral("errors"), errors},
                                        {QStringLiteral("missing"), checked.missing},
                                        {QStringLiteral("duplicated"), checked.duplicated},
                                        {QStringLiteral("filesMissing"), checked.filesMissing},
                                        {QStringLiteral("serverCpuSeconds"), cpuSeconds},
                                        {QStringLiteral("serverPeakRssKb"), peakRssKb},
                                    })
                          .toJson());
        }
    }
    // Success needs no store problem and every candidate finished after signing in. Request errors
    // are only reported.
    const bool good =
        checked.problems.isEmpty() && acks.candidatesDone == s.candidates && acks.candidatesNeverSignedIn == 0;
    return good ? 0 : 1;
}
