/*
 * Runs a soak from outside the client. It prepares a work folder, starts a reference server over
 * TLS, starts this same executable as the client, follows that child until it ends, then reports.
 * start calls prepare, which makes the folders, certificates, server, config, blink frames and the
 * first secrets, and then launchClient, which starts the child with its home folders redirected.
 * While the child runs, onClientOutput splits its standard output into protocol lines that set the
 * phase, add secrets, store the summary or record errors. At the same time takeSample reads the
 * child's CPU and memory from /proc each second and tags each sample with the phase. When the
 * child ends, conclude gathers the server's records for the attempt, prints the figures, scans the
 * folder for secrets and exits 0 only with no error, no secret found and every goal met.
 */
#include "SoakMonitor.h"

#include "SoakProtocol.h"

#include "FaceFixture.h"
#include "support/TestEnv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcessEnvironment>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace soak {

namespace {

// A folder that holds this marker file was made by a soak and may be emptied by the next one.
const QString kMarker = QStringLiteral(".veltra-soak");
const QString kExamId = QStringLiteral("2");
// Samples once a second with a precise timer, so each per-interval CPU figure covers close to one
// second.
constexpr int kSampleMs = 1000;
// Sign-in, presence checks and the finish on top of the attempt itself.
constexpr int kSlackSeconds = 600;
// The production pace of answers. launchClient divides it by the accelerate factor, so --fast
// gives one answer every 900 ms.
constexpr int kProductionAnswerMs = 45000;

bool isPresence(const QString& phase)
{
    // A recheck counts as both presence and attempt, which lets conclude report re-check CPU apart
    // from the calm attempt.
    return phase == QLatin1String("presence") || phase == QLatin1String("recheck");
}

bool isAttempt(const QString& phase)
{
    return phase == QLatin1String("attempt") || phase == QLatin1String("recheck");
}

QString clockText(double seconds)
{
    // Rounds to whole seconds, then prints minutes and two-digit seconds: 125.4 becomes 2:05.
    const int s = int(std::lround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void out(const QString& text)
{
    // Flushes after each line, so a long run's progress shows at once even when output goes to a
    // pipe or a file.
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

QJsonArray withValue(const QJsonValue& rows, const QString& key, const QString& value)
{
    // Keeps the rows whose value under key equals value as a string. A value that is not an array
    // yields an empty result.
    QJsonArray picked;
    for (const QJsonValue& row : rows.toArray()) {
        if (row.toObject().value(key).toString() == value)
            picked.append(row);
    }
    return picked;
}

} // namespace

Monitor::Monitor(const MonitorOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    m_sampler = new QTimer(this);
    m_sampler->setInterval(kSampleMs);
    m_sampler->setTimerType(Qt::PreciseTimer);
    connect(m_sampler, &QTimer::timeout, this, &Monitor::takeSample);
    m_overall = new QTimer(this);
    m_overall->setSingleShot(true);
    // The kill makes the process emit finished, so onClientFinished and conclude still run and
    // report this error.
    connect(m_overall, &QTimer::timeout, this, [this]() {
        m_errors << QStringLiteral("the client did not finish in time; killed");
        if (m_client)
            m_client->kill();
    });
}

Monitor::~Monitor()
{
    // Kills a client that is still running when the monitor is destroyed, and waits up to 5 s for
    // it to end.
    if (m_client && m_client->state() != QProcess::NotRunning) {
        m_client->kill();
        m_client->waitForFinished(5000);
    }
}

QString Monitor::path(const QString& relative) const
{
    // Every path of the run is resolved under the work folder.
    return QDir(m_options.workDir).filePath(relative);
}

void Monitor::start()
{
    QString error;
    if (!prepare(&error)) {
        out(QStringLiteral("soak: ") + error);
        // Exit code 2 marks a setup failure, which keeps it apart from 1 for a run that failed.
        QCoreApplication::exit(2);
        return;
    }
    launchClient();
}

bool Monitor::prepare(QString* error)
{
    QDir dir(m_options.workDir);
    // Only a folder this program made is ever emptied.
    if (dir.exists() && !dir.isEmpty() && !dir.exists(kMarker)) {
        *error = QStringLiteral("%1 exists and is not a soak folder; not emptying it").arg(m_options.workDir);
        return false;
    }
    // Removing the folder first means each run starts empty, and the secret scan sees only this
    // run's files.
    dir.removeRecursively();
    for (const QString& sub :
         {QStringLiteral("server"), QStringLiteral("client/data"), QStringLiteral("client/config"),
          QStringLiteral("client/cache"), QStringLiteral("client/home"), QStringLiteral("fixtures")}) {
        if (!QDir().mkpath(path(sub))) {
            *error = QStringLiteral("cannot create ") + path(sub);
            return false;
        }
    }
    // The marker lets a later run empty this folder again.
    QFile marker(path(kMarker));
    if (!marker.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write in ") + m_options.workDir;
        return false;
    }
    marker.close();

    // Over TLS as in production, with a chain made for this run.
    if (!m_certs.generate(path(QStringLiteral("tls")))) {
        *error = QStringLiteral("cannot make the TLS certificates (openssl?)");
        return false;
    }
    // The server presents the chain certificate with the leaf key; the client trusts the root,
    // which launchClient passes to it with --ca.
    TestServer::Options server = TestServer::Options::https(m_certs.chainCert, m_certs.leafKey);
    server.dbPath = path(QStringLiteral("server/server.sqlite"));
    server.extraArgs << QStringLiteral("--verbose");
    if (!m_server.start(server)) {
        *error = QStringLiteral("the reference server did not start (VELTRA_SERVER_BIN?)");
        return false;
    }
    // The client's config points at this server's API URL.
    if (!testenv::writeServerConfig(path(QStringLiteral("client/config.ini")), m_server.apiUrl())) {
        *error = QStringLiteral("cannot write config.ini");
        return false;
    }
    // Eyes open, a blink, eyes open: enough for one counted blink per check.
    const QString pattern =
        facefixture::writeSequence(path(QStringLiteral("fixtures/blink")),
                                   facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, 'o')));
    if (pattern.isEmpty()) {
        *error = QStringLiteral("cannot write the presence frames");
        return false;
    }
    m_pattern = pattern;
    // The demo password is the first secret searched for. The client adds its tokens later over
    // the protocol.
    m_secrets.append({QStringLiteral("demo password"), TestServer::demoPassword().toUtf8()});
    return armTimeLimit(error);
}

bool Monitor::armTimeLimit(QString* error)
{
    // The monitor's own sign-in issues a token too: it is one more secret.
    const QString token = m_server.login().value(QStringLiteral("token")).toString();
    if (token.isEmpty()) {
        *error = QStringLiteral("the demo candidate cannot sign in");
        return false;
    }
    m_secrets.append({QStringLiteral("bearer token (monitor)"), token.toUtf8()});
    int status = 0;
    QJsonObject questions =
        m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/%1/questions").arg(kExamId), {}, token, &status);
    m_timeLimitMinutes = questions.value(QStringLiteral("time_limit")).toInt();
    if (status != 200 || m_timeLimitMinutes <= 0) {
        *error = QStringLiteral("exam %1 has no question set").arg(kExamId);
        return false;
    }
    // Rounds up to whole minutes: a 3600 s attempt plus 600 s of slack gives (4200 + 59) / 60 = 70
    // minutes.
    const int needed = (m_options.seconds + kSlackSeconds + 59) / 60;
    if (m_timeLimitMinutes >= needed)
        return true;
    // A longer run gets the same questions with a longer time limit.
    questions.insert(QStringLiteral("time_limit"), needed);
    m_timeLimitMinutes = needed;
    // The altered questions are registered as a fault on the questions route with a count of 1.
    // This happens after the monitor's own request above.
    if (!m_server.setFault(
            QStringLiteral("qcm/%1/questions").arg(kExamId),
            {{QStringLiteral("count"), 1},
             {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(questions).toJson(QJsonDocument::Compact))}})) {
        *error = QStringLiteral("cannot lengthen the exam's time limit");
        return false;
    }
    return true;
}

