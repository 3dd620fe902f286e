#include "exam/SystemMonitor.h"

#include "platform/Platform.h"

#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

constexpr int kMaxNameLength = 100;
constexpr int kMaxLabelLength = 100;
constexpr int kMaxVersionLength = 64;

struct Policy {
    QMutex lock;
    QList<ForbiddenProcess> items;
    QString version;
    bool loaded = false;
};

Policy& policy()
{
    static Policy instance;
    return instance;
}

} // namespace

QStringList SystemMonitor::runningProcesses()
{
    QStringList names;
    const auto snapshot = veltra::platform::current().processSnapshot();
    names.reserve(static_cast<qsizetype>(snapshot.size()));
    for (const auto& entry : snapshot)
        names.append(QString::fromStdString(entry.name));
    return names;
}

QString SystemMonitor::normaliseName(const QString& name)
{
    QString out = name.trimmed();
    if (out.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        out.chop(4);
    return out;
}

bool SystemMonitor::matches(const QString& processName, const ForbiddenProcess& item)
{
    const QString target = normaliseName(item.name);
    if (target.isEmpty())
        return false;
    const qsizetype slash = processName.lastIndexOf(QLatin1Char('/'));
    const QString base = normaliseName(slash >= 0 ? processName.mid(slash + 1) : processName);
    if (base.compare(target, Qt::CaseInsensitive) == 0)
        return true;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList parts = base.split(whitespace, Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.compare(target, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int SystemMonitor::setPolicy(const QJsonArray& items, const QString& version)
{
    QList<ForbiddenProcess> kept;
    for (const QJsonValue& value : items) {
        const QJsonObject object = value.toObject();
        ForbiddenProcess item;
        item.name = normaliseName(object.value(QStringLiteral("name")).toString());
        if (item.name.isEmpty() || item.name.size() > kMaxNameLength)
            continue;
        item.label = object.value(QStringLiteral("label")).toString().trimmed();
        if (item.label.isEmpty())
            item.label = item.name;
        if (item.label.size() > kMaxLabelLength)
            item.label.truncate(kMaxLabelLength);
        item.category = object.value(QStringLiteral("category")).toString();
        kept.append(item);
    }

    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    p.items = kept;
    p.version = version.left(kMaxVersionLength);
    p.loaded = true;
    return static_cast<int>(kept.size());
}

bool SystemMonitor::policyLoaded()
{
    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    return p.loaded;
}

QString SystemMonitor::policyVersion()
{
    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    return p.version;
}

int SystemMonitor::policyCount()
{
    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    return static_cast<int>(p.items.size());
}

QList<ForbiddenProcess> SystemMonitor::policyItems()
{
    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    return p.items;
}

QList<ProcessMatch> SystemMonitor::findMatches(const QStringList& processNames)
{
    const QList<ForbiddenProcess> items = policyItems();
    QList<ProcessMatch> found;
    for (const ForbiddenProcess& item : items) {
        for (const QString& process : processNames) {
            if (matches(process, item)) {
                found.append(ProcessMatch{item.name, item.label, item.category, process});
                break;
            }
        }
    }
    return found;
}

QStringList SystemMonitor::detectedProcessNames(const QStringList& processNames)
{
    QStringList names;
    const QList<ProcessMatch> found = findMatches(processNames);
    for (const ProcessMatch& match : found)
        names.append(match.process);
    return names;
}

void SystemMonitor::resetPolicyForTesting()
{
    Policy& p = policy();
    QMutexLocker guard(&p.lock);
    p.items.clear();
    p.version.clear();
    p.loaded = false;
}
