/*
 * Keeps a queue of offline submissions on disk, plus a separate in-flight file for submissions
 * whose outcome is not yet known. The constructor loads the queue file, then folds in whatever the
 * in-flight file still holds. Each mutation keeps m_entries and m_encoded in step and rewrites the
 * queue file through writeArray, which joins the per-entry encodings into one JSON array and
 * commits it through QSaveFile. Recovered entries whose queue save failed stay in
 * m_unsavedRecovered, and so in the in-flight file, until a later save() succeeds. Files that
 * cannot be read are renamed aside.
 */
#include "net/OfflineQueue.h"

#include "core/JsonLogger.h"
#include "core/SetAside.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <QSet>
#include <QVariant>

namespace {

const QString kComponent = QStringLiteral("net");

// Function-local static, so one test setting covers every queue in the process, for both the queue
// file and the in-flight file; empty means no write is forced to fail.
QString& failingPath()
{
    static QString path;
    return path;
}

// The queue file is exactly these compact encodings joined by commas inside brackets, so each
// entry only needs encoding once.
QByteArray encode(const OfflineEntry& entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
}

// Yields an empty string when the payload has no "correlationId" or it is not a string; callers
// treat empty as having no key, so such entries are never deduplicated, replaced or released by
// id.
QString correlationOf(const OfflineEntry& entry)
{
    return entry.payload.value(QStringLiteral("correlationId")).toString();
}

// Replaces the file at `path` with the JSON array of the encoded entries in
// one atomic step: a crash leaves the old file or the new one.
bool writeArray(const QString& path, const QList<QByteArray>& encoded, QString* error)
{
    // Two bytes for the brackets plus each entry and one separator; three 10-byte entries reserve
    // 2 + 33 = 35 bytes against 34 written, so the reserve covers the whole array.
    qsizetype total = 2;
    for (const QByteArray& e : encoded)
        total += e.size() + 1;
    QByteArray bytes;
    bytes.reserve(total);
    bytes.append('[');
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (i > 0)
            bytes.append(',');
        bytes.append(encoded.at(i));
    }
    bytes.append(']');

    // The data directory may have been removed while we ran (a clean-up
    // tool, a user); the queue must still reach the disk.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The forced failure comes after mkpath and before QSaveFile opens, so the existing file is
    // left exactly as it was.
    if (!failingPath().isEmpty() && failingPath() == path) {
        *error = QStringLiteral("No space left on device");
        return false;
    }
    QSaveFile file(path);
    // A failed open, a short write or a failed commit all report the QSaveFile error text, and the
    // previous file stays in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QJsonObject OfflineEntry::toJson() const
{
    // queuedAtMs is written as decimal text, which keeps every digit of the 64-bit value.
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("payload"), payload},
                       {QStringLiteral("queuedAtMs"), QString::number(queuedAtMs)}};
}

OfflineEntry OfflineEntry::fromJson(const QJsonObject& object)
{
    OfflineEntry entry;
    entry.type = object.value(QStringLiteral("type")).toString();
    entry.payload = object.value(QStringLiteral("payload")).toObject();
    // Older writers stored a JSON number; the variant accepts both forms.
    bool ok = false;
    // A missing key or non-numeric text makes ok false, and the timestamp becomes 0.
    const qint64 at = object.value(QStringLiteral("queuedAtMs")).toVariant().toLongLong(&ok);
    entry.queuedAtMs = ok ? at : 0;
    return entry;
}

void OfflineQueue::failWritesForTesting(const QString& path)
{
    failingPath() = path;
}

OfflineQueue::OfflineQueue(const QString& directory, QObject* parent) : QObject(parent)
{
    QDir().mkpath(directory);
    m_path = QDir(directory).filePath(QStringLiteral("offline_queue.json"));
    m_inFlightPath = QDir(directory).filePath(QStringLiteral("offline_inflight.json"));
    // load must run first: recoverInFlight skips in-flight entries whose correlation id is already
    // in m_entries, so the reverse order would queue them twice.
    load();
    recoverInFlight();
}