void Monitor::launchClient()
{
    m_client = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The client writes its log, queue and spool where the soak can read them
    // back, and nowhere in the real user's folders.
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("client/home")));
    // Each XDG base folder is redirected into the work folder, so the secret scan covers
    // everything the client writes there.
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("client/data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("client/config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("client/cache")));
    // The no-timers test variable is removed, so the client's surveillance timers run even when
    // the monitor's environment sets it.
    env.remove(QStringLiteral("VELTRA_TEST_NO_TIMERS"));
    m_client->setProcessEnvironment(env);
    // The client's standard error, including watch's unexpected-dialog lines, goes to console.log,
    // which lies inside the scanned folder.
    m_client->setStandardErrorFile(path(QStringLiteral("client/console.log")));
    connect(m_client, &QProcess::readyReadStandardOutput, this, &Monitor::onClientOutput);
    connect(m_client, &QProcess::finished, this, &Monitor::onClientFinished);
    // The same executable is started with --client and with the config, blink frames, root
    // certificate and server address prepared above.
    const QStringList args{QStringLiteral("--client"),
                           QStringLiteral("--config"),
                           path(QStringLiteral("client/config.ini")),
                           QStringLiteral("--pattern"),
                           m_pattern,
                           QStringLiteral("--ca"),
                           m_certs.rootCert,
                           QStringLiteral("--proctoring"),
                           m_server.baseUrl().toString(),
                           QStringLiteral("--exam"),
                           kExamId,
                           QStringLiteral("--seconds"),
                           QString::number(m_options.seconds),
                           QStringLiteral("--answer-every-ms"),
                           QString::number(kProductionAnswerMs / m_options.accelerate),
                           QStringLiteral("--accelerate"),
                           QString::number(m_options.accelerate)};
    out(QStringLiteral("soak: %1 intervals, attempt of %2 (exam %3, time limit %4 min), work folder %5")
            .arg(m_options.accelerate > 1 ? QStringLiteral("surveillance at %1x").arg(m_options.accelerate)
                                          : QStringLiteral("production"),
                 clockText(m_options.seconds), kExamId)
            .arg(m_timeLimitMinutes)
            .arg(m_options.workDir));
    m_client->start(QCoreApplication::applicationFilePath(), args);
    // If the process does not start within 15 s, conclude runs at once with that error.
    if (!m_client->waitForStarted(15000)) {
        m_errors << QStringLiteral("the client process did not start");
        conclude();
        return;
    }
    m_clientPid = m_client->processId();
    // The clock starts with the first sample, so sample times and phase times share one origin.
    // The overall limit is the attempt plus 600 s of slack: 1200 s for a 600 s attempt.
    m_clock.start();
    takeSample();
    m_sampler->start();
    m_overall->start((m_options.seconds + kSlackSeconds) * 1000);
}

