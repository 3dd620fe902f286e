// The driver of the fault matrix. It starts the reference server in test mode
// on 127.0.0.1, then runs N attempts one after the other, each in a client
// process of its own (MatrixClient.cpp) with faults drawn from a seeded
// generator:
//   - the server down for a while: stopped (SIGTERM) or killed (SIGKILL) when
//     the attempt starts or when its answers are handed in, and started again
//     on the same port and database;
//   - 5xx storms, 429 with Retry-After, connections dropped before the request
//     is handled or after it was handled (the answer lost), slow answers —
//     armed per endpoint through /__test/faults, at most two in a row on the
//     submission, some on the session start, the proctoring events and the
//     sign-in;
//   - the client killed with SIGKILL: mid-request (after the hand-in, its
//     request held back by a slow answer), during a replay of its queue, or
//     in the middle of saving its offline files (a preloaded library kills it
//     just before the file is committed, at the 1st to 3rd save counted from
//     the start or from the hand-in);
//   - a corrupt or truncated queue file at start (see below).
// Attempts whose client died before the answers were handed in are run again.
// Queued answers stay on disk for the next client, whose sign-in replays them.
// At the end a last client replays what is left, and the server's stored
// submissions are read back: exactly one per attempt, with exactly the answers
// given, and an empty client queue.
//
// Corrupt queue files: the client moves an unreadable queue aside
// ("offline_queue.json.bad-<time>") and starts empty; whatever the file held
// is beyond its reach. So the matrix corrupts the queue only when it holds no
// answers of the matrix's own attempts, writing a file of its own (a decoy
// submission, cut short, or bytes that are not a queue). That tests the
// handling — the file must be set aside byte for byte, not overwritten, and
// the attempt run with it must still deliver — without counting a deliberate
// destruction of real answers as a loss of the client.
#include "FaultMatrix.h"

#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstdio>
#include <random>

#include <sys/types.h>
#include <unistd.h>

