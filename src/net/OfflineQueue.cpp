#include "net/OfflineQueue.h"

#include "core/JsonLogger.h"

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

QByteArray encode(const OfflineEntry& entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonObject OfflineEntry::toJson() const
{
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
    const qint64 at = object.value(QStringLiteral("queuedAtMs")).toVariant().toLongLong(&ok);
    entry.queuedAtMs = ok ? at : 0;
    return entry;
}

OfflineQueue::OfflineQueue(const QString& directory, QObject* parent) : QObject(parent)
{
    QDir().mkpath(directory);
    m_path = QDir(directory).filePath(QStringLiteral("offline_queue.json"));
    load();
}

void OfflineQueue::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        setAside(QStringLiteral("unreadable"), file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (!doc.isArray()) {
        setAside(QStringLiteral("not_array"),
                 error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an array"));
        return;
    }

    int skipped = 0;
    const QJsonArray array = doc.array();
    for (const QJsonValue& value : array) {
        if (!value.isObject()) {
            ++skipped;
            continue;
        }
        m_entries.append(OfflineEntry::fromJson(value.toObject()));
        m_encoded.append(encode(m_entries.constLast()));
    }
    if (skipped > 0)
        JsonLogger::warn(kComponent, QStringLiteral("offlineLoadSkipped"), {{QStringLiteral("skipped"), skipped}});
    emit queueChanged(size());
    JsonLogger::info(kComponent, QStringLiteral("offlineLoad"), {{QStringLiteral("queueSize"), size()}});
}

// A queue file we cannot use may still hold submissions someone can recover
// by hand, so it is renamed rather than overwritten by the next save.
void OfflineQueue::setAside(const QString& reason, const QString& detail)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString target = m_path + QStringLiteral(".bad-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = m_path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    const bool moved = QFile::rename(m_path, target);
    JsonLogger::warn(kComponent, QStringLiteral("offlineLoadFailed"),
                     {{QStringLiteral("reason"), reason},
                      {QStringLiteral("detail"), detail},
                      {QStringLiteral("movedTo"), moved ? target : QString()},
                      {QStringLiteral("moved"), moved}});
}

bool OfflineQueue::save()
{
    // Each entry is encoded once, when it joins the queue: a save at a
    // thousand entries then costs a concatenation and the write.
    qsizetype total = 2;
    for (const QByteArray& encoded : std::as_const(m_encoded))
        total += encoded.size() + 1;
    QByteArray bytes;
    bytes.reserve(total);
    bytes.append('[');
    for (qsizetype i = 0; i < m_encoded.size(); ++i) {
        if (i > 0)
            bytes.append(',');
        bytes.append(m_encoded.at(i));
    }
    bytes.append(']');

    // The data directory may have been removed while we ran (a clean-up
    // tool, a user); the queue must still reach the disk.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        JsonLogger::warn(kComponent, QStringLiteral("offlineSaveFailed"),
                         {{QStringLiteral("error"), file.errorString()}, {QStringLiteral("queueSize"), size()}});
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        JsonLogger::warn(kComponent, QStringLiteral("offlineSaveFailed"),
                         {{QStringLiteral("error"), file.errorString()}, {QStringLiteral("queueSize"), size()}});
        return false;
    }
    return true;
}

void OfflineQueue::enqueue(const OfflineEntry& entry)
{
    m_entries.append(entry);
    m_encoded.append(encode(entry));
    emit queueChanged(size());
    save();
    JsonLogger::info(kComponent, QStringLiteral("offlineEnqueue"),
                     {{QStringLiteral("type"), entry.type}, {QStringLiteral("queueSize"), size()}});
}

QList<OfflineEntry> OfflineQueue::drainAll()
{
    QList<OfflineEntry> drained;
    drained.swap(m_entries);
    m_encoded.clear();
    emit queueChanged(0);
    save();
    JsonLogger::info(kComponent, QStringLiteral("offlineDrain"),
                     {{QStringLiteral("drained"), int(drained.size())}, {QStringLiteral("remaining"), size()}});
    return drained;
}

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

    QList<QByteArray> encoded;
    encoded.reserve(front.size() + keptEncoded.size());
    for (const OfflineEntry& entry : front)
        encoded.append(encode(entry));
    m_entries = front + kept;
    m_encoded = encoded + keptEncoded;
    save();
    int queueSize = int(kept.size());
    for (const OfflineEntry& entry : front) {
        ++queueSize;
        JsonLogger::info(kComponent, QStringLiteral("offlineEnqueue"),
                         {{QStringLiteral("type"), entry.type}, {QStringLiteral("queueSize"), queueSize}});
    }
    emit queueChanged(size());
    return size();
}
