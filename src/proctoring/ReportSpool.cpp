/*
 * Keeps end-of-attempt reports in a single JSON array file and converts each entry to and from a
 * HeldReport. hold and release both read the whole file, change the list in memory and write all
 * of it again through QSaveFile; the spool has no copy in memory between calls, so reports() is
 * simply a fresh read. fromJson drops entries that cannot be used, read counts them, and the next
 * write leaves them out. Failures are logged through JsonLogger under the "proctor" component and
 * never thrown.
 */
#include "proctoring/ReportSpool.h"

#include "core/JsonLogger.h"
#include "core/SetAside.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>

namespace {

const QString kComp = QStringLiteral("proctor");

} // namespace

// The two 64-bit numbers are written as decimal strings because a QJsonValue number is a double; a
// value such as 9007199254740993 would come back rounded.
QJsonObject HeldReport::toJson() const
{
    return {{QStringLiteral("account"), account},     {QStringLiteral("attemptId"), attemptId},
            {QStringLiteral("eventType"), eventType}, {QStringLiteral("correlationId"), correlationId},
            {QStringLiteral("payload"), payload},     {QStringLiteral("heldAtMs"), QString::number(heldAtMs)},
            {QStringLiteral("owner"), owner},         {QStringLiteral("ownerPid"), QString::number(ownerPid)}};
}

std::optional<HeldReport> HeldReport::fromJson(const QJsonObject& object)
{
    HeldReport report;
    report.account = object.value(QStringLiteral("account")).toString();
    report.attemptId = object.value(QStringLiteral("attemptId")).toString();
    report.eventType = object.value(QStringLiteral("eventType")).toString();
    report.correlationId = object.value(QStringLiteral("correlationId")).toString();
    report.payload = object.value(QStringLiteral("payload")).toObject();
    // QVariant turns the stored string, e.g. "1700000000000", back into a number; a missing or
    // non-numeric value gives 0.
    report.heldAtMs = object.value(QStringLiteral("heldAtMs")).toVariant().toLongLong();
    report.owner = object.value(QStringLiteral("owner")).toString();
    report.ownerPid = object.value(QStringLiteral("ownerPid")).toVariant().toLongLong();
    // Only the two end-of-attempt reports, bound to an attempt and an account, are ever held.
    const bool final = report.eventType == veltra::proctoring::kExamFinish ||
                       report.eventType == veltra::proctoring::kExamAttemptSummary;
    // An entry whose payload names a different attempt is dropped: with attemptId "a1" at the top
    // level and "a2" in the payload, nothing is returned.
    if (!final || report.attemptId.isEmpty() || report.account.isEmpty() ||
        report.payload.value(QStringLiteral("attemptId")).toString() != report.attemptId)
        return std::nullopt;
    return report;
}

ReportSpool::ReportSpool(const QString& directory)
    : m_path(QDir(directory).filePath(QStringLiteral("pending_reports.json")))
{
}

QString ReportSpool::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QList<HeldReport> ReportSpool::reports()
{
    return read();
}

bool ReportSpool::hold(const HeldReport& report)
{
    QList<HeldReport> reports = read();
    const QString key = report.key();
    // Removing the same key first leaves at most one entry per attempt and type. It also moves a
    // replaced report to the end, so the trimming below counts it as the newest.
    reports.removeIf([&key](const HeldReport& r) { return r.key() == key; });
    reports.append(report);
    // Entries are appended in hold order, so the front holds the oldest. Example: 500 held plus a
    // new key makes 501, dropped is 1, and the first entry goes. A file already over the limit
    // loses more than one, and the record names only the first of those.
    if (reports.size() > kMaxReports) {
        const qsizetype dropped = reports.size() - kMaxReports;
        JsonLogger::warn(kComp, QStringLiteral("reportSpoolFull"),
                         {{QStringLiteral("max"), kMaxReports},
                          {QStringLiteral("dropped"), int(dropped)},
                          {QStringLiteral("oldestAttemptId"), reports.first().attemptId}});
        reports.remove(0, dropped);
    }
    // If the write fails the change is lost and false is returned, and the file on disk keeps its
    // previous contents.
    return write(reports);
}

bool ReportSpool::release(const QString& key)
{
    QList<HeldReport> reports = read();
    // removeIf returns how many entries it removed; with zero the file is left as it is.
    if (reports.removeIf([&key](const HeldReport& r) { return r.key() == key; }) == 0)
        return false;
    return write(reports);
}

QList<HeldReport> ReportSpool::read()
{
    QFile file(m_path);
    // With no file the spool is simply empty, which is normal before the first hold; nothing is
    // set aside.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        // After a set-aside the next hold writes a new file that holds only the new report; the
        // earlier entries survive only in the renamed file.
        setAside(QStringLiteral("unreadable"), file.errorString());
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    // An empty or malformed file gives a parse error message; valid JSON that is an object rather
    // than an array is reported as "not an array".
    if (!doc.isArray()) {
        setAside(QStringLiteral("not_array"),
                 error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an array"));
        return {};
    }
    QList<HeldReport> reports;
    int skipped = 0;
    const QJsonArray array = doc.array();
    for (const QJsonValue& value : array) {
        // A value that is not an object turns into an empty object, which fromJson rejects, so it
        // is counted as skipped.
        const std::optional<HeldReport> report = HeldReport::fromJson(value.toObject());
        if (report)
            reports.append(*report);
        else
            ++skipped;
    }
    // Unusable entries go with the next rewrite; the record says how many.
    if (skipped > 0)
        JsonLogger::warn(kComp, QStringLiteral("reportSpoolEntriesSkipped"), {{QStringLiteral("skipped"), skipped}});
    return reports;
}

bool ReportSpool::write(const QList<HeldReport>& reports)
{
    QJsonArray array;
    for (const HeldReport& report : reports)
        array.append(report.toJson());
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // Creates the data directory on the first write, when it does not exist yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // QSaveFile writes to a temporary file, and only commit replaces the real one. When the open
    // or the write fails, commit never runs and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        JsonLogger::warn(
            kComp, QStringLiteral("reportSpoolWriteFailed"),
            {{QStringLiteral("error"), file.errorString()}, {QStringLiteral("reports"), int(reports.size())}});
        return false;
    }
    return true;
}

// Renamed rather than overwritten: what it holds may still be recovered by hand.
void ReportSpool::setAside(const QString& reason, const QString& detail)
{
    const QString target = setFileAside(m_path);
    // An empty target means the rename did not happen; the record is written in either case, with
    // moved false.
    const bool moved = !target.isEmpty();
    JsonLogger::warn(kComp, QStringLiteral("reportSpoolSetAside"),
                     {{QStringLiteral("file"), QFileInfo(m_path).fileName()},
                      {QStringLiteral("reason"), reason},
                      {QStringLiteral("detail"), detail},
                      {QStringLiteral("movedTo"), target},
                      {QStringLiteral("moved"), moved}});
}
