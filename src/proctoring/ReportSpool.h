#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// An end-of-attempt report kept on disk until the service has taken it. It
// holds what signing it again needs, and no secret: the key and the nonce
// are supplied when it is sent.
struct HeldReport {
    QString account; // the signed-in account the attempt belongs to
    QString attemptId;
    QString eventType;
    QString correlationId;
    QJsonObject payload;
    qint64 heldAtMs = 0;
    // A stand-in written while the attempt runs, for a client that dies
    // before its end: the client instance and process that own it. Empty
    // and 0 for a report of an attempt that ended.
    QString owner;
    qint64 ownerPid = 0;

    // One report of each type per attempt: holding it again replaces it.
    QString key() const { return attemptId + QLatin1Char('/') + eventType; }
    QJsonObject toJson() const;
    static std::optional<HeldReport> fromJson(const QJsonObject& object);
};

// The reports kept in "pending_reports.json", beside the offline queue. Every
// change reads the file and rewrites it atomically, so two clients of the
// same data directory never undo each other's entries, and a crash leaves the
// old file or the new one. A file that cannot be read is set aside (renamed)
// with a record, and the spool starts empty.
class ReportSpool {
public:
    // Beyond this many, the oldest are dropped (with a record): a service
    // that never comes back must not fill the disk.
    static constexpr int kMaxReports = 500;

    explicit ReportSpool(const QString& directory = defaultDirectory());

    static QString defaultDirectory();
    QString path() const { return m_path; }

    QList<HeldReport> reports();
    bool hold(const HeldReport& report);
    // False when nothing was held under `key` (already released) or the
    // file could not be rewritten.
    bool release(const QString& key);

private:
    QList<HeldReport> read();
    bool write(const QList<HeldReport>& reports);
    void setAside(const QString& reason, const QString& detail);

    QString m_path;
};