void Monitor::onClientOutput()
{
    // Partial output is kept until its newline arrives. Lines without the protocol prefix are
    // dropped.
    m_pending += m_client->readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        if (line.startsWith(protocol::kPrefix))
            handleLine(line.mid(protocol::kPrefix.size()));
    }
}

void Monitor::handleLine(const QByteArray& line)
{
    // The kind runs up to the first space, and the payload is the rest; a line with no space is a
    // kind with an empty payload.
    const qsizetype space = line.indexOf(' ');
    const QByteArray kind = space < 0 ? line : line.left(space);
    const QByteArray payload = space < 0 ? QByteArray() : line.mid(space + 1);
    // Times are taken from the monitor's clock, and read 0 before the client has started.
    const double at = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0;
    if (kind == "phase") {
        m_phase = QString::fromUtf8(payload);
        if (isPresence(m_phase))
            m_presenceSinceSample = true;
        out(QStringLiteral("  %1  phase %2").arg(clockText(at), m_phase));
    } else if (kind == "secret") {
        // A secret payload is a name, a space and base64. Empty values and exact duplicates of a
        // name with its value are skipped.
        const qsizetype split = payload.indexOf(' ');
        const QString name = QString::fromUtf8(payload.left(split));
        const QByteArray value = QByteArray::fromBase64(payload.mid(split + 1));
        const QPair<QString, QByteArray> secret{name, value};
        if (split > 0 && !value.isEmpty() && !m_secrets.contains(secret))
            m_secrets.append(secret);
    } else if (kind == "summary") {
        m_summary = QJsonDocument::fromJson(payload).object();
    } else if (kind == "error") {
        m_errors << QStringLiteral("client: ") + QString::fromUtf8(payload);
        out(QStringLiteral("  %1  client error: %2").arg(clockText(at), QString::fromUtf8(payload)));
    }
}

