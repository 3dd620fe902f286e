/*
 * Converts per-check integrity modes between the server's JSON object and the fixed array, writing
 * a warning record for anything unusable. fromJson() starts from all-Report defaults and changes a
 * check only when its value reads as off or block. toJson() writes every check with its mode name.
 */
#include "exam/IntegrityPolicy.h"

#include "core/JsonLogger.h"

QString IntegrityPolicy::key(Check check)
{
    switch (check) {
    case Check::VirtualMachine:
        return QStringLiteral("virtualMachine");
    case Check::RemoteSession:
        return QStringLiteral("remoteSession");
    case Check::Screens:
        return QStringLiteral("screens");
    case Check::Clipboard:
        return QStringLiteral("clipboard");
    }
    // An out-of-range Check yields an empty key.
    return QString();
}

QString IntegrityPolicy::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Off:
        return QStringLiteral("off");
    case Mode::Report:
        return QStringLiteral("report");
    case Mode::Block:
        return QStringLiteral("block");
    }
    // An out-of-range Mode is named "report".
    return QStringLiteral("report");
}

IntegrityPolicy IntegrityPolicy::fromJson(const QJsonObject& policy, const QString& examId)
{
    IntegrityPolicy out;
    QStringList known;
    for (Check check : kChecks) {
        known << key(check);
        const QJsonValue value = policy.value(key(check));
        // An absent key keeps Report without any record.
        if (value.isUndefined())
            continue;
        // Case and surrounding spaces are ignored, so " Block " selects Block; a non-string value
        // reads as empty and is recorded with an empty value.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("off"))
            out.setMode(check, Mode::Off);
        else if (text == QLatin1String("block"))
            out.setMode(check, Mode::Block);
        else if (text != QLatin1String("report"))
            JsonLogger::warn(QStringLiteral("exam"), QStringLiteral("integrityPolicyUnknownMode"),
                             {{QStringLiteral("examId"), examId},
                              {QStringLiteral("check"), key(check)},
                              {QStringLiteral("value"), value.isString() ? value.toString().left(32) : QString()},
                              {QStringLiteral("applied"), QStringLiteral("report")}});
    }
    // Second pass that records keys outside the four checks, cut to 32 characters, without
    // changing any mode.
    for (auto it = policy.begin(); it != policy.end(); ++it) {
        if (!known.contains(it.key()))
            JsonLogger::warn(QStringLiteral("exam"), QStringLiteral("integrityPolicyUnknownCheck"),
                             {{QStringLiteral("examId"), examId}, {QStringLiteral("check"), it.key().left(32)}});
    }
    return out;
}

QJsonObject IntegrityPolicy::toJson() const
{
    QJsonObject out;
    // The output always carries all four keys, Report included.
    for (Check check : kChecks)
        out.insert(key(check), modeName(mode(check)));
    return out;
}
