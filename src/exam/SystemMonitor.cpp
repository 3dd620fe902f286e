#include "exam/SystemMonitor.h"

#include "platform/Platform.h"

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
    return ProcessPolicy::normaliseName(name);
}

bool SystemMonitor::matches(const QString& processName, const ForbiddenProcess& item)
{
    return ProcessPolicy::matches(processName, item);
}

int SystemMonitor::setPolicy(const QJsonArray& items, const QString& version)
{
    return ProcessPolicy::set(items, version);
}

bool SystemMonitor::policyLoaded()
{
    return ProcessPolicy::loaded();
}

QString SystemMonitor::policyVersion()
{
    return ProcessPolicy::version();
}

int SystemMonitor::policyCount()
{
    return ProcessPolicy::count();
}

QList<ForbiddenProcess> SystemMonitor::policyItems()
{
    return ProcessPolicy::items();
}

QList<ProcessMatch> SystemMonitor::findMatches(const QStringList& processNames)
{
    return ProcessPolicy::findMatches(processNames);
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
    ProcessPolicy::resetForTesting();
}