namespace faultmatrix {
namespace {

// ------------------------------------------------------------ randomness

// Draws from the seed alone, so that a seed gives the same plan everywhere.
class Rng {
public:
    // std::mt19937_64 is fully specified by the C++ standard, so the seed alone fixes every later
    // draw on any platform and standard library; each call below takes exactly one engine output.
    explicit Rng(quint64 seed) : m_engine(seed) {}
    // Inclusive on both ends and needs low <= high: between(1, 3) takes the output modulo 3,
    // giving 0 to 2, then adds 1, so 1, 2 or 3 come out; between(0, 0) always gives 0.
    int between(int low, int high) { return low + int(m_engine() % quint64(high - low + 1)); }
    // The top 53 bits scaled by 2^-53 give a double in [0, 1), so chance(0.0) is never true,
    // chance(1.0) always is, and chance(0.15) is true for about 15% of draws.
    bool chance(double p) { return double(m_engine() >> 11) * 0x1.0p-53 < p; }
    // A raw 64-bit draw, used as the seed of a second Rng so that a corrupt file's bytes come from
    // one number of the main stream.
    quint64 next() { return m_engine(); }

private:
    std::mt19937_64 m_engine;
};

// ------------------------------------------------------------ the plan

enum class Kind {
    // Tally indexes its arrays by int(kind), and kKinds is derived from CorruptQueue being last,
    // so a new kind must go before CorruptQueue or kKinds must be changed with it.
    ServerDown,
    Storm,
    RateLimited,
    Dropped,
    DroppedAnswer,
    Slow,
    // The three client kills; only these are stored in Plan::kill. The five kinds above them are
    // armed on the server, while ServerDown and CorruptQueue have fields of their own in Plan.
    KillMidRequest,
    KillDuringReplay,
    KillDuringSave,
    CorruptQueue,
};
// Size of Tally::drawn and Tally::reached, and the bound of the summary loop.
constexpr int kKinds = int(Kind::CorruptQueue) + 1;

// Used both in each run's plan description and in the final table, so the labels are what a
// failing run is reported under.
const char* kindLabel(Kind kind)
{
    switch (kind) {
    case Kind::ServerDown:
        return "server down for a while";
    case Kind::Storm:
        return "5xx storm";
    case Kind::RateLimited:
        return "429 with Retry-After";
    case Kind::Dropped:
        return "connection dropped before handling";
    case Kind::DroppedAnswer:
        return "connection dropped after handling";
    case Kind::Slow:
        return "slow answer";
    case Kind::KillMidRequest:
        return "client SIGKILL mid-request";
    case Kind::KillDuringReplay:
        return "client SIGKILL during replay";
    case Kind::KillDuringSave:
        return "client SIGKILL during save";
    case Kind::CorruptQueue:
        return "corrupt or truncated queue at start";
    }
    // Reached only for a value outside the enumerators, such as a cast from a stray int.
    return "?";
}

// drawPlan casts between(1, 3) straight into this type, so Truncated, Garbage and NotArray must
// stay at 1, 2 and 3.
enum class Corruption { None, Truncated, Garbage, NotArray };

// One fault to arm through TestServer::setFault: the endpoint pattern and the JSON object passed
// as they are, plus the kind used for labels and tallies.
struct ServerFault {
    Kind kind;
    QString endpoint;
    QJsonObject fault;
};

// Everything one client run is put through; drawPlan fills it, describe prints it, and runClient
// and runDriver act on it.
struct Plan {
    QList<ServerFault> faults;
    bool serverDown = false;
    bool downOnHandIn = false; // otherwise when the attempt starts
    // downOffsetMs is the delay after the STARTED or HANDED_IN line before the server is taken
    // down; downMs is how long it stays down before runClient restarts it.
    int downOffsetMs = 0;
    int downMs = 0;
    bool downByKill = false;
    std::optional<Kind> kill; // one of the three client kills
    int killDelayMs = 0;
    // 1 to 3, passed to the preloaded library as FAULT_MATRIX_KILL_AT_SAVE; only read when kill is
    // KillDuringSave.
    int killAtSave = 0;
    bool saveKillAfterHandIn = false; // count the saves from the hand-in, not from the start
    Corruption corruption = Corruption::None;
    // Drawn for every plan, but only turned into bytes when corruption is set and the queue is
    // empty.
    quint64 corruptionSeed = 0;
};

// Builds the fault object for a server-side kind; kinds with no server object, such as the kills,
// get an empty object.
QJsonObject serverFault(Rng& rng, Kind kind)
{
    switch (kind) {
    case Kind::Storm: {
        // One of four 5xx codes, each equally likely through between(0, 3).
        static const int statuses[] = {500, 502, 503, 504};
        return {{QStringLiteral("count"), rng.between(1, 6)}, {QStringLiteral("status"), statuses[rng.between(0, 3)]}};
    }
    // Retry-After is drawn from 0 to 3, so a 429 asks the client to wait at most a few seconds.
    case Kind::RateLimited:
        return {{QStringLiteral("count"), rng.between(1, 3)},
                {QStringLiteral("status"), 429},
                {QStringLiteral("retryAfter"), rng.between(0, 3)}};
    case Kind::Dropped:
        // The access manager resends a request whose connection closed
        // before any answer twice on its own: 3 or more reach the client.
        return {{QStringLiteral("count"), rng.between(1, 5)}, {QStringLiteral("drop"), true}};
    // One or two handled requests whose answer never reaches the client, so the server may already
    // hold the submission the client thinks failed.
    case Kind::DroppedAnswer:
        return {{QStringLiteral("count"), rng.between(1, 2)}, {QStringLiteral("dropAnswer"), true}};
    case Kind::Slow:
        // Delays of 100 to 2000 ms, well inside the client's waits.
        return {{QStringLiteral("count"), rng.between(1, 2)}, {QStringLiteral("delayMs"), rng.between(100, 2000)}};
    default:
        return {};
    }
}

// Every number is drawn whatever the state of the run, so that the plans of
// a seed do not depend on what earlier attempts left behind.
Plan drawPlan(Rng& rng, const QString& examId, bool queueHoldsAnswers)
{
    // Draws run in a fixed order: submission faults, other endpoints, server down, kill,
    // corruption. Reordering them changes every plan a seed gives.
    Plan plan;
    // Up to two faults on the submission: the exact endpoint's first, the
    // wildcard's once that one has run out.
    QList<Kind> onSubmit;
    // Each kind is drawn on its own, so zero to five can come up before trimming; on average about
    // 0.84 are drawn per run.
    const QList<QPair<Kind, double>> submitOdds{{Kind::Storm, 0.22},
                                                {Kind::RateLimited, 0.15},
                                                {Kind::Dropped, 0.15},
                                                {Kind::DroppedAnswer, 0.10},
                                                {Kind::Slow, 0.22}};
    // Always five chance() draws, whatever comes up.
    for (const auto& [kind, p] : submitOdds) {
        if (rng.chance(p))
            onSubmit.append(kind);
    }
    // Trims at random to two. With three drawn, one between(0, 2) call removes one of them; the
    // draws this takes depend only on earlier draws, so the sequence is still fixed by the seed.
    while (onSubmit.size() > 2)
        onSubmit.removeAt(rng.between(0, int(onSubmit.size()) - 1));
    for (int i = 0; i < onSubmit.size(); ++i)
        plan.faults.append(
            {onSubmit.at(i),
             i == 0 ? QStringLiteral("qcm/") + examId + QStringLiteral("/submit") : QStringLiteral("qcm/*/submit"),
             serverFault(rng, onSubmit.at(i))});

    // Elsewhere on the attempt's road: the session start, the proctoring
    // events the submission waits for, the sign-in.
    const QList<std::tuple<QString, Kind, double>> elsewhere{
        {QStringLiteral("exam/start"), Kind::Storm, 0.06},
        {QStringLiteral("exam/start"), Kind::Slow, 0.04},
        {QStringLiteral("exam/start"), Kind::Dropped, 0.03},
        {QStringLiteral("proctoring/events"), Kind::Slow, 0.06},
        {QStringLiteral("proctoring/events"), Kind::Storm, 0.04},
        {QStringLiteral("auth/login"), Kind::Storm, 0.03},
    };
    // At most one fault per endpoint: when Storm and Slow both come up for "exam/start", only the
    // Storm, listed first, is armed.
    QSet<QString> armed;
    for (const auto& [endpoint, kind, p] : elsewhere) {
        // The chance and the fault object are both drawn before the checks, so each entry takes
        // the same number of draws whether it is armed, skipped or already taken.
        const bool draw = rng.chance(p);
        const QJsonObject fault = serverFault(rng, kind);
        if (draw && !armed.contains(endpoint)) {
            armed.insert(endpoint);
            plan.faults.append({kind, endpoint, fault});
        }
    }

    // All five server-down numbers are drawn even when serverDown is false, keeping later draws in
    // step.
    plan.serverDown = rng.chance(0.15);
    plan.downOnHandIn = rng.chance(0.6);
    plan.downOffsetMs = rng.between(0, 300);
    plan.downMs = rng.between(200, 3000);
    plan.downByKill = rng.chance(0.5);

    // One draw in [0, 0.9999] in steps of 0.0001 picks among the three kills by adding up their
    // shares below.
    const double k = double(rng.between(0, 9999)) / 10000.0;
    const int killDelay = rng.between(0, 400);
    // Replay kills come within 0 to 60 ms of the REPLAY line, because the window of a replay is
    // short; mid-request kills can wait up to 400 ms.
    const int replayDelay = rng.between(0, 60);
    // A request in flight when the kill comes: its answer is held back.
    const QJsonObject holdBack{{QStringLiteral("count"), 1}, {QStringLiteral("delayMs"), rng.between(500, 1500)}};
    // Saves after the hand-in come from a submission that cannot get through.
    const QJsonObject cutOff{{QStringLiteral("count"), rng.between(9, 12)}, {QStringLiteral("drop"), true}};
    // Both save-kill numbers are drawn even when no save kill is chosen.
    plan.killAtSave = rng.between(1, 3);
    plan.saveKillAfterHandIn = rng.chance(0.5);
    // A replay needs something in the queue; when it holds answers, that is
    // the point worth hitting.
    const double mid = queueHoldsAnswers ? 0.10 : 0.12;
    // With answers queued: mid 0.10, replay 0.30 and save 0.12, so k below 0.10, 0.40 and 0.52
    // picks each kill and 48% of runs get none. With an empty queue the bounds are 0.12, 0.16 and
    // 0.28, so 72% get none.
    const double replay = queueHoldsAnswers ? 0.30 : 0.04;
    // The same share in both cases, since saves happen whether or not answers were queued before.
    const double save = 0.12;
    // plan.kill stays empty when k lands above all three bounds.
    if (k < mid) {
        plan.kill = Kind::KillMidRequest;
        plan.killDelayMs = killDelay;
    } else if (k < mid + replay) {
        plan.kill = Kind::KillDuringReplay;
        plan.killDelayMs = replayDelay;
    } else if (k < mid + replay + save) {
        plan.kill = Kind::KillDuringSave;
    }
    // A Slow fault already armed on either submission endpoint holds the request back, so no extra
    // hold-back is needed.
    const bool submitHeldBack = std::any_of(plan.faults.cbegin(), plan.faults.cend(), [](const ServerFault& f) {
        return f.endpoint.endsWith(QLatin1String("/submit")) && f.kind == Kind::Slow;
    });
    // The endpoint with no fault yet: the exact one when nothing is on the submission, else the
    // wildcard, since a single submission fault always sits on the exact endpoint.
    const QString freeSubmit = onSubmit.isEmpty() ? QStringLiteral("qcm/") + examId + QStringLiteral("/submit")
                                                  : QStringLiteral("qcm/*/submit");
    // The hold-back gives the kill a request in flight to land on. It is added only while fewer
    // than two submission faults exist, keeping the cap of two; with two, the kill goes ahead
    // without it.
    if ((plan.kill == Kind::KillMidRequest || plan.kill == Kind::KillDuringReplay) && !submitHeldBack &&
        onSubmit.size() < 2)
        plan.faults.append({Kind::Slow, freeSubmit, holdBack});
    // Dropping 9 to 12 requests keeps the submission failing so that the client queues it and
    // saves after the hand-in. It is added under the same cap of two; since plan.kill holds one
    // kind, this and the hold-back never both apply.
    if (plan.kill == Kind::KillDuringSave && plan.saveKillAfterHandIn && onSubmit.size() < 2)
        plan.faults.append({Kind::Dropped, freeSubmit, cutOff});

    // The chance, the kind and the seed are drawn every time so that the number of draws stays the
    // same.
    const bool corrupt = rng.chance(0.06);
    const int corruption = rng.between(1, 3);
    plan.corruptionSeed = rng.next();
    if (corrupt)
        plan.corruption = Corruption(corruption);
    return plan;
}

// Renders a plan as one line, kept in Attempt::plan and quoted in the problem reports, e.g. "5xx
// storm on qcm/1/submit {"count":3,"status":502}; client SIGKILL mid-request (+120 ms)".
QString describe(const Plan& plan)
{
    QStringList parts;
    for (const ServerFault& f : plan.faults)
        parts << QStringLiteral("%1 on %2 %3")
                     .arg(QString::fromLatin1(kindLabel(f.kind)), f.endpoint,
                          QString::fromUtf8(QJsonDocument(f.fault).toJson(QJsonDocument::Compact)));
    // Reads as "server killed 80 ms after hand-in for 1500 ms" from downByKill, downOffsetMs,
    // downOnHandIn and downMs.
    if (plan.serverDown)
        parts << QStringLiteral("server %1 %2 ms after %3 for %4 ms")
                     .arg(plan.downByKill ? QStringLiteral("killed") : QStringLiteral("stopped"))
                     .arg(plan.downOffsetMs)
                     .arg(plan.downOnHandIn ? QStringLiteral("hand-in") : QStringLiteral("start"))
                     .arg(plan.downMs);
    // A save kill has no delay, so it shows which save it hits and whether the count starts at the
    // hand-in or at the start.
    if (plan.kill == Kind::KillDuringSave)
        parts << QStringLiteral("%1 (save %2 after the %3)")
                     .arg(QString::fromLatin1(kindLabel(*plan.kill)))
                     .arg(plan.killAtSave)
                     .arg(plan.saveKillAfterHandIn ? QStringLiteral("hand-in") : QStringLiteral("start"));
    else if (plan.kill)
        parts << QStringLiteral("%1 (+%2 ms)").arg(QString::fromLatin1(kindLabel(*plan.kill))).arg(plan.killDelayMs);
    if (plan.corruption != Corruption::None)
        parts << QString::fromLatin1(kindLabel(Kind::CorruptQueue));
    // An empty list means nothing was armed, drawn or corrupted for the run.
    return parts.isEmpty() ? QStringLiteral("no fault") : parts.join(QStringLiteral("; "));
}

// ------------------------------------------------------------ the client's files

// Entries of a queue-like file; -1 when it is unreadable, 0 when absent.
int entriesIn(const QString& path)
{
    // Reads the file as the driver sees it, not through the client's own queue code.
    QFile file(path);
    if (!file.exists())
        return 0;
    // A file that exists but cannot be opened counts as unreadable, not absent.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Valid JSON that is not an array, as in the NotArray corruption, also gives -1.
    return doc.isArray() ? int(doc.array().size()) : -1;
}

// Entries of every offline file of the client ("offline_*.json").
int offlineEntries(const QString& dir)
{
    // An unreadable file counts as one entry, so a corrupt or half-written file keeps the queue
    // non-empty: no new corruption is written over it, the final replay keeps trying and queueLeft
    // cannot reach 0.
    int total = 0;
    // The same name pattern the preloaded library watches; set-aside files end in ".bad-<time>",
    // not ".json", so they are never counted.
    const QStringList files = QDir(dir).entryList({QStringLiteral("offline_*.json")}, QDir::Files);
    for (const QString& name : files) {
        const int n = entriesIn(QDir(dir).filePath(name));
        total += n < 0 ? 1 : n;
    }
    return total;
}

// Sorted by name, but only used as a set: the check compares names before and after a run.
QStringList setAsideFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("offline_queue.json.bad-*")}, QDir::Files, QDir::Name);
}

