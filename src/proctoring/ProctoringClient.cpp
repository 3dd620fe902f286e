/*
 * Sends proctoring events and media files to a service over HTTP, signing each request with
 * HMAC-SHA-256. resolveBaseUrl chooses the base address from the explicit setting or the
 * ConfigManager and accepts it only for a loopback host, a host on the whitelist, or https.
 * sendEvent and postHeldReport both go through postEvent; finish and summary reports are first
 * written to a ReportSpool and are released only after success or a lasting 4xx refusal, so they
 * survive a failed send and can be resent later. uploadMedia posts a multipart form and, when
 * asked, writes media that failed into a spool directory that purgeSpool empties. m_pending counts
 * requests still in flight.
 */
#include "proctoring/ProctoringClient.h"

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "proctoring/ProctoringEventTypes.h"
#include "proctoring/ReportSpool.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace {

const QString kComp = QStringLiteral("proctor");
const QString kEventsPath = QStringLiteral("proctoring/events");
const QString kUploadPath = QStringLiteral("proctoring/upload");

// A hung service must not keep an upload (and its spool copy) in limbo forever.
constexpr int kDefaultTransferTimeoutMs = 30000;
// At most this many bytes of a failed reply's body go into the log record.
constexpr int kReplySnippetBytes = 200;

QString appendIndexPhp(QString candidate)
{
    if (candidate.endsWith(QStringLiteral("index.php")))
        return candidate;
    if (!candidate.endsWith(QLatin1Char('/')))
        candidate += QLatin1Char('/');
    return candidate + QStringLiteral("index.php");
}

// A null value would make Qt drop the header; these headers are sent even when empty.
QByteArray presentValue(const QByteArray& value)
{
    return value.isNull() ? QByteArray("") : value;
}

void setSignatureHeader(QNetworkRequest& request, const QByteArray& signature)
{
    request.setRawHeader("X-Signature", presentValue(signature));
}

// Only a 2xx answer means the service took the event or the medium; a
// redirect is never followed (it would turn the POST into a GET elsewhere and
// carry the signature along) and counts as a failure.
bool delivered(QNetworkReply* reply)
{
    // With no HTTP answer at all, such as a refused connection or a timeout, the attribute is
    // invalid and toInt() gives 0, so the result is false.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

QJsonObject failureData(QNetworkReply* reply)
{
    // read() consumes these bytes from the reply, so they are the start of the body as it arrived.
    const QByteArray head = reply->read(kReplySnippetBytes);
    return {{QStringLiteral("http"), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()},
            {QStringLiteral("reply"), QString::fromUtf8(head)},
            {QStringLiteral("error"), reply->errorString()}};
}

} // namespace