void Monitor::takeSample()
{
    ProcReading reading;
    // No sample is taken without a pid, or when /proc cannot be read for it, for example after the
    // process has ended.
    if (m_clientPid <= 0 || !readProc(m_clientPid, &reading))
        return;
    Sample sample;
    sample.seconds = m_clock.elapsed() / 1000.0;
    sample.proc = reading;
    sample.phase = m_phase;
    // A sample counts as presence if a presence phase held at any point since the previous sample,
    // after which the flag starts over from the current phase.
    sample.presence = m_presenceSinceSample || isPresence(m_phase);
    m_presenceSinceSample = isPresence(m_phase);
    // A sample counts as attempt only when both it and the previous sample were in the attempt, so
    // the interval it closes starts and ends inside the attempt.
    sample.attempt = isAttempt(m_phase) && !m_samples.isEmpty() && isAttempt(m_samples.last().phase);
    m_samples.append(sample);
    // A line a minute, so a long run shows it is alive.
    if (m_samples.size() > 1 && m_samples.size() % 60 == 1) {
        const Sample& minuteAgo = m_samples.at(m_samples.size() - 61);
        const double cpu = 100.0 * double(reading.cpuTicks - minuteAgo.proc.cpuTicks) / double(clockTicksPerSecond()) /
                           (sample.seconds - minuteAgo.seconds);
        out(QStringLiteral("  %1  cpu %2 % over the last minute, rss %3 MB")
                .arg(clockText(sample.seconds))
                .arg(cpu, 0, 'f', 2)
                .arg(double(reading.rssKb) / 1024.0, 0, 'f', 1));
    }
}

void Monitor::onClientFinished(int code, QProcess::ExitStatus status)
{
    m_sampler->stop();
    m_overall->stop();
    // Drains any output still buffered, so the last phase and summary lines are handled before
    // concluding.
    onClientOutput();
    if (status != QProcess::NormalExit || code != 0)
        m_errors << QStringLiteral("the client process ended with %1")
                        .arg(status == QProcess::NormalExit ? QStringLiteral("code %1").arg(code)
                                                            : QStringLiteral("a crash"));
    conclude();
}

QJsonObject Monitor::serverActivity()
{
    // The server's test listings are filtered by the attempt and correlation ids that the client's
    // summary reported.
    const QString attempt = m_summary.value(QStringLiteral("attemptId")).toString();
    const QString correlation = m_summary.value(QStringLiteral("correlationId")).toString();
    const QJsonArray results =
        withValue(m_server.testGet(QStringLiteral("results")), QStringLiteral("correlation_id"), correlation);
    const QJsonArray media =
        withValue(m_server.testGet(QStringLiteral("media")), QStringLiteral("attempt_id"), attempt);
    const QJsonArray events =
        withValue(m_server.testGet(QStringLiteral("events")), QStringLiteral("attempt_id"), attempt);
    const QJsonArray sessions =
        withValue(m_server.testGet(QStringLiteral("sessions")), QStringLiteral("attempt_id"), attempt);
    int screens = 0, photos = 0, answerPhotos = 0;
    double bytes = 0;
    for (const QJsonValue& m : media) {
        const QJsonObject meta = m.toObject().value(QStringLiteral("meta")).toObject();
        // Media whose kind is not screen count as webcam photos. A trigger of answer counts toward
        // answer photos, whatever the kind.
        if (meta.value(QStringLiteral("kind")).toString() == QLatin1String("screen"))
            ++screens;
        else
            ++photos;
        if (meta.value(QStringLiteral("trigger")).toString() == QLatin1String("answer"))
            ++answerPhotos;
        bytes += m.toObject().value(QStringLiteral("size")).toDouble();
    }
    QMap<QString, int> types;
    for (const QJsonValue& e : events)
        ++types[e.toObject().value(QStringLiteral("type")).toString()];
    QJsonObject eventTypes;
    for (auto it = types.constBegin(); it != types.constEnd(); ++it)
        eventTypes.insert(it.key(), it.value());
    // Only the first session and the first result are read. An empty list gives an empty object,
    // and so zero figures.
    const QJsonObject session = sessions.isEmpty() ? QJsonObject() : sessions.first().toObject();
    const QJsonObject result = results.isEmpty() ? QJsonObject() : results.first().toObject();
    return {{QStringLiteral("submissions"), int(results.size())},
            {QStringLiteral("answersStored"), result.value(QStringLiteral("answers")).toObject().size()},
            {QStringLiteral("screenshots"), screens},
            {QStringLiteral("webcamPhotos"), photos},
            {QStringLiteral("answerPhotos"), answerPhotos},
            {QStringLiteral("mediaMb"), bytes / 1048576.0},
            {QStringLiteral("heartbeats"), session.value(QStringLiteral("heartbeats")).toInt()},
            {QStringLiteral("sessionStatus"), session.value(QStringLiteral("status")).toString()},
            {QStringLiteral("events"), int(events.size())},
            {QStringLiteral("eventTypes"), eventTypes}};
}

