#include "core/ProcessPolicy.h"

#include "core/JsonLogger.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int kMaxNameLength = 100;
constexpr int kMaxLabelLength = 100;
constexpr int kMaxVersionLength = 64;

struct Store {
    QMutex lock;
    QList<ForbiddenProcess> items;
    // Case-folded name → positions in items (names may repeat).
    QHash<QString, QList<int>> byName;
    QString version;
    bool loaded = false;
};

Store& store()
{
    static Store instance;
    return instance;
}

// The keys a running process can match under: its base name, then each of
// its white-space separated parts, case-folded.
QStringList keysOf(const QString& processName)
{
    const qsizetype slash = processName.lastIndexOf(QLatin1Char('/'));
    const QString base =
        ProcessPolicy::normaliseName(slash >= 0 ? processName.mid(slash + 1) : processName).toCaseFolded();
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList keys{base};
    const QStringList parts = base.split(whitespace, Qt::SkipEmptyParts);
    if (parts.size() > 1 || (parts.size() == 1 && parts.first() != base))
        keys << parts;
    return keys;
}

// Case-folded executable names, without ".exe".
const QStringList& assistiveNames()
{
    static const QStringList names{// Linux: the screen reader, the accessibility bus and registry, speech and braille.
                                   QStringLiteral("orca"), QStringLiteral("at-spi-bus-launcher"),
                                   QStringLiteral("at-spi2-registryd"), QStringLiteral("at-spi-registryd"),
                                   QStringLiteral("speech-dispatcher"), QStringLiteral("sd_espeak-ng"),
                                   QStringLiteral("espeak-ng"), QStringLiteral("brltty"),
                                   // Windows: screen readers and their helpers, the built-in narrator and magnifier.
                                   QStringLiteral("nvda"), QStringLiteral("nvda_slave"), QStringLiteral("nvda_service"),
                                   QStringLiteral("nvdahelperremoteloader"), QStringLiteral("narrator"),
                                   QStringLiteral("jfw"), QStringLiteral("fsreader"), QStringLiteral("magnify")};
    return names;
}

} // namespace

QStringList ProcessPolicy::assistiveTechnologyNames()
{
    return assistiveNames();
}

bool ProcessPolicy::isAssistiveTechnology(const QString& processName)
{
    const QStringList& names = assistiveNames();
    const QStringList keys = keysOf(processName);
    return std::any_of(keys.cbegin(), keys.cend(), [&names](const QString& key) { return names.contains(key); });
}

QString ProcessPolicy::normaliseName(const QString& name)
{
    QString out = name.trimmed();
    if (out.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        out.chop(4);
    return out;
}

bool ProcessPolicy::matches(const QString& processName, const ForbiddenProcess& item)
{
    const QString target = normaliseName(item.name).toCaseFolded();
    if (target.isEmpty() || isAssistiveTechnology(processName))
        return false;
    return keysOf(processName).contains(target);
}

int ProcessPolicy::set(const QJsonArray& received, const QString& version)
{
    QList<ForbiddenProcess> kept;
    QHash<QString, QList<int>> byName;
    int usable = 0;
    for (const QJsonValue& value : received) {
        const QJsonObject object = value.toObject();
        ForbiddenProcess item;
        item.name = normaliseName(object.value(QStringLiteral("name")).toString());
        if (item.name.isEmpty() || item.name.size() > kMaxNameLength)
            continue;
        ++usable;
        if (kept.size() >= kMaxItems)
            continue;
        item.label = object.value(QStringLiteral("label")).toString().trimmed();
        if (item.label.isEmpty())
            item.label = item.name;
        if (item.label.size() > kMaxLabelLength)
            item.label.truncate(kMaxLabelLength);
        item.category = object.value(QStringLiteral("category")).toString();
        byName[item.name.toCaseFolded()].append(int(kept.size()));
        kept.append(item);
    }
    if (usable > kept.size())
        JsonLogger::warn(QStringLiteral("exam"), QStringLiteral("processPolicyCapped"),
                         {{QStringLiteral("received"), usable},
                          {QStringLiteral("kept"), int(kept.size())},
                          {QStringLiteral("max"), kMaxItems}});

    Store& s = store();
    QMutexLocker guard(&s.lock);
    s.items = kept;
    s.byName = byName;
    s.version = version.left(kMaxVersionLength);
    s.loaded = true;
    return int(kept.size());
}

bool ProcessPolicy::loaded()
{
    Store& s = store();
    QMutexLocker guard(&s.lock);
    return s.loaded;
}

QString ProcessPolicy::version()
{
    Store& s = store();
    QMutexLocker guard(&s.lock);
    return s.version;
}

int ProcessPolicy::count()
{
    Store& s = store();
    QMutexLocker guard(&s.lock);
    return int(s.items.size());
}

QList<ForbiddenProcess> ProcessPolicy::items()
{
    Store& s = store();
    QMutexLocker guard(&s.lock);
    return s.items;
}

QList<ProcessMatch> ProcessPolicy::findMatches(const QStringList& processNames)
{
    QList<ForbiddenProcess> items;
    QHash<QString, QList<int>> byName;
    {
        Store& s = store();
        QMutexLocker guard(&s.lock);
        items = s.items;
        byName = s.byName;
    }
    // Item position → the first process that matched it.
    QHash<int, QString> first;
    for (const QString& process : processNames) {
        if (first.size() == items.size())
            break;
        if (isAssistiveTechnology(process))
            continue;
        for (const QString& key : keysOf(process)) {
            const auto hit = byName.constFind(key);
            if (hit == byName.constEnd())
                continue;
            for (int index : hit.value()) {
                if (!first.contains(index))
                    first.insert(index, process);
            }
        }
    }
    QList<int> order = first.keys();
    std::sort(order.begin(), order.end());
    QList<ProcessMatch> found;
    found.reserve(order.size());
    for (int index : std::as_const(order)) {
        const ForbiddenProcess& item = items.at(index);
        found.append(ProcessMatch{item.name, item.label, item.category, first.value(index)});
    }
    return found;
}

void ProcessPolicy::resetForTesting()
{
    Store& s = store();
    QMutexLocker guard(&s.lock);
    s.items.clear();
    s.byName.clear();
    s.version.clear();
    s.loaded = false;
}