// Every byte comes from the seed, so a failing seed rewrites the same file. The decoy correlation
// id differs from every real attempt's, so if its entry ever reached the server the final check
// would report it as a submission no attempt made.
QByteArray corruptQueue(Corruption kind, quint64 seed, const QString& examId)
{
    Rng rng(seed);
    // The seed as 16 hex digits padded with zeros, so each seed gives its own decoy id.
    const QString decoy = QStringLiteral("decoy-%1").arg(seed, 16, 16, QLatin1Char('0'));
    const QJsonObject payload{{QStringLiteral("examId"), examId},
                              {QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}},
                              {QStringLiteral("correlationId"), decoy},
                              {QStringLiteral("payloadVersion"), 1}};
    // Shaped like one queued submission, so that the truncated variant is a plausible half-written
    // queue rather than arbitrary text.
    const QJsonArray queue{QJsonObject{{QStringLiteral("type"), QStringLiteral("qcm_submission")},
                                       {QStringLiteral("payload"), payload},
                                       {QStringLiteral("queuedAtMs"), QStringLiteral("1700000000000")}}};
    const QByteArray whole = QJsonDocument(queue).toJson(QJsonDocument::Compact);
    switch (kind) {
    case Corruption::Truncated:
        // Cut anywhere before the closing bracket: never valid JSON.
        return whole.left(rng.between(1, int(whole.size()) - 1));
    case Corruption::Garbage: {
        // Between 1 and 512 bytes, each drawn from 0 to 255.
        QByteArray bytes(rng.between(1, 512), '\0');
        for (char& c : bytes)
            c = char(rng.between(0, 255));
        bytes[0] = '#'; // never the start of a JSON text
        return bytes;
    }
    case Corruption::NotArray:
        // Valid JSON, but an object holding the queue under "entries", so it fails only the array
        // check; entriesIn gives -1 for it.
        return QJsonDocument(QJsonObject{{QStringLiteral("entries"), queue}}).toJson(QJsonDocument::Compact);
    case Corruption::None:
        break;
    }
    // An empty result is what the driver takes as no corruption written.
    return {};
}