bool Monitor::reportSecrets()
{
    QStringList kinds;
    for (const auto& secret : std::as_const(m_secrets)) {
        // A short secret is flagged as an error, but is still searched for.
        if (secret.second.size() < 8)
            m_errors << QStringLiteral("a %1 of fewer than 8 characters cannot be searched for").arg(secret.first);
        kinds << secret.first;
    }
    // The server's database keeps each account's proctoring key by design
    // (it verifies the signatures with it); everything else is searched.
    const ScanResult scan =
        scanForSecrets({m_options.workDir}, m_secrets,
                       {QStringLiteral("server.sqlite"), QStringLiteral("server.sqlite-wal"),
                        QStringLiteral("server.sqlite-shm"), QStringLiteral("server.sqlite-journal")});
    out(QStringLiteral("  secrets: %1 searched for in %2 files (%3 MB: client log and rotations, console, "
                       "offline queue, spool, server output and stored media), by content and by name")
            .arg(kinds.join(QStringLiteral(", ")))
            .arg(scan.files)
            .arg(double(scan.bytes) / 1048576.0, 0, 'f', 1));
    // Checking the client log's expected path keeps a scan from passing only because the log was
    // written somewhere else.
    const bool sawClientLog =
        QFile::exists(path(QStringLiteral("client/data/Veltra/Veltra Exam Client/veltra.json.log")));
    if (!sawClientLog)
        m_errors << QStringLiteral("the client log was not where the scan looked for it");
    for (const SecretHit& hit : scan.hits)
        out(QStringLiteral("  SECRET FOUND: the %1 in the %2 of %3")
                .arg(hit.kind, hit.inName ? QStringLiteral("name") : QStringLiteral("content"), hit.file));
    if (scan.hits.isEmpty())
        out(QStringLiteral("  secrets: none found"));
    // True only when the scan found no secret, by content or by name.
    return scan.hits.isEmpty();
}

void Monitor::writeSamples() const
{
    QFile csv(path(QStringLiteral("samples.csv")));
    if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    csv.write("seconds,cpu_percent,rss_mb,phase\n");
    // Each row covers the interval that ends at sample i, so there is one row fewer than samples.
    // CPU is a percentage of one core, worked out as in takeSample.
    for (qsizetype i = 1; i < m_samples.size(); ++i) {
        const Sample& s = m_samples.at(i);
        const Sample& p = m_samples.at(i - 1);
        const double cpu =
            100.0 * double(s.proc.cpuTicks - p.proc.cpuTicks) / double(clockTicksPerSecond()) / (s.seconds - p.seconds);
        csv.write(QStringLiteral("%1,%2,%3,%4\n")
                      .arg(s.seconds, 0, 'f', 3)
                      .arg(cpu, 0, 'f', 2)
                      .arg(double(s.proc.rssKb) / 1024.0, 0, 'f', 2)
                      .arg(s.phase)
                      .toUtf8());
    }
}

