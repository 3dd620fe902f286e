// Sign-in answers: the strict parse, the lenient parse between the outer
// braces, the raw-text token scan, the proctoring key and the masking applied
// before anything of the answer is logged.
#include "core/JsonLogger.h"
#include "net/ResponseParser.h"
#include "support/FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using fuzzsupport::check;

namespace {

bool containsSecret(const QString& text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        // Short values are left to the pair patterns; a secret holding the mask
        // itself cannot be told apart from it.
        if (secret.size() >= 4 && !secret.contains(QLatin1Char('*')) && text.contains(secret))
            return true;
    }
    return false;
}

// Strings anywhere in a value; keys are the server's vocabulary, not secrets.
bool anyStringHolds(const QJsonValue& value, const QStringList& secrets)
{
    if (value.isString())
        return containsSecret(value.toString(), secrets);
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (anyStringHolds(it.value(), secrets))
                return true;
        }
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue& element : array) {
            if (anyStringHolds(element, secrets))
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzzsupport::bytes(data, size);
    const ResponseParser::AuthParse parse = ResponseParser::parseAuthResponse(body);

    check(parse.snippet.size() <= 300, "snippet longer than 300 bytes");
    check(parse.usedLenient == (parse.lenientIsObject || !parse.rawExtracted.isEmpty()),
          "lenient flag disagrees with the steps taken");
    check(!parse.strictIsObject || !parse.lenientTried, "lenient parse tried after a strict object");
    if (parse.strictIsObject) {
        const QJsonObject strict = QJsonDocument::fromJson(body).object();
        check(parse.response == strict, "strict object differs from the document");
        check(parse.tokenCandidate == ResponseParser::tokenFromObject(strict), "token candidate not from the object");
    }
    if (!parse.tokenCandidate.isEmpty())
        check(parse.token == parse.tokenCandidate, "object token not used");
    else
        check(parse.token == parse.rawExtracted, "raw token not used");
    if (!parse.rawExtracted.isEmpty())
        check(!parse.rawExtracted.contains(QLatin1Char('"')), "raw token runs past its closing quote");

    // What the client logs of this answer.
    const QStringList secrets{parse.token, parse.tokenCandidate, parse.rawExtracted,
                              ResponseParser::proctoringKeyFrom(parse.response)};
    const QString snippet = ResponseParser::maskAuthSnippet(parse.snippet, secrets);
    check(!containsSecret(snippet, secrets), "a secret survives in the logged snippet");
    const QJsonObject masked = ResponseParser::maskSecrets(QJsonValue(parse.response), secrets).toObject();
    check(!anyStringHolds(JsonLogger::redact(masked), secrets), "a secret survives in the logged object");
    return 0;
}