// ------------------------------------------------------------ one client run

struct Run {
    // Filled from the client's stdout lines and its exit: the id from STARTED, handedIn from
    // HANDED_IN, settled from SETTLED, queuePath from READY.
    QString correlationId;
    bool handedIn = false;
    QString settled;
    bool killedByDriver = false;
    bool diedAtSave = false;
    bool serverWentDown = false;
    bool timedOut = false;
    // A client that exits with kExitNotRun is not counted here; its attempt is simply run again.
    bool crashed = false; // died without anyone killing it, or failed
    int exitCode = 0;
    QString error;
    // Only the last 4000 bytes, enough for the end of a crash report in the problem list.
    QByteArray stderrTail;
    QString queuePath;
};

struct Context {
    // This same executable, started again with "--client" for each run.
    QString program;
    QString configPath;
    QString dataHome;
    QString examId;
    int questionCount = 0;
    // Path of the preloaded library that kills the client while it saves, set from the build-time
    // FAULT_MATRIX_KILL_SHIM macro.
    QString killShim;
    bool verbose = false;
};

// Takes the reference server down and brings it back; restarts keep the port and database, as the
// driver relies on.
class ServerControl {
public:
    explicit ServerControl(TestServer* server) : m_server(server) {}

    void takeDown(bool kill)
    {
        // kill means SIGKILL with no shutdown; stop is the SIGTERM way.
        if (kill)
            m_server->kill();
        else
            m_server->stop();
    }
    // Starts it again when it is down; false when that failed.
    bool ensureUp()
    {
        // Cheap to call when the server is up, so the driver calls it after every run.
        if (m_server->isRunning())
            return true;
        // Up to five restarts 200 ms apart, about one second of waiting before giving up.
        for (int i = 0; i < 5; ++i) {
            if (m_server->restart())
                return true;
            QThread::msleep(200);
        }
        return false;
    }

private:
    TestServer* m_server;
};

