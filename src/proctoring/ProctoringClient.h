#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ConfigManager;
class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class ReportSpool;
struct HeldReport;

// Sends signed events and media uploads to the proctoring service and keeps
// media that could not be delivered in a bounded on-disk spool. It has its
// own access manager: no retries, no bearer token, no certificate pin.
// The two end-of-attempt reports are the exception: they carry the
// attempt's outcome, so they are held on disk until the service takes them
// (or refuses them for good) and sent again after a failure.
class ProctoringClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSpoolFiles = 100;
    static constexpr int kNonceLength = 16;

    explicit ProctoringClient(QObject* parent = nullptr);
    ~ProctoringClient() override;

    void setConfigManager(ConfigManager* configManager);
    void setBaseUrl(const QString& baseUrl);
    void setSigningKey(const QString& signingKey);
    void setAttemptId(const QString& attemptId);
    // The signed-in account: reports are held under it and only its own are sent again.
    void setAccount(const QString& account);

    QString baseUrl() const { return m_baseUrl; }
    QString attemptId() const { return m_attemptId; }
    QString account() const { return m_account; }
    bool hasSigningKey() const { return !m_signingKey.isEmpty(); }
    // Events and uploads sent and not answered yet.
    int pendingRequests() const { return m_pending; }

    void sendEvent(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    void uploadMedia(const QByteArray& data, const QString& fileName, const QString& mediaType,
                     const QString& correlationId, const QJsonObject& meta = {}, bool spoolOnFailure = true);

    // "exam_finish" and "exam_attempt_summary".
    static bool isHeldReportType(QStringView eventType);
    // Writes an end-of-attempt report to disk before anything is sent, and
    // keeps it from being sent again until sendHeldReport() has had its
    // answer. Returns its key; empty when it cannot be held (no attempt,
    // account or service, or the disk refused it): send it as any event then.
    QString holdReport(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    // Holds a stand-in for an end-of-attempt report while the attempt runs,
    // owned by this client: only a later client sends it, once this one is
    // gone (killed, crashed, powered off); the real report replaces it.
    bool holdStandIn(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    // Sends a held report now, signed with the current key. It leaves the
    // disk when the service takes it, or refuses it for good (a 4xx other
    // than 408 or 429); it stays on a transport failure, a 5xx, 408 or 429.
    void sendHeldReport(const QString& key);
    // Sends every report of this account held on disk and not already on
    // its way; none without a signing key. Returns how many went out.
    int resendHeldReports();
    ReportSpool* reportSpool() const { return m_reports.get(); }

    // Deletes every file of the spool; returns how many were removed.
    static int purgeSpool();
    static QString spoolDirectory();

    // The address requests go to, after the host and scheme rules; empty when
    // nothing is configured or the address is refused.
    QString resolveBaseUrl(const QString& correlationId = {}) const;
    static QUrl endpointUrl(const QString& resolvedBase, const QString& endpointPath);

    static QByteArray eventBody(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    static QByteArray eventCanonical(const QString& attemptId, const QByteArray& timestamp, const QByteArray& nonce,
                                     const QByteArray& body);
    static QByteArray uploadCanonical(const QString& fileName, qint64 dataSize, const QByteArray& metaBytes,
                                      const QByteArray& timestamp, const QByteArray& nonce);
    // Lower-case hexadecimal HMAC-SHA256; empty for an empty key.
    static QByteArray sign(const QString& key, const QByteArray& message);
    static QByteArray makeNonce();
    // The file name as it may stand between the quotes of a Content-Disposition header.
    static QByteArray quotedFileName(const QString& fileName);
    static bool isPlainFileName(const QString& fileName);

    // Test seams: replace the nonce source, the clock or the transfer time-out
    // so replay, staleness and hung-service cases can be produced on purpose.
    void setNonceSourceForTesting(std::function<QByteArray()> source) { m_nonceSource = std::move(source); }
    void setClockForTesting(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setTransferTimeout(int ms);

signals:
    void eventIngested(const QString& eventType, const QString& correlationId, bool success);
    void mediaUploaded(const QString& fileName, const QString& mediaType, const QString& correlationId, bool success);

private:
    QNetworkRequest buildRequest(const QString& resolvedBase, const QString& endpointPath, const QString& correlationId,
                                 const QByteArray& timestamp) const;
    QByteArray nextNonce() const;
    QByteArray nextTimestamp() const;
    void spool(const QByteArray& data, const QString& fileName);
    QNetworkReply* postEvent(const QString& base, const QString& eventType, const QJsonObject& payload,
                             const QString& correlationId);
    // False when it has to wait (no service or key, or another account).
    bool postHeldReport(const HeldReport& report);
    QString hold(const QString& eventType, const QJsonObject& payload, const QString& correlationId, bool standIn);
    // A stand-in whose owner still runs (this client, or a live process) waits.
    bool ownerAlive(const HeldReport& report) const;

    QString m_baseUrl;
    QString m_signingKey;
    QString m_attemptId;
    QString m_account;
    // This client among those that share the data directory, for stand-ins.
    QString m_instance;
    std::unique_ptr<ReportSpool> m_reports;
    // Held reports this client sends or is about to send: a resend skips them.
    QSet<QString> m_reportsOwned;
    QNetworkAccessManager* m_networkAccess = nullptr;
    QPointer<ConfigManager> m_configManager;

    std::function<QByteArray()> m_nonceSource;
    std::function<qint64()> m_clock;
    int m_pending = 0;
};
