// The version verdict: status, message and a download address that may only
// be a web address, since it is handed to the system's URL handler.
#include "net/ResponseParser.h"
#include "support/FuzzSupport.h"

#include <QUrl>

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ResponseParser::VersionAnswer answer = ResponseParser::parseVersion(fuzzsupport::bytes(data, size));
    // Whatever the body held, an answer that did not parse must carry Unknown and no download
    // address.
    if (!answer.parsed) {
        check(answer.verdict == NetworkManager::Unknown && answer.downloadUrl.isEmpty(), "unparsed answer used");
        return 0;
    }
    // Exact, case-sensitive match: "Supported" or " supported" must give Unknown.
    const NetworkManager::VersionVerdict expected =
        answer.status == QLatin1String("supported")    ? NetworkManager::Supported
        : answer.status == QLatin1String("deprecated") ? NetworkManager::Deprecated
        : answer.status == QLatin1String("obsolete")   ? NetworkManager::Obsolete
                                                       : NetworkManager::Unknown;
    check(answer.verdict == expected, "verdict differs from the status");
    // An empty address is allowed; a kept one must be a valid http or https address and must not
    // also be flagged as rejected.
    if (!answer.downloadUrl.isEmpty()) {
        const QUrl url(answer.downloadUrl);
        check(url.isValid(), "invalid download address kept");
        check(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"),
              "download address that is not a web address kept");
        check(!answer.urlRejected, "download address both kept and rejected");
    }
    return 0;
}