void Monitor::conclude()
{
    // A client that stopped before done, with no other error recorded, still fails with this
    // message.
    if (m_phase != QLatin1String("done") && m_errors.isEmpty())
        m_errors << QStringLiteral("the client stopped before the end of the attempt");
    // The server's records are read before it is stopped, and its output is saved afterwards.
    const QJsonObject activity = serverActivity();
    QFile serverLog(path(QStringLiteral("server/output.log")));
    m_server.stop();
    if (serverLog.open(QIODevice::WriteOnly))
        serverLog.write(m_server.serverOutput());
    serverLog.close();
    writeSamples();

    const qint64 ticks = clockTicksPerSecond();
    // The attempt and presence flags of each sample pick the interval sets: the calm attempt, the
    // re-checks, the first presence check before the attempt, and the whole run.
    const CpuFigures calm = cpuFigures(m_samples, ticks, [](const Sample& s) { return s.attempt && !s.presence; });
    const CpuFigures rechecks = cpuFigures(m_samples, ticks, [](const Sample& s) { return s.attempt && s.presence; });
    const CpuFigures first = cpuFigures(
        m_samples, ticks, [](const Sample& s) { return !s.attempt && s.phase == QLatin1String("presence"); });
    const CpuFigures whole = cpuFigures(m_samples, ticks, [](const Sample&) { return true; });
    // The RSS curve gets one point per minute up to 20 minutes, otherwise 11 points, and never
    // fewer than 2. A 600 s run gives 11 points, a 1800 s run also 11, and a 30 s run 2.
    const int points = m_options.seconds <= 1200 ? m_options.seconds / 60 + 1 : 11;
    const RssFigures rss = rssFigures(m_samples, std::max(points, 2));

    out(QStringLiteral("soak report (%1)")
            .arg(m_options.accelerate > 1
                     ? QStringLiteral("surveillance at %1x its intervals").arg(m_options.accelerate)
                     : QStringLiteral("production intervals")));
    out(QStringLiteral("  client: its own process (pid %1), sampled from /proc every %2 ms by this one")
            .arg(m_clientPid)
            .arg(kSampleMs));
    out(QStringLiteral("  CPU, % of one core, attempt outside presence checks: mean %1, peak %2 (%3 intervals)")
            .arg(calm.meanPercent, 0, 'f', 2)
            .arg(calm.peakPercent, 0, 'f', 1)
            .arg(calm.intervals));
    out(QStringLiteral("  CPU during presence checks: before the attempt mean %1 (%2 s), re-checks mean %3 (%4 s)")
            .arg(first.meanPercent, 0, 'f', 1)
            .arg(first.intervals)
            .arg(rechecks.meanPercent, 0, 'f', 1)
            .arg(rechecks.intervals));
    out(QStringLiteral("  CPU over the whole run (start-up to results): mean %1, peak %2")
            .arg(whole.meanPercent, 0, 'f', 2)
            .arg(whole.peakPercent, 0, 'f', 1));
    out(QStringLiteral("  RSS during the attempt: start %1 MB, end %2 MB, peak %3 MB, growth %4 MB "
                       "(second half %5 MB)")
            .arg(rss.startMb, 0, 'f', 1)
            .arg(rss.endMb, 0, 'f', 1)
            .arg(rss.peakMb, 0, 'f', 1)
            .arg(rss.growthMb(), 0, 'f', 1)
            .arg(rss.lateGrowthMb, 0, 'f', 1));
    QStringList curve;
    for (const auto& [at, value] : rss.curve)
        curve << QStringLiteral("%1 %2").arg(clockText(at)).arg(value, 0, 'f', 1);
    out(QStringLiteral("  RSS curve (m:ss MB): ") + curve.join(QStringLiteral(" | ")));
    const QJsonObject fired = m_summary.value(QStringLiteral("fired")).toObject();
    out(QStringLiteral("  client: %1 answers, %2 presence re-checks; timers fired: heartbeat %3, screenshot %4, "
                       "process check %5, photo %6; webcam images %7")
            .arg(m_summary.value(QStringLiteral("answers")).toInt())
            .arg(m_summary.value(QStringLiteral("rechecks")).toInt())
            .arg(fired.value(QStringLiteral("heartbeats")).toInt())
            .arg(fired.value(QStringLiteral("screenshots")).toInt())
            .arg(fired.value(QStringLiteral("processChecks")).toInt())
            .arg(fired.value(QStringLiteral("photoTimer")).toInt())
            .arg(fired.value(QStringLiteral("webcamImages")).toInt()));
    out(QStringLiteral("  server stored: %1 submission (%2 answers), %3 screenshots, %4 webcam photos (%5 after an "
                       "answer, %6 MB in all), %7 heartbeats (session %8), %9 proctoring events")
            .arg(activity.value(QStringLiteral("submissions")).toInt())
            .arg(activity.value(QStringLiteral("answersStored")).toInt())
            .arg(activity.value(QStringLiteral("screenshots")).toInt())
            .arg(activity.value(QStringLiteral("webcamPhotos")).toInt())
            .arg(activity.value(QStringLiteral("answerPhotos")).toInt())
            .arg(activity.value(QStringLiteral("mediaMb")).toDouble(), 0, 'f', 1)
            .arg(activity.value(QStringLiteral("heartbeats")).toInt())
            .arg(activity.value(QStringLiteral("sessionStatus")).toString())
            .arg(activity.value(QStringLiteral("events")).toInt()));
    if (m_summary.value(QStringLiteral("unexpectedDialogs")).toInt() > 0)
        m_errors << QStringLiteral("%1 unexpected dialogs during the attempt (see client/console.log)")
                        .arg(m_summary.value(QStringLiteral("unexpectedDialogs")).toInt());
    // Exactly one stored submission is required only when the client reached done.
    if (m_phase == QLatin1String("done") && activity.value(QStringLiteral("submissions")).toInt() != 1)
        m_errors << QStringLiteral("the server does not hold exactly one submission of the attempt");

    // The secret scan runs last, so the files written above, such as the server output and
    // samples.csv, are searched too.
    const bool clean = reportSecrets();
    bool goals = true;
    if (m_options.checkGoals) {
        QStringList verdicts;
        const auto judge = [&](bool met, const QString& what) {
            goals = goals && met;
            verdicts << what + (met ? QStringLiteral(": met") : QStringLiteral(": MISSED"));
        };
        // The budgets are a real attempt's; the fast mode is there to show that
        // the memory stops growing once every path has run.
        if (m_options.accelerate <= 1) {
            judge(
                calm.meanPercent <= m_options.maxCpuPercent,
                QStringLiteral("mean CPU %1 % <= %2 %").arg(calm.meanPercent, 0, 'f', 2).arg(m_options.maxCpuPercent));
            judge(
                rss.growthMb() <= m_options.maxGrowthMb,
                QStringLiteral("RSS growth %1 MB <= %2 MB").arg(rss.growthMb(), 0, 'f', 1).arg(m_options.maxGrowthMb));
        }
        if (m_options.accelerate > 1)
            judge(rss.lateGrowthMb <= m_options.maxLateGrowthMb,
                  QStringLiteral("RSS flat in the second half (%1 MB <= %2 MB)")
                      .arg(rss.lateGrowthMb, 0, 'f', 1)
                      .arg(m_options.maxLateGrowthMb));
        out(QStringLiteral("  goals: ") + verdicts.join(QStringLiteral("; ")));
    }
    for (const QString& error : std::as_const(m_errors))
        out(QStringLiteral("  FAILED: ") + error);
    out(QStringLiteral("  samples: %1").arg(path(QStringLiteral("samples.csv"))));
    // Exit 0 needs no recorded error, no secret found and every judged goal met.
    QCoreApplication::exit(m_errors.isEmpty() && clean && goals ? 0 : 1);
}

