#include "StoreWorker.h"

#include "Database.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <future>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Hashing yields to the candidates already in their exam: a sign-in storm at
// the start of an exam must not hold up their heartbeats and answers. A
// lower weight, not the idle class, so that hashing still goes on when the
// machine is busy with other work.
void lowerThisThreadsWeight()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 5);
        lowered = true;
    }
#endif
}

} // namespace

StoreWorker::~StoreWorker()
{
    stop();
}

bool StoreWorker::start(Database* db, const Limits& limits, std::function<void()> housekeeping, QString* error)
{
    m_db = db;
    m_limits = limits;
    // Several servers share a PostgreSQL database: a batch holds its rows'
    // locks until its commit, so smaller batches keep the others waiting less.
    if (db->kind() == Database::Kind::Postgres)
        m_limits.maxBatch = qMin(m_limits.maxBatch, m_limits.maxBatchShared);
    const int threads = limits.slowThreads > 0 ? limits.slowThreads : qMax(1, QThread::idealThreadCount());
    m_slow.setMaxThreadCount(threads);
    m_io.setMaxThreadCount(qMax(1, limits.ioThreads));
    m_slowCapacity = threads * qMax(1, limits.slowQueuePerThread);

    db->close();
    bool opened = false;
    std::promise<void> ready;
    std::future<void> readyDone = ready.get_future();
    m_thread = std::thread([this, housekeeping = std::move(housekeeping), error, &opened, &ready]() mutable {
        run(std::move(housekeeping), error, &opened, &ready);
    });
    readyDone.wait();
    if (!opened) {
        m_thread.join();
        return false;
    }
    if (db->kind() == Database::Kind::Sqlite)
        m_checkpointer = std::thread([this, path = db->location()]() { checkpoints(path); });
    return true;
}

void StoreWorker::checkpoints(const QString& path)
{
    // A checkpoint copies the log into the file and syncs it: tens of
    // milliseconds, more when the disk is busy. Left to SQLite it runs inside
    // some commit, and every request of that batch waits for it. Here it runs
    // beside the commits, which go on appending to the log meanwhile.
    Database db;
    QString error;
    if (!db.open(path, &error)) {
        qWarning("store: no checkpoint connection, the log grows until restart: %s", qPrintable(error));
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_checkpointWake.wait_for(lock, std::chrono::milliseconds(m_limits.checkpointMs));
        if (m_stopping)
            break;
        lock.unlock();
        db.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        lock.lock();
    }
}

void StoreWorker::stop()
{
    if (!m_thread.joinable())
        return;
    // Sign-ins being hashed still post their last step; it runs before the end.
    m_slow.waitForDone();
    m_io.waitForDone();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_checkpointWake.notify_one();
    m_thread.join();
    if (m_checkpointer.joinable())
        m_checkpointer.join();
}

void StoreWorker::post(Task task, QObject* receiver, Reply reply)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(Job{std::move(task), QPointer<QObject>(receiver), std::move(reply)});
    }
    m_wake.notify_one();
}

void StoreWorker::run(std::function<void()> housekeeping, QString* openError, bool* opened, std::promise<void>* ready)
{
    const bool ok = m_db->reopen(openError);
    if (ok)
        m_db->releaseStartupLock();
    // Commits leave checkpoints to the checkpoint thread.
    if (ok && m_db->kind() == Database::Kind::Sqlite)
        m_db->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    *opened = ok;
    // The caller's variables are gone once it wakes up.
    ready->set_value();
    if (!ok)
        return;

    const auto interval = std::chrono::milliseconds(m_limits.housekeepingMs);
    auto nextHousekeeping = std::chrono::steady_clock::now();
    for (;;) {
        std::deque<Job> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, nextHousekeeping, [this]() { return m_stopping || !m_jobs.empty(); });
            if (m_stopping && m_jobs.empty())
                break;
            while (!m_jobs.empty() && int(batch.size()) < m_limits.maxBatch) {
                batch.push_back(std::move(m_jobs.front()));
                m_jobs.pop_front();
            }
        }
        if (m_db->connectionLost() && !reconnect()) {
            answerUnavailable(batch);
            continue;
        }
        if (housekeeping && std::chrono::steady_clock::now() >= nextHousekeeping) {
            housekeeping();
            nextHousekeeping = std::chrono::steady_clock::now() + interval;
        }
        if (!batch.empty())
            runBatch(batch);
    }
    m_db->close();
}