// Runs one client process and plays the plan against it: kills and server outages are scheduled
// from the lines the client prints, not from fixed times, so they land at the chosen point of the
// attempt.
Run runClient(const Context& context, const ClientArgs& args, const Plan& plan, ServerControl& server)
{
    Run run;
    // --answers is added only for a real attempt; without it the client only signs in and replays
    // its queue, which is what the final runs use.
    QStringList arguments{QStringLiteral("--client"),
                          QStringLiteral("--api"),
                          args.apiUrl,
                          QStringLiteral("--proctoring"),
                          args.proctoringUrl,
                          QStringLiteral("--config"),
                          args.configPath,
                          QStringLiteral("--exam"),
                          args.examId,
                          QStringLiteral("--questions"),
                          QString::number(args.questionCount),
                          QStringLiteral("--drain"),
                          QString::number(args.drainTries)};
    if (!args.answers.isEmpty()) {
        QStringList values;
        for (int a : args.answers)
            values << QString::number(a);
        // Answers joined with commas, e.g. "2,-1,5".
        arguments << QStringLiteral("--answers") << values.join(QLatin1Char(','));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every client gets the same data home under the work directory, which is how a queue left by
    // one run is found by the next.
    env.insert(QStringLiteral("XDG_DATA_HOME"), context.dataHome);
    // No display is needed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The client runs as shipped: with its 15-second replay timer.
    env.remove(QStringLiteral("VELTRA_TEST_NO_TIMERS"));
    // Only save kills get the preloaded library; every other run uses the real file calls.
    if (plan.kill == Kind::KillDuringSave) {
        env.insert(QStringLiteral("LD_PRELOAD"), context.killShim);
        env.insert(QStringLiteral("FAULT_MATRIX_KILL_AT_SAVE"), QString::number(plan.killAtSave));
        if (plan.saveKillAfterHandIn)
            env.insert(QStringLiteral("FAULT_MATRIX_KILL_AFTER_HAND_IN"), QStringLiteral("1"));
        // Lets a sanitizer build start with the library preloaded.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(context.program, arguments);
    // A client that never starts is a crash of the run, with no output to read.
    if (!child.waitForStarted(10000)) {
        run.crashed = true;
        run.error = QStringLiteral("cannot start the client");
        return run;
    }

    QElapsedTimer clock;
    clock.start();
    // killAt, downAt and upAt are -1 while not scheduled, a due time in ms since start once
    // scheduled, and -2 once done, so each happens at most once per run.
    qint64 killAt = -1;
    qint64 downAt = -1;
    qint64 upAt = -1;
    // Holds output up to the next newline; lines can arrive split across reads.
    QByteArray pending;
    // Parses "WORD rest" lines and sets timers relative to the moment the line is read.
    auto handle = [&](const QString& text) {
        if (context.verbose)
            std::printf("    client: %s\n", qPrintable(text));
        // The first word picks the case; everything after the first space is the payload.
        const QString word = text.section(QLatin1Char(' '), 0, 0);
        const QString rest = text.section(QLatin1Char(' '), 1);
        const qint64 now = clock.elapsed();
        if (word == line::kReady) {
            // READY is followed by "<size> <path>", so the path is everything from the second
            // field on and may contain spaces.
            run.queuePath = rest.section(QLatin1Char(' '), 1);
        } else if (word == line::kStarted) {
            run.correlationId = rest;
            // Only the first STARTED schedules the outage, and only when the plan takes the server
            // down at the start.
            if (plan.serverDown && !plan.downOnHandIn && downAt == -1)
                downAt = now + plan.downOffsetMs;
        } else if (word == line::kHandedIn) {
            run.handedIn = true;
            // A mid-request kill counts from the hand-in, when the slowed submission is on its
            // way.
            if (plan.kill == Kind::KillMidRequest && killAt == -1)
                killAt = now + plan.killDelayMs;
            if (plan.serverDown && plan.downOnHandIn && downAt == -1)
                downAt = now + plan.downOffsetMs;
        } else if (word == line::kReplay) {
            // The first REPLAY line of the run sets the timer, whether it comes from the sign-in's
            // replay or from a later drain.
            if (plan.kill == Kind::KillDuringReplay && killAt == -1)
                killAt = now + plan.killDelayMs;
        } else if (word == line::kSettled) {
            run.settled = rest;
        } else if (word == line::kError) {
            run.error = rest;
        }
    };

    // Five minutes per client run in all, after which the child is killed and the run marked hung.
    const qint64 limitMs = 300000;
    // Output is read once more after the child has exited, so lines printed just before exit are
    // still handled before the loop breaks.
    while (true) {
        const bool running = child.state() != QProcess::NotRunning;
        // Waits at most 10 ms for output, which sets the pace of the loop and the precision of the
        // scheduled kills.
        if (running)
            child.waitForReadyRead(10);
        // Keeps events of the driver's own objects moving while it polls.
        QCoreApplication::processEvents();
        pending += child.readAllStandardOutput();
        // Handles every complete line and leaves a partial one in pending.
        for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            handle(QString::fromUtf8(pending.left(nl)));
            pending.remove(0, nl + 1);
        }
        if (!running)
            break;
        const qint64 now = clock.elapsed();
        // The due time is only checked on each pass of the loop, so a kill can land up to about 10
        // ms late.
        if (killAt >= 0 && now >= killAt) {
            ::kill(pid_t(child.processId()), SIGKILL);
            run.killedByDriver = true;
            killAt = -2;
        }
        // Taking the server down starts the downtime clock; upAt is set from the moment it
        // actually went down.
        if (downAt >= 0 && now >= downAt) {
            server.takeDown(plan.downByKill);
            run.serverWentDown = true;
            upAt = now + plan.downMs;
            downAt = -2;
        }
        // The result is not checked here; the driver calls ensureUp again after the run and counts
        // failed restarts there.
        if (upAt >= 0 && now >= upAt) {
            server.ensureUp();
            upAt = -2;
        }
        // timedOut guards against killing again on each later pass while the child is still going
        // down.
        if (now > limitMs && !run.timedOut) {
            run.timedOut = true;
            child.kill();
        }
    }
    // The loop only breaks once the child is not running, so this mostly collects its exit state.
    child.waitForFinished(10000);
    run.exitCode = child.exitCode();
    const QByteArray err = child.readAllStandardError();
    run.stderrTail = err.right(4000);
    // Any death by signal is a CrashExit, including the driver's own SIGKILL and the library's.
    const bool killed = child.exitStatus() == QProcess::CrashExit;
    // The preloaded library prints this text to stderr before killing, which tells its kill apart
    // from any other signal.
    if (killed && !run.killedByDriver && !run.timedOut && err.contains("SIGKILL while saving"))
        run.diedAtSave = true;
    // Exit 0 and kExitNotRun are accepted; kExitHarness, kExitStuck, another exit code or a signal
    // nobody planned mark a crash.
    if (!run.killedByDriver && !run.diedAtSave && !run.timedOut &&
        (killed || (run.exitCode != 0 && run.exitCode != kExitNotRun)))
        run.crashed = true;
    return run;
}

// ------------------------------------------------------------ the run

struct Options {
    // Default values when no option is given; the seed is replaced unless --seed sets it.
    int attempts = 1000;
    quint64 seed = 0;
    QString examId = QStringLiteral("1");
    bool verbose = false;
    bool keep = false;
};

// Returns false, after printing the usage, on any unknown option, a missing value or a bad number.
bool parseOptions(const QStringList& args, Options* options)
{
    bool seeded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        bool ok = true;
        // An option given last with no value falls into the else branch and fails.
        if (a == QLatin1String("--attempts") && i + 1 < args.size()) {
            options->attempts = args.at(++i).toInt(&ok);
            // Zero or a negative count is rejected.
            ok = ok && options->attempts > 0;
        } else if (a == QLatin1String("--seed") && i + 1 < args.size()) {
            options->seed = args.at(++i).toULongLong(&ok);
            seeded = true;
        } else if (a == QLatin1String("--exam") && i + 1 < args.size()) {
            options->examId = args.at(++i);
        } else if (a == QLatin1String("--verbose")) {
            options->verbose = true;
        } else if (a == QLatin1String("--keep")) {
            options->keep = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: fault_matrix [--attempts N] [--seed S] [--exam ID] [--verbose] [--keep]\n");
            return false;
        }
    }
    // Without --seed, a system-random seed with its top bit cleared; it is printed at start and
    // end so the run can be repeated.
    if (!seeded)
        options->seed = QRandomGenerator::system()->generate64() >> 1;
    return true;
}

// Only what drawing answers needs: the question's type and its number of options.
struct Question {
    bool multiple = false;
    int options = 0;
};

// Two draws per question whether or not it is answered, so the stream moves by the same amount for
// every attempt.
QList<int> drawAnswers(Rng& rng, const QList<Question>& questions)
{
    QList<int> answers;
    for (const Question& q : questions) {
        // One chance in ten of leaving the question unanswered.
        const int unanswered = rng.between(0, 9);
        // Multiple choice gives a non-empty bit set, e.g. 4 options gives 1 to 15; single choice
        // gives an option index, e.g. 4 options gives 0 to 3.
        const int value = q.multiple ? rng.between(1, (1 << q.options) - 1) : rng.between(0, q.options - 1);
        answers.append(unanswered == 0 ? -1 : value);
    }
    return answers;
}

struct Attempt {
    int index = 0;
    QList<int> answers;
    QString correlationId;   // of the run whose answers were handed in
    QStringList unconfirmed; // runs that started but died before confirming the hand-in
    // The description of the last run's plan, quoted when the attempt is reported.
    QString plan;
};

