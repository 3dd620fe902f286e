#pragma once

#include "HttpTypes.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

class Database;

// Runs everything that touches the store on a thread of its own, in batches:
// the tasks waiting when the thread comes round share one transaction, and no
// answer of a batch leaves before its commit is on disk. The HTTP thread
// meanwhile keeps reading requests, so one fsync covers many of them.
// Work too slow for that thread (password hashing) goes to a bounded pool;
// past its bound the answer is 429 with a Retry-After. Work that waits on the
// disk (media files) goes to a pool of its own.
class StoreWorker {
public:
    using Task = std::function<HttpResponse()>;
    using Reply = std::function<void(const HttpResponse&)>;

    struct Limits {
        int maxBatch = 256;
        int maxBatchShared = 32; // PostgreSQL
        int slowThreads = 0;     // 0: one per core
        int slowQueuePerThread = 32;
        int housekeepingMs = 60 * 1000;
        int ioThreads = 8;
        int checkpointMs = 1000; // SQLite: how often the log is copied into the file
    };

    StoreWorker() = default;
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Reopens the database on the store thread; returns once it is open.
    bool start(Database* db, const Limits& limits, std::function<void()> housekeeping, QString* error);
    void stop();

    // Runs the task on the store thread; the reply is called on receiver's
    // thread once the task's writes are durable (or with a 503 when they
    // could not be made so).
    void post(Task task, QObject* receiver, Reply reply);

    static constexpr int kRetryAfterUnavailableSeconds = 2;
    static constexpr int kConflictAttempts = 3;
    // A batch slower than this leaves a line on stderr, so that a latency
    // tail seen by the clients can be told apart from the store's own time.
    static constexpr int kSlowBatchMs = 500;

private:
    struct Job {
        Task task;
        QPointer<QObject> receiver;
        Reply reply;
        std::chrono::steady_clock::time_point queuedAt = std::chrono::steady_clock::now();
    };

    void run(std::function<void()> housekeeping, QString* openError, bool* opened, std::promise<void>* ready);
    void runBatch(std::deque<Job>& jobs);
    void checkpoints(const QString& path);
    // Opens the database again after its connection was lost; false while
    // it is still away.
    bool reconnect();
    static HttpResponse unavailableResponse();
    static void answerUnavailable(std::deque<Job>& jobs);
    // Starts deferred work on its pool, or refuses it when the pool is full.
    std::optional<HttpResponse> startSlow(const HttpResponse& response, const Job& job);
    static void deliver(const Job& job, const HttpResponse& response);

    Database* m_db = nullptr;
    Limits m_limits;
    std::thread m_thread;
    std::thread m_checkpointer;
    std::condition_variable m_checkpointWake;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_nextReconnect;
    std::chrono::steady_clock::time_point m_startedAt = std::chrono::steady_clock::now();

    // Disk-bound work (media files and their fsyncs): many at once, so that
    // the disk sees them together rather than one after the other.
    QThreadPool m_io;
    QThreadPool m_slow;
    int m_slowCapacity = 0;
    std::atomic<int> m_slowInFlight{0};
    std::atomic<int> m_slowAverageMs{100};
};
