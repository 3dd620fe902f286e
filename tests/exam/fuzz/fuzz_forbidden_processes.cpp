// The forbidden-process list as the server sends it, read into the policy and
// matched against a process table that includes names taken from the input.
#include "exam/SystemMonitor.h"
#include "support/FuzzSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    const QJsonObject root = doc.object();
    // The network layer refuses anything else before it reaches the policy.
    if (!doc.isObject() || !root.value(QStringLiteral("items")).isArray())
        return 0;
    const QJsonArray items = root.value(QStringLiteral("items")).toArray();
    const int kept = SystemMonitor::setPolicy(items, root.value(QStringLiteral("version")).toString());
    check(kept >= 0 && kept <= items.size(), "more forbidden programs than listed");
    check(SystemMonitor::policyLoaded() && SystemMonitor::policyCount() == kept, "policy count");
    check(SystemMonitor::policyVersion().size() <= 64, "version longer than 64 characters");

    QStringList processes{QStringLiteral("systemd"), QStringLiteral("/usr/bin/bash"), QStringLiteral("explorer.exe")};
    const QList<ForbiddenProcess> policy = SystemMonitor::policyItems();
    for (const ForbiddenProcess& item : policy) {
        check(!item.name.isEmpty() && item.name.size() <= 100, "name outside 1..100 characters");
        check(!item.label.isEmpty() && item.label.size() <= 100, "label outside 1..100 characters");
        // A few names of the list among the running ones; all of them would
        // make every input quadratic.
        if (processes.size() < 12) {
            processes.append(item.name + QStringLiteral(".exe"));
            processes.append(QStringLiteral("C:/Apps/") + item.label);
        }
    }
    const QList<ProcessMatch> matches = SystemMonitor::findMatches(processes);
    check(matches.size() <= policy.size(), "one program reported twice");
    for (const ProcessMatch& match : matches)
        check(processes.contains(match.process), "a match names no running process");
    (void)SystemMonitor::detectedProcessNames(processes);
    return 0;
}