// Counts over all runs, the final replays included, that decide PASS or FAIL and fill the summary.
struct Tally {
    // drawn counts faults armed or applied per run; reached counts only the kinds the driver can
    // see happen, which are kills, outages and corrupt files.
    int drawn[kKinds] = {};
    int reached[kKinds] = {};
    int cleanRuns = 0;
    int reruns = 0;
    int notRun = 0;
    int crashes = 0;
    int hung = 0;
    int serverRestartsFailed = 0;
    // Runs that drew a corruption while the queue was not empty, so nothing was written.
    int corruptionsSkipped = 0;
    int setAsideIntact = 0;
    int setAsideMissing = 0;
    QStringList problems;
};

// Keys "0", "1" and so on in question order, with -1 kept for unanswered, compared as a whole with
// the answers the server stored.
QJsonObject answersObject(const QList<int>& answers)
{
    QJsonObject object;
    for (int i = 0; i < answers.size(); ++i)
        object.insert(QString::number(i), answers.at(i));
    return object;
}

} // namespace

// Returns 2 when the setup fails, 1 when the matrix fails and 0 when it passes.
int runDriver(const QStringList& arguments)
{
    Options options;
    if (!parseOptions(arguments, &options))
        return 2;
    std::printf("fault matrix: seed %llu, %d attempts on exam %s\n", static_cast<unsigned long long>(options.seed),
                options.attempts, qPrintable(options.examId));
    std::fflush(stdout);
    QElapsedTimer wall;
    wall.start();

    // Holds the config, the client's data and its queue; removed on exit unless kept below.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/veltra-fault-matrix-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "fault matrix: no work directory\n");
        return 2;
    }
    TestServer testServer;
    if (!testServer.start()) {
        std::fprintf(stderr, "fault matrix: the reference server did not start\n");
        return 2;
    }
    ServerControl server(&testServer);

    Context context;
    // The child runs this very binary, started in the client role.
    context.program = QCoreApplication::applicationFilePath();
    context.dataHome = work.filePath(QStringLiteral("data"));
    context.examId = options.examId;
    context.killShim = QStringLiteral(FAULT_MATRIX_KILL_SHIM);
    context.verbose = options.verbose;
    context.configPath = work.filePath(QStringLiteral("config.ini"));
    // Where the driver expects the client's files; the READY line of each run is checked against
    // queuePath below.
    const QString clientDir = context.dataHome + QStringLiteral("/VeltraFaultMatrix/client");
    const QString queuePath = clientDir + QStringLiteral("/offline_queue.json");
    // Created ahead of time so that a corrupt queue can be written before the first client has
    // ever run.
    QDir().mkpath(clientDir);
    if (!testenv::writeServerConfig(context.configPath, testServer.apiUrl(), "[logging]\nenableDebug=false\n")) {
        std::fprintf(stderr, "fault matrix: cannot write %s\n", qPrintable(context.configPath));
        return 2;
    }

    // Enough passages of the exam for every attempt and its reruns.
    if (!testServer.addAssignments(TestServer::demoEmail(), options.examId.toInt(), options.attempts * 3 + 20)) {
        std::fprintf(stderr, "fault matrix: cannot add passages of exam %s\n", qPrintable(options.examId));
        return 2;
    }
    // A token of the demo account, used only to read the questions.
    const QString token = testServer.login().value(QStringLiteral("token")).toString();
    const QJsonArray questionArray =
        testServer
            .call(QStringLiteral("GET"), QStringLiteral("qcm/") + options.examId + QStringLiteral("/questions"), {},
                  token)
            .value(QStringLiteral("questions"))
            .toArray();
    QList<Question> questions;
    for (const QJsonValue& value : questionArray) {
        const QJsonObject q = value.toObject();
        // A question is multiple choice when its type is "multiple"; its number of options is the
        // length of its answers array.
        questions.append({q.value(QStringLiteral("type")).toString() == QLatin1String("multiple"),
                          int(q.value(QStringLiteral("answers")).toArray().size())});
    }
    if (questions.isEmpty()) {
        std::fprintf(stderr, "fault matrix: exam %s has no questions\n", qPrintable(options.examId));
        return 2;
    }
    context.questionCount = int(questions.size());
    // Ids of results already stored before the matrix, left out of the final count.
    QSet<qint64> before;
    for (const QJsonValue& row : testServer.testGet(QStringLiteral("results")).toArray())
        before.insert(row.toObject().value(QStringLiteral("id")).toInteger());

    ClientArgs base;
    base.apiUrl = testServer.apiUrl();
    base.proctoringUrl = testServer.baseUrl().toString();
    base.configPath = context.configPath;
    base.examId = options.examId;
    base.questionCount = context.questionCount;

    // One stream for the whole run: plans and answers are drawn from it in turn, so the same seed
    // and attempt count repeat the whole matrix.
    Rng rng(options.seed);
    Tally tally;
    QList<Attempt> attempts;
    for (int index = 0; index < options.attempts; ++index) {
        Attempt attempt;
        attempt.index = index;
        attempt.answers = drawAnswers(rng, questions);
        // Up to five runs per attempt, stopping at the first that prints HANDED_IN.
        for (int runNo = 0; runNo < 5 && attempt.correlationId.isEmpty(); ++runNo) {
            // Read before the plan is drawn, so that kill odds and the corruption check follow
            // what the queue holds right now.
            const int queued = offlineEntries(clientDir);
            Plan plan = drawPlan(rng, options.examId, queued > 0);
            if (runNo > 0)
                ++tally.reruns;
            attempt.plan = describe(plan);

            QByteArray corrupted;
            if (plan.corruption != Corruption::None) {
                // Written only over an empty or absent queue, so no real answers are destroyed.
                if (queued == 0) {
                    corrupted = corruptQueue(plan.corruption, plan.corruptionSeed, options.examId);
                    QFile file(queuePath);
                    // Truncate replaces any earlier content entirely, so the file holds exactly
                    // the bytes compared later.
                    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        file.write(corrupted);
                    ++tally.drawn[int(Kind::CorruptQueue)];
                } else {
                    ++tally.corruptionsSkipped;
                }
            }
            // Taken before the run, so that only a file set aside during this run counts as the
            // corrupt one.
            const QStringList asideBefore = setAsideFiles(clientDir);
            for (const ServerFault& f : plan.faults) {
                // A fault counts as drawn only when the server accepted it.
                if (testServer.setFault(f.endpoint, f.fault))
                    ++tally.drawn[int(f.kind)];
            }
            if (plan.serverDown)
                ++tally.drawn[int(Kind::ServerDown)];
            if (plan.kill)
                ++tally.drawn[int(*plan.kill)];
            // A run counts as clean only with no server fault, no outage, no kill and no
            // corruption written.
            if (plan.faults.isEmpty() && !plan.serverDown && !plan.kill && corrupted.isEmpty())
                ++tally.cleanRuns;

            if (options.verbose)
                std::printf("attempt %d run %d: %s\n", index, runNo, qPrintable(attempt.plan));
            ClientArgs args = base;
            args.answers = attempt.answers;
            const Run run = runClient(context, args, plan, server);

            // A client can exit before its outage ends, leaving the server down; this brings it
            // back before the next run, and a failure fails the matrix.
            if (!server.ensureUp())
                ++tally.serverRestartsFailed;
            // Unused faults, such as drops left over from a cut-off submission, would otherwise
            // hit the next run.
            testServer.clearFaults();

            // Only runs with a kill in their plan can set these two flags, so *plan.kill is set
            // here.
            if (run.killedByDriver || run.diedAtSave)
                ++tally.reached[int(*plan.kill)];
            if (run.serverWentDown)
                ++tally.reached[int(Kind::ServerDown)];
            // The whole matrix stops, because corruption and queue counts would point at a file
            // the client never reads.
            if (!run.queuePath.isEmpty() && run.queuePath != queuePath) {
                std::fprintf(stderr, "fault matrix: the client keeps its queue in %s, not %s\n",
                             qPrintable(run.queuePath), qPrintable(queuePath));
                return 2;
            }
            // A run that printed STARTED but not HANDED_IN may still have saved answers before
            // dying; its id is kept to check them later.
            if (run.handedIn)
                attempt.correlationId = run.correlationId;
            else if (!run.correlationId.isEmpty())
                attempt.unconfirmed << run.correlationId;
            if (run.crashed) {
                ++tally.crashes;
                tally.problems << QStringLiteral("attempt %1: client failed (exit %2%3): %4\n%5")
                                      .arg(index)
                                      .arg(run.exitCode)
                                      .arg(run.error.isEmpty() ? QString() : QStringLiteral(", ") + run.error,
                                           attempt.plan, QString::fromUtf8(run.stderrTail));
            }
            if (run.timedOut) {
                ++tally.hung;
                tally.problems << QStringLiteral("attempt %1: client hung: %2").arg(index).arg(attempt.plan);
            }
            // The corrupt file must reappear under a new set-aside name with exactly the bytes
            // written before the run.
            if (!corrupted.isEmpty()) {
                // The corrupt file must have been moved aside as it was, not overwritten.
                const QStringList aside = setAsideFiles(clientDir);
                bool intact = false;
                for (const QString& name : aside) {
                    if (asideBefore.contains(name))
                        continue;
                    QFile file(QDir(clientDir).filePath(name));
                    if (file.open(QIODevice::ReadOnly) && file.readAll() == corrupted)
                        intact = true;
                }
                if (intact) {
                    ++tally.setAsideIntact;
                    ++tally.reached[int(Kind::CorruptQueue)];
                } else {
                    ++tally.setAsideMissing;
                    tally.problems
                        << QStringLiteral("attempt %1: the corrupt queue file was not set aside intact").arg(index);
                }
            }
            // Also shows how many queue entries the run left behind.
            if (options.verbose)
                std::printf("attempt %d run %d: %s%s%s, queue %d\n", index, runNo,
                            run.handedIn ? "handed in" : "not handed in",
                            run.settled.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + run.settled),
                            run.killedByDriver || run.diedAtSave ? ", killed" : "", offlineEntries(clientDir));
        }
        // After five runs the attempt is given up and fails the matrix.
        if (attempt.correlationId.isEmpty()) {
            ++tally.notRun;
            tally.problems << QStringLiteral("attempt %1: never handed in (%2)").arg(index).arg(attempt.plan);
        }
        attempts.append(attempt);
        // A progress line every 50 attempts when not verbose.
        if (!options.verbose && (index + 1) % 50 == 0) {
            std::printf("  %d attempts, %lld s\n", index + 1, static_cast<long long>(wall.elapsed() / 1000));
            std::fflush(stdout);
        }
    }

    // The last start of the client: its sign-in and flushes replay what is left.
    testServer.clearFaults();
    // The server may have been left down by the last attempt's run.
    server.ensureUp();
    // Up to five more clients while anything is on disk; an unreadable file counts as one entry,
    // so it too keeps this going.
    for (int i = 0; i < 5 && offlineEntries(clientDir) > 0; ++i) {
        ClientArgs args = base;
        args.drainTries = 5;
        // No answers and an empty plan: the client only signs in and replays, with five tries
        // instead of the default three.
        const Run run = runClient(context, args, Plan(), server);
        if (run.crashed) {
            ++tally.crashes;
            tally.problems << QStringLiteral("final replay: client failed: %1").arg(QString::fromUtf8(run.stderrTail));
        }
    }
    // Read again after the loop, so the five runs running out also show up here.
    const int queueLeft = offlineEntries(clientDir);

    // What the server stored.
    QHash<QString, QList<QJsonObject>> stored;
    // Only rows added during the matrix, grouped by correlation id, so one id with two rows means
    // a duplicate.
    for (const QJsonValue& value : testServer.testGet(QStringLiteral("results")).toArray()) {
        const QJsonObject row = value.toObject();
        if (!before.contains(row.value(QStringLiteral("id")).toInteger()))
            stored[row.value(QStringLiteral("correlation_id")).toString()].append(row);
    }
    int storedOk = 0;
    int lost = 0;
    int duplicated = 0;
    int wrong = 0;
    int unconfirmedStored = 0;
    // Every correlation id of any attempt, confirmed or not; a stored id missing from it is a
    // submission no attempt made.
    QSet<QString> known;
    for (const Attempt& attempt : std::as_const(attempts)) {
        const QJsonObject expected = answersObject(attempt.answers);
        // required is true for a handed-in run, whose submission must be stored once with all
        // answers, and false for a run that died earlier, whose submission may be absent.
        auto check = [&](const QString& correlationId, bool required) {
            known.insert(correlationId);
            const QList<QJsonObject> rows = stored.value(correlationId);
            // A missing submission is lost only when it was handed in.
            if (rows.isEmpty()) {
                if (required) {
                    ++lost;
                    tally.problems << QStringLiteral("attempt %1: LOST %2 (%3)")
                                          .arg(attempt.index)
                                          .arg(correlationId, attempt.plan);
                }
                return;
            }
            // Every extra row of one correlation id counts as a duplicate, e.g. three rows add 2.
            if (rows.size() > 1) {
                duplicated += int(rows.size()) - 1;
                tally.problems << QStringLiteral("attempt %1: stored %2 times").arg(attempt.index).arg(rows.size());
            }
            // A client killed before the hand-in leaves the answers journaled
            // so far: the first k given, the rest unanswered. Anything else,
            // or less than all of them once handed in, is wrong.
            const auto journaled = [&](const QJsonObject& answers) {
                // Every question must have a key, answered or not.
                if (answers.size() != expected.size())
                    return false;
                // Given [2, -1, 5, 3], stored {2, -1, -1, -1} passes: index 0 matches, index 1
                // matches as -1, index 2 is -1 where 5 was given, so from there on everything must
                // be -1. Stored {2, 5, -1, -1} fails at index 1.
                bool unansweredFromHere = false;
                for (int i = 0; i < attempt.answers.size(); ++i) {
                    // A missing or non-numeric value becomes -2, which matches neither a given
                    // answer nor -1.
                    const int value = answers.value(QString::number(i)).toInt(-2);
                    if (value == attempt.answers.at(i) && !unansweredFromHere)
                        continue;
                    if (value != -1)
                        return false;
                    unansweredFromHere = true;
                }
                return true;
            };
            bool allRight = true;
            for (const QJsonObject& row : rows) {
                const QJsonObject answers = row.value(QStringLiteral("answers")).toObject();
                // Handed-in rows must match exactly; rows of unconfirmed runs may match exactly or
                // be a journaled prefix.
                if (answers != expected && (required || !journaled(answers)))
                    allRight = false;
            }
            if (!allRight) {
                ++wrong;
                tally.problems
                    << QStringLiteral("attempt %1: stored answers differ from those given").arg(attempt.index);
            }
            // An unconfirmed submission is counted as stored even when its answers were wrong; the
            // wrong count records that separately.
            if (required && allRight)
                ++storedOk;
            else if (!required)
                ++unconfirmedStored;
        };
        // An attempt never handed in has no required id, only its unconfirmed ones.
        if (!attempt.correlationId.isEmpty())
            check(attempt.correlationId, true);
        for (const QString& correlationId : attempt.unconfirmed)
            check(correlationId, false);
    }
    // Counts rows, not ids, so a stray id stored twice adds 2.
    int unexpected = 0;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!known.contains(it.key())) {
            unexpected += int(it.value().size());
            tally.problems << QStringLiteral("a submission no attempt made: correlation id \"%1\"").arg(it.key());
        }
    }

    // Attempts that got a HANDED_IN line in one of their runs.
    const int handedIn = options.attempts - tally.notRun;
    std::printf("\nfault matrix: seed %llu\n", static_cast<unsigned long long>(options.seed));
    std::printf("attempts            %d (handed in %d)\n", options.attempts, handedIn);
    std::printf("client runs         %d (%d again after a client died before the hand-in), %d without any fault\n",
                options.attempts + tally.reruns, tally.reruns, tally.cleanRuns);
    std::printf("faults drawn per run (reached):\n");
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = Kind(k);
        // Server-side faults are only armed, with nothing to show they were hit, so only the other
        // five kinds print a reached count.
        const bool hasReach = kind != Kind::Storm && kind != Kind::RateLimited && kind != Kind::Dropped &&
                              kind != Kind::DroppedAnswer && kind != Kind::Slow;
        if (hasReach)
            std::printf("  %-40s %5d (%d)\n", kindLabel(kind), tally.drawn[k], tally.reached[k]);
        else
            std::printf("  %-40s %5d\n", kindLabel(kind), tally.drawn[k]);
    }
    if (tally.corruptionsSkipped > 0)
        std::printf("  (corruption not applied while the queue held answers: %d)\n", tally.corruptionsSkipped);
    std::printf("corrupt queue files set aside intact  %d of %d\n", tally.setAsideIntact,
                tally.setAsideIntact + tally.setAsideMissing);
    std::printf("submissions stored  %d\n", storedOk + unconfirmedStored);
    std::printf("  of attempts handed in, exactly once with the answers given  %d\n", storedOk);
    std::printf("  of clients killed while handing in (not counted as handed in)  %d\n", unconfirmedStored);
    std::printf("lost                %d\n", lost);
    std::printf("duplicated          %d\n", duplicated);
    std::printf("wrong answers       %d\n", wrong);
    std::printf("not from any attempt %d\n", unexpected);
    std::printf("client queue after the final replay  %d entries\n", queueLeft);
    std::printf("client crashes %d, hung %d, attempts never handed in %d, failed server restarts %d\n", tally.crashes,
                tally.hung, tally.notRun, tally.serverRestartsFailed);
    std::printf("duration            %lld s\n", static_cast<long long>(wall.elapsed() / 1000));

    // storedOk == handedIn requires every handed-in attempt to have been stored exactly once with
    // the answers given.
    const bool pass = lost == 0 && duplicated == 0 && wrong == 0 && unexpected == 0 && queueLeft == 0 &&
                      tally.crashes == 0 && tally.hung == 0 && tally.notRun == 0 && tally.setAsideMissing == 0 &&
                      tally.serverRestartsFailed == 0 && storedOk == handedIn;
    if (!tally.problems.isEmpty()) {
        std::printf("\nproblems:\n");
        for (const QString& problem : std::as_const(tally.problems))
            std::printf("  %s\n", qPrintable(problem));
    }
    // Kept on failure so the client's files and the set-aside queues can be looked at.
    if (!pass || options.keep) {
        work.setAutoRemove(false);
        std::printf("work directory kept: %s\n", qPrintable(work.path()));
    }
    std::printf("%s (replay with --seed %llu)\n", pass ? "PASS" : "FAIL",
                static_cast<unsigned long long>(options.seed));
    // 0 on pass and 1 on fail; setup errors returned 2 earlier.
    return pass ? 0 : 1;
}

} // namespace faultmatrix
