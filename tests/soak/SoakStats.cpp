/*
 * Turns raw /proc readings of one process into the soak's figures. readProc fills a ProcReading
 * for each Sample. cpuFigures and rssFigures then reduce the sample list to CPU percentages and an
 * RSS curve over the attempt. scanForSecrets reads every file under the given roots and reports
 * where a known secret appears.
 */
#include "SoakStats.h"

#include <QDirIterator>
#include <QFile>

#include <unistd.h>

#include <algorithm>

namespace soak {

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report no size: read until the end.
    return file.readAll();
}

double mb(qint64 kb)
{
    return double(kb) / 1024.0;
}

// Averages RSS over the half-open range [from, to). The bounds are clamped so the range always
// holds at least one sample, even for a one-sample window, which avoids dividing by zero.
double meanRssMb(const QList<const Sample*>& window, int from, int to)
{
    from = std::clamp(from, 0, int(window.size()) - 1);
    to = std::clamp(to, from + 1, int(window.size()));
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += mb(window.at(i)->proc.rssKb);
    return sum / (to - from);
}

} // namespace

qint64 clockTicksPerSecond()
{
    // The value is queried once and cached for later calls.
    static const qint64 ticks = sysconf(_SC_CLK_TCK);
    return ticks;
}

bool readProc(qint64 pid, ProcReading* out)
{
    const QString dir = QStringLiteral("/proc/") + QString::number(pid);
    const QByteArray stat = readSmallFile(dir + QStringLiteral("/stat"));
    // The command name is in parentheses and may hold spaces or parentheses itself.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // Skips the ") " after the name, so the process state becomes index 0 and stat field k becomes
    // index k-3.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state, ppid, ... utime is the 14th field of the line, so the 12th here.
    if (fields.size() < 15 || fields.at(0) == "Z")
        return false;
    // Indices 11 to 14 are stat fields 14 to 17: utime, stime, cutime and cstime. This is why at
    // least 15 fields are required.
    out->cpuTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong() + fields.at(13).toLongLong() +
                    fields.at(14).toLongLong();
    const QByteArray status = readSmallFile(dir + QStringLiteral("/status"));
    const qsizetype at = status.indexOf("VmRSS:");
    if (at < 0)
        return false;
    const qsizetype end = status.indexOf('\n', at);
    // The offset 6 skips the "VmRSS:" label, leaving a number such as "1234 kB" that is reduced to
    // 1234.
    out->rssKb = status.mid(at + 6, end - at - 6).replace("kB", "").trimmed().toLongLong();
    return true;
}

CpuFigures cpuFigures(const QList<Sample>& samples, qint64 ticksPerSecond,
                      const std::function<bool(const Sample&)>& include)
{
    CpuFigures figures;
    double cpu = 0;
    double wall = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        const Sample& s = samples.at(i);
        if (!include(s))
            continue;
        // Each interval is taken against the previous sample, so the first sample only opens an
        // interval. For example, 50 ticks at 100 ticks per second over 2 s gives 0.5 s of CPU,
        // which is 25%.
        const double dt = s.seconds - samples.at(i - 1).seconds;
        const double dc = double(s.proc.cpuTicks - samples.at(i - 1).proc.cpuTicks) / double(ticksPerSecond);
        // Intervals with no elapsed time are dropped before they can divide by zero.
        if (dt <= 0)
            continue;
        cpu += dc;
        wall += dt;
        figures.peakPercent = std::max(figures.peakPercent, 100.0 * dc / dt);
        ++figures.intervals;
    }
    figures.meanPercent = wall > 0 ? 100.0 * cpu / wall : 0;
    return figures;
}

RssFigures rssFigures(const QList<Sample>& samples, int points)
{
    RssFigures figures;
    QList<const Sample*> window;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        // An attempt interval's opening sample belongs to the attempt too.
        const bool next = i + 1 < samples.size() && samples.at(i + 1).attempt;
        if (samples.at(i).attempt || next)
            window.append(&samples.at(i));
    }
    if (window.isEmpty())
        return figures;
    figures.startMb = mb(window.first()->proc.rssKb);
    figures.endMb = mb(window.last()->proc.rssKb);
    for (const Sample* s : std::as_const(window))
        figures.peakMb = std::max(figures.peakMb, mb(s->proc.rssKb));
    const int n = int(window.size());
    const int tenth = std::max(1, n / 10);
    // For example, with n = 40 and tenth = 4, the mean of indices 36 to 39 minus the mean of
    // indices 18 to 21.
    figures.lateGrowthMb = meanRssMb(window, n - tenth, n) - meanRssMb(window, n / 2 - tenth / 2, n / 2 + tenth / 2);
    const double origin = window.first()->seconds;
    for (int p = 0; p < points && n > 0; ++p) {
        // Spreads the points evenly from the first index to the last. For example, n = 11 and
        // points = 3 pick indices 0, 5 and 10.
        const int index = points == 1 ? n - 1 : int((qint64(n - 1) * p) / (points - 1));
        figures.curve.append({window.at(index)->seconds - origin, mb(window.at(index)->proc.rssKb)});
    }
    return figures;
}

ScanResult scanForSecrets(const QStringList& roots, const QList<QPair<QString, QByteArray>>& secrets,
                          const QStringList& skip)
{
    ScanResult result;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (std::any_of(skip.cbegin(), skip.cend(), [&](const QString& s) { return path.endsWith(s); }))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            // Only files that could be opened are counted.
            ++result.files;
            result.bytes += content.size();
            for (const auto& [kind, secret] : secrets) {
                // A secret can be reported twice for one file, once for the path and once for the
                // content.
                if (path.contains(QString::fromUtf8(secret)))
                    result.hits.append({path, kind, true});
                if (content.contains(secret))
                    result.hits.append({path, kind, false});
            }
        }
    }
    return result;
}

} // namespace soak
