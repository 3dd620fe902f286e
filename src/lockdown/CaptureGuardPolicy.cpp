#include "lockdown/CaptureGuardPolicy.h"

#include "platform/Platform.h"

namespace platform = veltra::platform;

QString CaptureGuardPolicy::affinityName(std::uint32_t affinity)
{
    switch (affinity) {
    case platform::kAffinityNone:
        return QStringLiteral("WDA_NONE");
    case platform::kAffinityMonitor:
        return QStringLiteral("WDA_MONITOR");
    case platform::kAffinityExcludeFromCapture:
        return QStringLiteral("WDA_EXCLUDEFROMCAPTURE");
    default:
        return QStringLiteral("0x%1").arg(affinity, 2, 16, QLatin1Char('0'));
    }
}

CaptureGuardPolicy::Outcome CaptureGuardPolicy::setAffinity(bool haveNativeWindow, std::uint32_t affinity,
                                                            const Setter& setter)
{
    if (!haveNativeWindow || !setter)
        return Outcome{false, QStringLiteral("fenetre native indisponible")};
    std::uint32_t systemError = 0;
    if (setter(affinity, systemError))
        return Outcome{true, QString()};
    return Outcome{false, QStringLiteral("%1 a echoue, GetLastError=%2").arg(affinityName(affinity)).arg(systemError)};
}

CaptureGuardPolicy::Outcome CaptureGuardPolicy::apply(bool haveNativeWindow, const Setter& setter)
{
    const Outcome exclude = setAffinity(haveNativeWindow, platform::kAffinityExcludeFromCapture, setter);
    if (exclude.ok)
        return exclude;
    Outcome fallback = setAffinity(haveNativeWindow, platform::kAffinityMonitor, setter);
    if (fallback.ok)
        fallback.detail = QStringLiteral("repli sur WDA_MONITOR (%1)").arg(exclude.detail);
    return fallback;
}
