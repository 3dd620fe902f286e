#pragma once

#include "veltra/Deployment.h"

#include <QString>

// The publisher's identity and addresses, as given to the build.
namespace publisher {

inline QString name()
{
    return QString::fromUtf8(veltra::deployment::kPublisherName);
}
inline QString tradeName()
{
    return QString::fromUtf8(veltra::deployment::kPublisherTradeName);
}
inline QString registration()
{
    return QString::fromUtf8(veltra::deployment::kPublisherRegistration);
}
inline QString contactEmail()
{
    return QString::fromUtf8(veltra::deployment::kContactEmail);
}
inline QString websiteUrl()
{
    return QString::fromUtf8(veltra::deployment::kWebsiteUrl);
}
// The data-protection authority the candidate may turn to.
inline QString authorityUrl()
{
    return QStringLiteral("https://www.cnil.fr");
}

} // namespace publisher