int runMonitor(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the client's main window through one long exam attempt against the reference server and reports "
        "its CPU and memory use and any secret found in the files it wrote."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Length of the attempt (default 10)."),
                                     QStringLiteral("minutes"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the attempt in seconds."),
                                     QStringLiteral("seconds"));
    const QCommandLineOption fast(
        QStringLiteral("fast"), QStringLiteral("Run the surveillance timers at 50 times their rate, to expose leaks."));
    const QCommandLineOption workDir(QStringLiteral("workdir"),
                                     QStringLiteral("Folder for the run's files (emptied first; default soak-run)."),
                                     QStringLiteral("dir"), QStringLiteral("soak-run"));
    const QCommandLineOption noGoals(QStringLiteral("no-goals"),
                                     QStringLiteral("Report the figures without judging them (smoke runs)."));
    parser.addOptions({minutes, seconds, fast, workDir, noGoals});
    parser.process(application);

    MonitorOptions options;
    // seconds takes precedence over minutes. Minutes may be fractional, so 1.5 gives 90 s; without
    // either, the MonitorOptions default applies.
    if (parser.isSet(seconds))
        options.seconds = parser.value(seconds).toInt();
    else if (parser.isSet(minutes))
        options.seconds = int(parser.value(minutes).toDouble() * 60);
    if (options.seconds <= 0) {
        std::fprintf(stderr, "soak: the length must be above 0\n");
        return 2;
    }
    // --fast divides the surveillance intervals and the answer pace by 50.
    options.accelerate = parser.isSet(fast) ? 50 : 1;
    // Made absolute, so every path passed to the client and to the scan is absolute.
    options.workDir = QDir(parser.value(workDir)).absolutePath();
    options.checkGoals = !parser.isSet(noGoals);

    Monitor monitor(options);
    QTimer::singleShot(0, &monitor, &Monitor::start);
    return QCoreApplication::exec();
}

} // namespace soak