// The array a queue file holds; nothing when the file is missing, and an
// unusable file is set aside.
std::optional<QJsonArray> OfflineQueue::readArray(const QString& path)
{
    // A missing file is not an error and is left alone; only a file that exists but cannot be
    // opened or parsed is set aside.
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        setAside(path, QStringLiteral("unreadable"), file.errorString());
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    // This also catches valid JSON that is not an array, such as an object, which gets the "not an
    // array" detail instead of a parse error.
    if (!doc.isArray()) {
        setAside(path, QStringLiteral("not_array"),
                 error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an array"));
        return std::nullopt;
    }
    return doc.array();
}

// Appends to whatever the queue already holds. A missing or set-aside file returns early without
// emitting queueChanged.
void OfflineQueue::load()
{
    const std::optional<QJsonArray> array = readArray(m_path);
    if (!array)
        return;
    int skipped = 0;
    // Elements that are not objects are dropped and only counted; the next save writes the queue
    // without them.
    for (const QJsonValue& value : *array) {
        if (!value.isObject()) {
            ++skipped;
            continue;
        }
        append(OfflineEntry::fromJson(value.toObject()));
    }
    if (skipped > 0)
        JsonLogger::warn(kComponent, QStringLiteral("offlineLoadSkipped"), {{QStringLiteral("skipped"), skipped}});
    emit queueChanged(size());
    JsonLogger::info(kComponent, QStringLiteral("offlineLoad"), {{QStringLiteral("queueSize"), size()}});
}

// Every addition to the queue passes through here, or through replaceReplayed's paired assignment,
// because save() writes m_encoded alone and the two lists must keep the same length and order.
void OfflineQueue::append(const OfflineEntry& entry)
{
    m_entries.append(entry);
    m_encoded.append(encode(entry));
}

// A queue file we cannot use may still hold submissions someone can recover
// by hand, so it is renamed rather than overwritten by the next save.
void OfflineQueue::setAside(const QString& path, const QString& reason, const QString& detail)
{
    // setFileAside returns an empty path when the file could not be moved, which is logged as
    // moved = false.
    const QString target = setFileAside(path);
    const bool moved = !target.isEmpty();
    JsonLogger::warn(kComponent, QStringLiteral("offlineLoadFailed"),
                     {{QStringLiteral("file"), QFileInfo(path).fileName()},
                      {QStringLiteral("reason"), reason},
                      {QStringLiteral("detail"), detail},
                      {QStringLiteral("movedTo"), target},
                      {QStringLiteral("moved"), moved}});
}

// Only the queue file is written here; on failure the error is logged, false is returned, and
// m_unsavedRecovered is left untouched.
bool OfflineQueue::save()
{
    // Each entry is encoded once, when it joins the queue: a save at a
    // thousand entries then costs a concatenation and the write.
    QString error;
    if (!writeArray(m_path, m_encoded, &error)) {
        JsonLogger::warn(kComponent, QStringLiteral("offlineSaveFailed"),
                         {{QStringLiteral("error"), error}, {QStringLiteral("queueSize"), size()}});
        return false;
    }
    // Once the queue file holds the recovered entries, clearing them before saveInFlight drops
    // them from the in-flight file, which is rebuilt from m_unsavedRecovered plus m_inFlight.
    if (!m_unsavedRecovered.isEmpty()) {
        m_unsavedRecovered.clear();
        saveInFlight();
    }
    return true;
}

// What a killed process left in flight joins the queue, once: an entry the
// queue already holds (queued just before the kill) is not added again.
void OfflineQueue::recoverInFlight()
{
    const std::optional<QJsonArray> array = readArray(m_inFlightPath);
    if (!array)
        return;
    // Ids added during the loop also drop repeats inside the in-flight file; with A queued and
    // in-flight holding A, B, B, only one B is recovered.
    QSet<QString> queued;
    for (const OfflineEntry& entry : std::as_const(m_entries))
        queued.insert(correlationOf(entry));
    QList<OfflineEntry> recovered;
    for (const QJsonValue& value : *array) {
        if (!value.isObject())
            continue;
        const OfflineEntry entry = OfflineEntry::fromJson(value.toObject());
        const QString id = correlationOf(entry);
        // Entries without an id are never treated as duplicates and are always recovered.
        if (!id.isEmpty() && queued.contains(id))
            continue;
        queued.insert(id);
        recovered.append(entry);
    }
    for (const OfflineEntry& entry : std::as_const(recovered))
        append(entry);
    if (!recovered.isEmpty())
        emit queueChanged(size());
    // When nothing was recovered, the short-circuit skips save and just removes the file. If the
    // save fails, the entries stay queued in memory and are kept in the in-flight file through
    // m_unsavedRecovered.
    if (recovered.isEmpty() || save())
        QFile::remove(m_inFlightPath);
    else
        m_unsavedRecovered = recovered;
    JsonLogger::info(kComponent, QStringLiteral("offlineInFlightRecovered"),
                     {{QStringLiteral("recovered"), int(recovered.size())}, {QStringLiteral("queueSize"), size()}});
}

// Every held entry with the same non-empty id is overwritten; an entry without an id is appended
// each time it is held.
void OfflineQueue::holdInFlight(const OfflineEntry& entry)
{
    const QString id = correlationOf(entry);
    bool replaced = false;
    for (OfflineEntry& held : m_inFlight) {
        if (!id.isEmpty() && correlationOf(held) == id) {
            held = entry;
            replaced = true;
        }
    }
    if (!replaced)
        m_inFlight.append(entry);
    // The in-flight file is rewritten on every hold; a failed write is only logged inside
    // saveInFlight.
    saveInFlight();
}

void OfflineQueue::releaseInFlight(const QString& correlationId)
{
    // An empty id matches nothing by design, so entries held without an id can never be released.
    if (correlationId.isEmpty())
        return;
    const qsizetype removed =
        m_inFlight.removeIf([&](const OfflineEntry& held) { return correlationOf(held) == correlationId; });
    // The file is rewritten only when at least one held entry was removed.
    if (removed > 0)
        saveInFlight();
}

bool OfflineQueue::saveInFlight()
{
    // Unsaved recovered entries come first, then the entries currently held.
    const QList<OfflineEntry> all = m_unsavedRecovered + m_inFlight;
    bool ok = true;
    QString error;
    // With nothing to keep, the file is deleted, and a file that is already gone counts as
    // success.
    if (all.isEmpty()) {
        ok = !QFileInfo::exists(m_inFlightPath) || QFile::remove(m_inFlightPath);
    } else {
        QList<QByteArray> encoded;
        encoded.reserve(all.size());
        for (const OfflineEntry& entry : all)
            encoded.append(encode(entry));
        ok = writeArray(m_inFlightPath, encoded, &error);
    }
    if (!ok)
        JsonLogger::warn(kComponent, QStringLiteral("offlineInFlightSaveFailed"),
                         {{QStringLiteral("error"), error}, {QStringLiteral("inFlight"), int(all.size())}});
    else
        JsonLogger::debug(kComponent, QStringLiteral("offlineInFlight"),
                          {{QStringLiteral("inFlight"), int(all.size())}});
    return ok;
}

// The signal fires before the disk write. A failed save is logged by save(); the entry stays
// queued in memory and reaches disk with the next successful save.
void OfflineQueue::enqueue(const OfflineEntry& entry)
{
    append(entry);
    emit queueChanged(size());
    save();
    JsonLogger::info(kComponent, QStringLiteral("offlineEnqueue"),
                     {{QStringLiteral("type"), entry.type}, {QStringLiteral("queueSize"), size()}});
}

QList<OfflineEntry> OfflineQueue::drainAll()
{
    QList<OfflineEntry> drained;
    // The swap leaves m_entries empty; m_encoded is cleared to match, and save then writes an
    // empty array.
    drained.swap(m_entries);
    m_encoded.clear();
    emit queueChanged(0);
    save();
    JsonLogger::info(kComponent, QStringLiteral("offlineDrain"),
                     {{QStringLiteral("drained"), int(drained.size())}, {QStringLiteral("remaining"), size()}});
    return drained;
}

// Indexes refer to positions before the call; duplicates collapse in the set, and out-of-range
// values match nothing. For the queue [a, b, c], removeIndexes {0, 2} and front [x], the result is
// [x, b] and the return value is 2.
int OfflineQueue::replaceReplayed(const QList<int>& removeIndexes, const QList<OfflineEntry>& front)
{
    const QSet<int> remove(removeIndexes.cbegin(), removeIndexes.cend());
    QList<OfflineEntry> kept;
    QList<QByteArray> keptEncoded;
    int drained = 0;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (remove.contains(i)) {
            ++drained;
        } else {
            kept.append(m_entries.at(i));
            keptEncoded.append(m_encoded.at(i));
        }
    }
    JsonLogger::info(kComponent, QStringLiteral("offlineDrain"),
                     {{QStringLiteral("drained"), drained}, {QStringLiteral("remaining"), int(kept.size())}});

    // Only front entries are encoded anew; kept entries reuse their stored encodings.
    QList<QByteArray> encoded;
    encoded.reserve(front.size() + keptEncoded.size());
    for (const OfflineEntry& entry : front)
        encoded.append(encode(entry));
    m_entries = front + kept;
    m_encoded = encoded + keptEncoded;
    save();
    // The enqueue log lines count up from the kept size as if each front entry were added in turn;
    // with one kept entry and two in front, they report 2 and then 3.
    int queueSize = int(kept.size());
    for (const OfflineEntry& entry : front) {
        ++queueSize;
        JsonLogger::info(kComponent, QStringLiteral("offlineEnqueue"),
                         {{QStringLiteral("type"), entry.type}, {QStringLiteral("queueSize"), queueSize}});
    }
    // Emitted once, after the rewrite, with the final size.
    emit queueChanged(size());
    return size();
}
