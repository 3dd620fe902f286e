#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace soak {

// What /proc says of one process at one moment.
struct ProcReading {
    qint64 cpuTicks = 0; // utime + stime, plus the children it waited for
    qint64 rssKb = 0;    // VmRSS
};

// Reads /proc/<pid>/stat and /proc/<pid>/status; false once the process is gone.
bool readProc(qint64 pid, ProcReading* out);
// Clock ticks per second of the stat figures.
qint64 clockTicksPerSecond();

struct Sample {
    double seconds = 0; // since the client started
    ProcReading proc;
    QString phase;         // the client's phase when the sample was taken
    bool presence = false; // a presence check ran at some point since the previous sample
    bool attempt = false;  // the whole interval since the previous sample lay inside the attempt
};

struct CpuFigures {
    double meanPercent = 0; // of one core
    double peakPercent = 0; // the busiest sampling interval
    int intervals = 0;
};

struct RssFigures {
    double startMb = 0, endMb = 0, peakMb = 0;
    double growthMb() const { return endMb - startMb; }
    // The second half of the attempt: the mean of its last tenth minus the
    // mean of the tenth around its middle; near zero when the curve is flat.
    double lateGrowthMb = 0;
    QList<QPair<double, double>> curve; // (seconds into the attempt, MB)
};

// CPU over the sampling intervals (each named by the sample that closes it)
// that `include` accepts.
CpuFigures cpuFigures(const QList<Sample>& samples, qint64 ticksPerSecond,
                      const std::function<bool(const Sample&)>& include);
// RSS during the attempt, with `points` evenly spaced curve points.
RssFigures rssFigures(const QList<Sample>& samples, int points);

// Where a secret occurs in the files under the roots (content or path).
struct SecretHit {
    QString file;
    QString kind;
    bool inName = false;
};
struct ScanResult {
    int files = 0;
    qint64 bytes = 0;
    QList<SecretHit> hits;
};
// `skip` holds file-name suffixes left out (the server's own key store).
ScanResult scanForSecrets(const QStringList& roots, const QList<QPair<QString, QByteArray>>& secrets,
                          const QStringList& skip);

} // namespace soak
