#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// One submission kept on disk until the server has taken it.
struct OfflineEntry {
    QString type;
    QJsonObject payload;
    qint64 queuedAtMs = 0;

    QJsonObject toJson() const;
    static OfflineEntry fromJson(const QJsonObject& object);

    bool operator==(const OfflineEntry& other) const
    {
        return queuedAtMs == other.queuedAtMs && type == other.type && payload == other.payload;
    }
    bool operator!=(const OfflineEntry& other) const { return !(*this == other); }
};

// Persistent FIFO of submissions that could not reach the server, kept as one
// JSON array in "offline_queue.json". Every change rewrites the file
// atomically, so a crash at any moment leaves either the old or the new queue.
class OfflineQueue : public QObject {
    Q_OBJECT
public:
    explicit OfflineQueue(const QString& directory, QObject* parent = nullptr);

    void load();
    bool save();
    void enqueue(const OfflineEntry& entry);
    QList<OfflineEntry> drainAll();
    QList<OfflineEntry> entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    QString path() const { return m_path; }

    // Settles a replay in one atomic rewrite: removes the entries at
    // `removeIndexes` (positions in the current queue) and puts `front` ahead
    // of what is left, oldest first. Entries that arrived for other reasons
    // while the replay ran are kept. Returns the new size.
    int replaceReplayed(const QList<int>& removeIndexes, const QList<OfflineEntry>& front);

signals:
    void queueChanged(int size);

private:
    void setAside(const QString& reason, const QString& detail);

    QList<OfflineEntry> m_entries;
    QList<QByteArray> m_encoded; // compact JSON of each entry, in step with m_entries
    QString m_path;
};
