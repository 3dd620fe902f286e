#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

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

    // Answers handed in whose fate is not known yet — on their way, or
    // refused and waiting for the candidate to try again — are kept on disk
    // in "offline_inflight.json" until the caller releases them, so that a
    // process killed meanwhile loses none: the next start moves them into
    // the queue, whose replay the server takes at most once per correlation
    // id. Keyed by the payload's "correlationId"; holding it again replaces.
    void holdInFlight(const OfflineEntry& entry);
    void releaseInFlight(const QString& correlationId);
    QList<OfflineEntry> inFlight() const { return m_inFlight; }
    QString inFlightPath() const { return m_inFlightPath; }

    // Test seam: every write to this file fails from now on, as on a full or
    // read-only disk; an empty path ends it.
    static void failWritesForTesting(const QString& path);

signals:
    void queueChanged(int size);

private:
    void setAside(const QString& path, const QString& reason, const QString& detail);
    std::optional<QJsonArray> readArray(const QString& path);
    void recoverInFlight();
    bool saveInFlight();
    void append(const OfflineEntry& entry);

    QList<OfflineEntry> m_entries;
    QList<QByteArray> m_encoded; // compact JSON of each entry, in step with m_entries
    QString m_path;
    QList<OfflineEntry> m_inFlight;
    // Recovered at start but not yet saved in the queue file (the save
    // failed): they stay in the in-flight file until a save succeeds.
    QList<OfflineEntry> m_unsavedRecovered;
    QString m_inFlightPath;
};