ProctoringClient::ProctoringClient(QObject* parent)
    : QObject(parent)
    , m_instance(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_reports(std::make_unique<ReportSpool>())
    , m_networkAccess(new QNetworkAccessManager(this))
{
    // A transfer that stalls this long is aborted and finishes with an error, which delivered()
    // reports as a failure.
    m_networkAccess->setTransferTimeout(kDefaultTransferTimeoutMs);
    m_networkAccess->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ProctoringClient::~ProctoringClient() = default;

void ProctoringClient::setConfigManager(ConfigManager* configManager)
{
    m_configManager = configManager;
    // A null manager, or one without a proctoring URL, leaves any base set earlier in place.
    if (!configManager)
        return;
    const QString url = configManager->proctoringBaseUrl();
    if (!url.isEmpty())
        m_baseUrl = url;
}

void ProctoringClient::setBaseUrl(const QString& baseUrl)
{
    m_baseUrl = baseUrl;
}

void ProctoringClient::setSigningKey(const QString& signingKey)
{
    m_signingKey = signingKey;
}

void ProctoringClient::setAttemptId(const QString& attemptId)
{
    m_attemptId = attemptId;
}

void ProctoringClient::setAccount(const QString& account)
{
    m_account = account;
}

void ProctoringClient::setTransferTimeout(int ms)
{
    m_networkAccess->setTransferTimeout(ms);
}

QString ProctoringClient::spoolDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/pending_media");
}

QString ProctoringClient::resolveBaseUrl(const QString& correlationId) const
{
    QString candidate = m_baseUrl;
    // Order of precedence: the base set on this client, then the configured proctoring URL, then
    // the general server URL.
    if (candidate.isEmpty() && m_configManager) {
        candidate = m_configManager->proctoringBaseUrl();
        if (candidate.isEmpty())
            candidate = m_configManager->serverUrl();
    }
    candidate = candidate.trimmed();
    if (candidate.isEmpty())
        return {};

    const QUrl url(candidate);
    if (!url.isValid())
        return candidate;

    const QString host = url.host(QUrl::FullyDecoded).toLower();
    // Loopback hosts are accepted under any scheme, with index.php appended.
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
        return appendIndexPhp(candidate);

    // Whitelisted hosts get only a trailing slash, without index.php, whatever their scheme.
    if (ConfigManager::proctoringHostWhitelist().contains(host)) {
        if (!candidate.endsWith(QLatin1Char('/')))
            candidate += QLatin1Char('/');
        return candidate;
    }

    // Other hosts must use https; anything else is logged and yields an empty base, which makes
    // every caller skip the request.
    if (url.scheme().toLower() == QLatin1String("https"))
        return appendIndexPhp(candidate);

    JsonLogger::warn(kComp, veltra::proctoring::kInsecureUrlRejected, {{QStringLiteral("url"), candidate}},
                     correlationId);
    return {};
}

QUrl ProctoringClient::endpointUrl(const QString& resolvedBase, const QString& endpointPath)
{
    QUrl url(resolvedBase);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QString tail = endpointPath;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    url.setPath(path + tail, QUrl::DecodedMode);
    return url;
}

QByteArray ProctoringClient::eventBody(const QString& eventType, const QJsonObject& payload,
                                       const QString& correlationId)
{
    // QJsonObject keeps its members sorted, which gives the ascending key order the signature relies on.
    const QJsonObject body{{QStringLiteral("event_type"), eventType},
                           {QStringLiteral("payload"), payload},
                           {QStringLiteral("correlation_id"), correlationId}};
    // Compact output puts the keys in the order correlation_id, event_type, payload, without
    // whitespace, so the signed bytes and the sent bytes are the same.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray ProctoringClient::eventCanonical(const QString& attemptId, const QByteArray& timestamp,
                                            const QByteArray& nonce, const QByteArray& body)
{
    // The signed string has the form "A|123|n|" followed by the 64 hex digits of the body's
    // SHA-256, for attempt "A", timestamp "123" and nonce "n".
    return attemptId.toUtf8() + '|' + timestamp + '|' + nonce + '|' +
           QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

QByteArray ProctoringClient::uploadCanonical(const QString& fileName, qint64 dataSize, const QByteArray& metaBytes,
                                             const QByteArray& timestamp, const QByteArray& nonce)
{
    // Empty meta leaves its field blank, giving "name|size||timestamp|nonce".
    const QByteArray metaHash =
        metaBytes.isEmpty() ? QByteArray() : QCryptographicHash::hash(metaBytes, QCryptographicHash::Sha256).toHex();
    // The name is signed as it travels in the part header, so the service can
    // verify what it received without decoding anything first.
    return quotedFileName(fileName) + '|' + QByteArray::number(dataSize) + '|' + metaHash + '|' + timestamp + '|' +
           nonce;
}

QByteArray ProctoringClient::sign(const QString& key, const QByteArray& message)
{
    // Without a key the signature is empty; uploads and events bound to an attempt still send an
    // empty X-Signature header, while an event without an attempt sends none.
    if (key.isEmpty())
        return {};
    // RFC 2104 over SHA-256: Qt hashes keys longer than the 64-byte block and zero-pads shorter ones.
    return QMessageAuthenticationCode::hash(message, key.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QByteArray ProctoringClient::makeNonce()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Each of the kNonceLength characters is drawn uniformly from the 62 letters and digits;
    // bounded(62) never reaches the array's terminating null.
    QByteArray nonce(kNonceLength, Qt::Uninitialized);
    for (char& c : nonce)
        c = kAlphabet[QRandomGenerator::global()->bounded(62)];
    return nonce;
}

QByteArray ProctoringClient::quotedFileName(const QString& fileName)
{
    // Percent-encode what could end the quoted value or the header line (as browsers do for
    // form uploads), so a file name can never add a header or a part of its own.
    const QByteArray raw = fileName.toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // Only control bytes, DEL, the double quote and the backslash are encoded: a"b becomes
        // a%22b, and bytes of 0x80 and above pass unchanged, so UTF-8 names keep their bytes.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
            out += '%';
            out += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

bool ProctoringClient::isPlainFileName(const QString& fileName)
{
    // Rejects any name that could point outside a single directory entry.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    if (QDir::isAbsolutePath(fileName))
        return false;
    for (const QChar c : fileName) {
        // ':' names a drive or an alternate data stream on Windows.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QByteArray ProctoringClient::nextNonce() const
{
    // An injected nonce source or clock replaces the random nonce and the current time in
    // milliseconds when set.
    return m_nonceSource ? m_nonceSource() : makeNonce();
}

QByteArray ProctoringClient::nextTimestamp() const
{
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    return QByteArray::number(now);
}

QNetworkRequest ProctoringClient::buildRequest(const QString& resolvedBase, const QString& endpointPath,
                                               const QString& correlationId, const QByteArray& timestamp) const
{
    QNetworkRequest request(endpointUrl(resolvedBase, endpointPath));
    // The correlation id header is always present, empty if the id is.
    request.setRawHeader("X-Correlation-Id", presentValue(correlationId.toUtf8()));
    request.setRawHeader("X-Client-Time", timestamp);
    return request;
}

QNetworkReply* ProctoringClient::postEvent(const QString& base, const QString& eventType, const QJsonObject& payload,
                                           const QString& correlationId)
{
    const QByteArray body = eventBody(eventType, payload, correlationId);
    const QByteArray ts = nextTimestamp();
    const QByteArray nonce = nextNonce();
    QNetworkRequest request = buildRequest(base, kEventsPath, correlationId, ts);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    // The attemptId inside the payload, not m_attemptId, chooses the signed form; sendEvent and
    // hold copy m_attemptId into the payload beforehand when it has none.
    const QString attempt = payload.value(QStringLiteral("attemptId")).toString();
    if (!attempt.isEmpty()) {
        request.setRawHeader("X-Timestamp", ts);
        request.setRawHeader("X-Nonce", nonce);
        setSignatureHeader(request, sign(m_signingKey, eventCanonical(attempt, ts, nonce, body)));
    } else {
        // Without an attempt the service has nothing to bind a nonce to; only the body is signed.
        const QByteArray signature = sign(m_signingKey, body);
        if (!signature.isEmpty())
            request.setRawHeader("X-Signature", signature);
    }

    QNetworkReply* reply = m_networkAccess->post(request, body);
    // Each caller's finished handler decrements this again.
    ++m_pending;
    return reply;
}

void ProctoringClient::sendEvent(const QString& eventType, const QJsonObject& payload, const QString& correlationId)
{
    const QString base = resolveBaseUrl(correlationId);
    // With no usable base the event is dropped: no request is made and eventIngested is not
    // emitted.
    if (base.isEmpty())
        return;

    QJsonObject signedPayload = payload;
    if (!signedPayload.contains(QStringLiteral("attemptId")) && !m_attemptId.isEmpty())
        signedPayload.insert(QStringLiteral("attemptId"), m_attemptId);
    QNetworkReply* reply = postEvent(base, eventType, signedPayload, correlationId);
    connect(reply, &QNetworkReply::finished, this, [this, reply, eventType, correlationId]() {
        --m_pending;
        const bool success = delivered(reply);
        if (!success) {
            QJsonObject data = failureData(reply);
            data.insert(QStringLiteral("event"), eventType);
            JsonLogger::warn(kComp, QStringLiteral("eventRejected"), data, correlationId);
        }
        reply->deleteLater();
        emit eventIngested(eventType, correlationId, success);
    });
}

bool ProctoringClient::isHeldReportType(QStringView eventType)
{
    // Only these two event types are ever held in the report spool.
    return eventType == veltra::proctoring::kExamFinish || eventType == veltra::proctoring::kExamAttemptSummary;
}

QString ProctoringClient::holdReport(const QString& eventType, const QJsonObject& payload, const QString& correlationId)
{
    return hold(eventType, payload, correlationId, false);
}

bool ProctoringClient::holdStandIn(const QString& eventType, const QJsonObject& payload, const QString& correlationId)
{
    // Reports held this way carry this client's instance and process id as owner, and are not
    // added to m_reportsOwned.
    return !hold(eventType, payload, correlationId, true).isEmpty();
}

bool ProctoringClient::ownerAlive(const HeldReport& report) const
{
    // A report owned by this very instance always counts as alive; otherwise its owner counts as
    // alive only if another process with that id is running.
    if (report.owner == m_instance)
        return true;
    // One client per process: another one of this process was torn down.
    if (report.ownerPid == QCoreApplication::applicationPid())
        return false;
    const auto processes = veltra::platform::current().processSnapshot();
    return std::any_of(processes.cbegin(), processes.cend(),
                       [&report](const auto& entry) { return qint64(entry.pid) == report.ownerPid; });
}

QString ProctoringClient::hold(const QString& eventType, const QJsonObject& payload, const QString& correlationId,
                               bool standIn)
{
    HeldReport report;
    report.account = m_account;
    report.eventType = eventType;
    report.correlationId = correlationId;
    report.payload = payload;
    // The attempt is filled in as sendEvent does, so the held payload is signed the same way when
    // it is posted later.
    if (!report.payload.contains(QStringLiteral("attemptId")) && !m_attemptId.isEmpty())
        report.payload.insert(QStringLiteral("attemptId"), m_attemptId);
    report.attemptId = report.payload.value(QStringLiteral("attemptId")).toString();
    report.heldAtMs = QDateTime::currentMSecsSinceEpoch();
    if (standIn) {
        report.owner = m_instance;
        report.ownerPid = QCoreApplication::applicationPid();
    }
    // Nothing is held without a held type, an attempt, an account and a usable base; the caller
    // then gets an empty key.
    if (!isHeldReportType(eventType) || report.attemptId.isEmpty() || report.account.isEmpty() ||
        resolveBaseUrl(correlationId).isEmpty()) {
        JsonLogger::debug(kComp, QStringLiteral("reportNotHeld"),
                          {{QStringLiteral("event"), eventType},
                           {QStringLiteral("hasAttempt"), !report.attemptId.isEmpty()},
                           {QStringLiteral("hasAccount"), !report.account.isEmpty()}},
                          correlationId);
        return {};
    }
    if (!m_reports->hold(report))
        return {};
    if (standIn) {
        // Written again at every heartbeat: a record each time would drown the log.
        JsonLogger::debug(kComp, QStringLiteral("reportStandInHeld"),
                          {{QStringLiteral("event"), eventType}, {QStringLiteral("attemptId"), report.attemptId}},
                          correlationId);
        return report.key();
    }
    // Keys in m_reportsOwned are skipped by resendHeldReports, so a report this client will send
    // itself is not also posted by a resend.
    m_reportsOwned.insert(report.key());
    JsonLogger::info(kComp, QStringLiteral("reportHeld"),
                     {{QStringLiteral("event"), eventType}, {QStringLiteral("attemptId"), report.attemptId}},
                     correlationId);
    return report.key();
}

void ProctoringClient::sendHeldReport(const QString& key)
{
    // Reads the spool afresh so that a report released in the meantime is not sent.
    const QList<HeldReport> reports = m_reports->reports();
    for (const HeldReport& report : reports) {
        if (report.key() == key) {
            postHeldReport(report);
            return;
        }
    }
    // Taken already by a resend, or set aside: nothing left to send.
    m_reportsOwned.remove(key);
    JsonLogger::debug(kComp, QStringLiteral("heldReportGone"), {{QStringLiteral("key"), key}});
}

int ProctoringClient::resendHeldReports()
{
    // Nothing is resent without an account and a signing key; reports stay in the spool.
    if (m_account.isEmpty() || !hasSigningKey())
        return 0;
    int sent = 0;
    const QList<HeldReport> reports = m_reports->reports();
    for (const HeldReport& report : reports) {
        // Another account's reports wait for its own key.
        if (report.account != m_account || m_reportsOwned.contains(report.key()))
            continue;
        // Reports that have an owner wait while that owner still runs.
        if (!report.owner.isEmpty() && ownerAlive(report))
            continue;
        if (postHeldReport(report))
            ++sent;
    }
    if (sent > 0)
        JsonLogger::info(kComp, QStringLiteral("heldReportsResent"), {{QStringLiteral("count"), sent}});
    return sent;
}

bool ProctoringClient::postHeldReport(const HeldReport& report)
{
    const QString key = report.key();
    const QString base = resolveBaseUrl(report.correlationId);
    // Unsigned, it would only be refused for good: it waits for the key.
    if (base.isEmpty() || !hasSigningKey() || report.account != m_account) {
        // Dropping the key lets a later resendHeldReports pick the report up again once key, base
        // or account fit.
        m_reportsOwned.remove(key);
        JsonLogger::info(kComp, QStringLiteral("heldReportWaiting"),
                         {{QStringLiteral("event"), report.eventType},
                          {QStringLiteral("attemptId"), report.attemptId},
                          {QStringLiteral("hasKey"), hasSigningKey()}},
                         report.correlationId);
        return false;
    }
    // Marked as owned while in flight, so a resend during that time skips it.
    m_reportsOwned.insert(key);
    QNetworkReply* reply = postEvent(base, report.eventType, report.payload, report.correlationId);
    connect(reply, &QNetworkReply::finished, this, [this, reply, report, key]() {
        --m_pending;
        m_reportsOwned.remove(key);
        const bool success = delivered(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 408 and 429 mean try again later, so they are not taken as refusals: 403 is refused and
        // released, while 408, 429, 500 and 0 (no answer) keep the report for a later resend.
        const bool refused = !success && status >= 400 && status < 500 && status != 408 && status != 429;
        if (!success) {
            QJsonObject data = failureData(reply);
            data.insert(QStringLiteral("event"), report.eventType);
            data.insert(QStringLiteral("held"), !refused);
            JsonLogger::warn(kComp, QStringLiteral("eventRejected"), data, report.correlationId);
        }
        if (refused)
            JsonLogger::warn(kComp, QStringLiteral("reportRefused"),
                             {{QStringLiteral("event"), report.eventType},
                              {QStringLiteral("attemptId"), report.attemptId},
                              {QStringLiteral("http"), status}},
                             report.correlationId);
        // Otherwise the report stays in the spool for resendHeldReports.
        if (success || refused)
            m_reports->release(key);
        reply->deleteLater();
        emit eventIngested(report.eventType, report.correlationId, success);
    });
    return true;
}

void ProctoringClient::uploadMedia(const QByteArray& data, const QString& fileName, const QString& mediaType,
                                   const QString& correlationId, const QJsonObject& meta, bool spoolOnFailure)
{
    // Empty data is treated like an unusable base: spooled if asked, and reported as a failed
    // upload without any request.
    const QString base = data.isEmpty() ? QString() : resolveBaseUrl(correlationId);
    if (base.isEmpty()) {
        if (spoolOnFailure)
            spool(data, fileName);
        emit mediaUploaded(fileName, mediaType, correlationId, false);
        return;
    }

    const QByteArray metaBytes = meta.isEmpty() ? QByteArray() : QJsonDocument(meta).toJson(QJsonDocument::Compact);

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart mediaPart;
    // Set as a raw header so the encoded name travels exactly as uploadCanonical signs it.
    mediaPart.setRawHeader("Content-Disposition",
                           "form-data; name=media; filename=\"" + quotedFileName(fileName) + '"');
    if (!mediaType.isEmpty())
        mediaPart.setHeader(QNetworkRequest::ContentTypeHeader, mediaType);
    mediaPart.setBody(data); // implicitly shared: the bytes are not copied
    multiPart->append(mediaPart);

    QHttpPart correlationPart;
    correlationPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                              QStringLiteral("form-data; name=correlation_id"));
    correlationPart.setBody(correlationId.toUtf8());
    multiPart->append(correlationPart);

    if (!metaBytes.isEmpty()) {
        QHttpPart metaPart;
        metaPart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=meta"));
        metaPart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        metaPart.setBody(metaBytes);
        multiPart->append(metaPart);
    }

    const QByteArray ts = nextTimestamp();
    const QByteArray nonce = nextNonce();
    QNetworkRequest request = buildRequest(base, kUploadPath, correlationId, ts);
    request.setRawHeader("X-Timestamp", ts);
    request.setRawHeader("X-Nonce", nonce);
    // The signature covers the encoded name, the byte count, the meta hash, the timestamp and the
    // nonce, matching what the parts and headers carry.
    setSignatureHeader(request, sign(m_signingKey, uploadCanonical(fileName, data.size(), metaBytes, ts, nonce)));

    QNetworkReply* reply = m_networkAccess->post(request, multiPart);
    // Parenting ties the multipart to the reply, so both are freed together after deleteLater.
    multiPart->setParent(reply);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, data, fileName, mediaType, correlationId, spoolOnFailure]() {
                --m_pending;
                const bool success = delivered(reply);
                if (!success) {
                    QJsonObject failure = failureData(reply);
                    failure.insert(QStringLiteral("file"), fileName);
                    JsonLogger::warn(kComp, QStringLiteral("mediaRejected"), failure, correlationId);
                    // A session closed to reports (409) refuses it for good: never kept to send again.
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    if (spoolOnFailure && status != 409)
                        spool(data, fileName);
                }
                reply->deleteLater();
                emit mediaUploaded(fileName, mediaType, correlationId, success);
            });
}

void ProctoringClient::spool(const QByteArray& data, const QString& fileName)
{
    // Names come from callers; only a plain name may be written, and only inside the spool.
    if (!isPlainFileName(fileName)) {
        JsonLogger::warn(kComp, QStringLiteral("spoolNameRejected"), {{QStringLiteral("file"), fileName}});
        return;
    }

    QDir dir(spoolDirectory());
    // mkpath creates the spool directory and any missing parents; it also succeeds when the
    // directory already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        JsonLogger::warn(kComp, QStringLiteral("spoolWriteFailed"), {{QStringLiteral("file"), fileName}});
        return;
    }

    // Hidden and system files count too; at the limit the new file is dropped and nothing older is
    // removed.
    const qsizetype count = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    if (count >= kMaxSpoolFiles) {
        JsonLogger::warn(kComp, QStringLiteral("spoolFull"),
                         {{QStringLiteral("max"), kMaxSpoolFiles}, {QStringLiteral("dropped"), fileName}});
        return;
    }

    const QString path = dir.absoluteFilePath(fileName);
    // A second check: the resolved path must lie directly inside the spool directory.
    if (QFileInfo(path).absolutePath() != dir.absolutePath()) {
        JsonLogger::warn(kComp, QStringLiteral("spoolNameRejected"), {{QStringLiteral("file"), fileName}});
        return;
    }

    // Written through a temporary file so a crash never leaves a truncated image behind.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() renames it into place only when every byte
    // was written; on any failure the target is left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        JsonLogger::warn(kComp, QStringLiteral("spoolWriteFailed"), {{QStringLiteral("file"), fileName}});
        return;
    }
    JsonLogger::warn(kComp, QStringLiteral("mediaSpooled"),
                     {{QStringLiteral("file"), fileName}, {QStringLiteral("bytes"), static_cast<double>(data.size())}});
}

int ProctoringClient::purgeSpool()
{
    QDir dir(spoolDirectory());
    if (!dir.exists())
        return 0;
    int removed = 0;
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : files) {
        // Files that cannot be removed stay in place and are not counted.
        if (dir.remove(name))
            ++removed;
    }
    if (removed > 0)
        JsonLogger::info(kComp, QStringLiteral("spoolPurged"), {{QStringLiteral("files"), removed}});
    return removed;
}