void StoreWorker::runBatch(std::deque<Job>& jobs)
{
    struct Outcome {
        HttpResponse response;
        bool answered = true; // false: the answer comes later from the slow pool
    };
    std::vector<Outcome> outcomes(jobs.size());
    QElapsedTimer batchTimer;
    batchTimer.start();
    m_db->clearStorageFailure();
    const bool open = m_db->transaction();
    // On PostgreSQL a failed statement spoils the whole transaction: each
    // request gets a savepoint, so that its failure stays its own.
    const bool perJob = m_db->kind() == Database::Kind::Postgres;
    bool failed = !open;
    for (size_t i = 0; !failed && i < jobs.size(); ++i) {
        if (perJob && !m_db->transaction()) {
            failed = true;
            break;
        }
        HttpResponse response;
        for (int attempt = 1;; ++attempt) {
            const quint64 failuresBefore = m_db->failures();
            m_db->clearConflict();
            response = jobs[i].task();
            failed = m_db->storageFailed();
            if (!perJob || failed)
                break;
            if (m_db->failures() == failuresBefore) {
                failed = !m_db->commit();
                break;
            }
            m_db->rollback();
            if (!m_db->conflicted())
                break;
            // Another server's transaction held what this request needed:
            // undone alone, it runs again after that one, a few times at most.
            qWarning("store: a request met another server's transaction, try %d of %d", attempt, kConflictAttempts);
            if (attempt == kConflictAttempts || !m_db->transaction()) {
                response = unavailableResponse();
                break;
            }
        }
        if (!failed) {
            if (response.deferred) {
                if (auto refusal = startSlow(response, jobs[i]))
                    outcomes[i].response = *refusal;
                else
                    outcomes[i].answered = false;
            } else {
                outcomes[i].response = std::move(response);
            }
        }
    }
    const qint64 workMs = batchTimer.elapsed();
    const bool committed = !failed && m_db->commit();
    const qint64 batchMs = batchTimer.elapsed();
    const auto now = std::chrono::steady_clock::now();
    const qint64 waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - jobs.front().queuedAt).count() - batchMs;
    if (batchMs + waitedMs >= kSlowBatchMs) {
        qWarning("store: a batch of %d requests took %lld ms (commit %lld ms) after %lld ms in the queue, %lld s "
                 "after start",
                 int(jobs.size()), batchMs, batchMs - workMs, waitedMs,
                 qint64(std::chrono::duration_cast<std::chrono::seconds>(now - m_startedAt).count()));
    }
    // A statement the store itself refused (locked, full, failing disk, a
    // lost connection) fails the whole batch: its answers could not be trusted.
    if (!committed) {
        const QString why = m_db->lastError();
        // A lost connection has no transaction left to undo.
        while (!m_db->connectionLost() && m_db->inTransaction())
            m_db->rollback();
        qWarning("store: a batch of %d requests was not stored: %s", int(jobs.size()), qPrintable(why));
        const HttpResponse unavailable = unavailableResponse();
        for (Outcome& o : outcomes) {
            // Hashing started for a sign-in stores nothing yet; it comes back later.
            if (o.answered)
                o.response = unavailable;
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (outcomes[i].answered)
            deliver(jobs[i], outcomes[i].response);
    }
}

HttpResponse StoreWorker::unavailableResponse()
{
    HttpResponse unavailable = HttpResponse::error(503, QStringLiteral("storage unavailable"));
    unavailable.addHeader("Retry-After", QByteArray::number(kRetryAfterUnavailableSeconds));
    return unavailable;
}

void StoreWorker::answerUnavailable(std::deque<Job>& jobs)
{
    const HttpResponse unavailable = unavailableResponse();
    for (const Job& job : jobs)
        deliver(job, unavailable);
}

bool StoreWorker::reconnect()
{
    // At most one try a second: while the database is away, every batch is
    // answered 503 at once rather than after a connection time-out each.
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextReconnect)
        return false;
    QString error;
    const bool ok = m_db->reopen(&error);
    if (ok) {
        m_db->releaseStartupLock();
        qWarning("store: the database is back (%s)", qPrintable(m_db->location()));
        m_nextReconnect = {};
        return true;
    }
    qWarning("store: the database is unreachable, requests are answered 503 until it is back: %s", qPrintable(error));
    m_nextReconnect = now + std::chrono::seconds(1);
    return false;
}

std::optional<HttpResponse> StoreWorker::startSlow(const HttpResponse& response, const Job& job)
{
    if (response.deferredIo) {
        m_io.start([this, work = response.deferred, receiver = job.receiver, reply = job.reply]() {
            HttpResponse::Finish finish = work();
            post([finish]() { return finish(); }, receiver, reply);
        });
        return std::nullopt;
    }
    const int inFlight = m_slowInFlight.load();
    if (inFlight >= m_slowCapacity) {
        // The time the queue ahead needs, so that retries do not come back
        // into the same queue.
        const int threads = qMax(1, m_slow.maxThreadCount());
        const int seconds = qBound(1, (inFlight * m_slowAverageMs.load() / threads + 999) / 1000, 60);
        HttpResponse busy = HttpResponse::error(429, QStringLiteral("too many sign-ins at once, retry later"));
        busy.addHeader("Retry-After", QByteArray::number(seconds));
        return busy;
    }
    ++m_slowInFlight;
    m_slow.start([this, work = response.deferred, receiver = job.receiver, reply = job.reply]() {
        lowerThisThreadsWeight();
        QElapsedTimer timer;
        timer.start();
        HttpResponse::Finish finish = work();
        // A running average is enough to size the Retry-After.
        const int took = int(timer.elapsed());
        m_slowAverageMs.store((m_slowAverageMs.load() * 7 + took) / 8);
        --m_slowInFlight;
        post([finish]() { return finish(); }, receiver, reply);
    });
    return std::nullopt;
}

void StoreWorker::deliver(const Job& job, const HttpResponse& response)
{
    if (!job.receiver)
        return;
    QMetaObject::invokeMethod(
        job.receiver, [reply = job.reply, response]() { reply(response); }, Qt::QueuedConnection);
}
