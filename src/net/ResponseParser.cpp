/*
 * Turns raw server bodies into checked values and removes secrets from text meant for logs. Auth
 * parsing tries strict JSON, then the span from the first '{' to the last '}', then a byte scan
 * for a quoted token key, and records each step in AuthParse. Version, exam-list and question
 * payloads are reduced to the shapes callers use, dropping non-web download URLs and
 * answer-revealing keys. The masking functions replace known secrets, values of secret-named keys,
 * URL passwords and, for auth snippets, long mixed letter-and-digit runs with "***". The regexes
 * are built once in function-local statics.
 */
#include "net/ResponseParser.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kMask = QStringLiteral("***");

// A missing member becomes explicit null, so every card carries every key.
QJsonValue orNull(const QJsonValue& value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Anything that is not an object becomes an empty object, so later lookups yield undefined rather
// than failing.
QJsonObject objectOf(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Numbers, null and missing members all give an empty string.
QString stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Key names joined by "|" for the masking regexes; matching is case-sensitive.
const QString& secretKeyAlternation()
{
    static const QString keys = QStringLiteral(
        "token|access_token|accessToken|refresh_token|refreshToken|proctoring_key|proctoringKey|authKey|password|"
        "secret|api_key|apiKey|sessionToken|session_token|jwt");
    return keys;
}

const QRegularExpression& quotedPairPattern()
{
    // The closing quote may be missing: a snippet can end inside the value.
    static const QRegularExpression re(QStringLiteral("\"(%1)\"\\s*:\\s*\"[^\"]*(\"|$)").arg(secretKeyAlternation()));
    return re;
}

const QRegularExpression& queryPairPattern()
{
    // The key must follow ?, & or ;, and the value ends at &, #, whitespace or a quote, so
    // "?token=abc&x=1" becomes "?token=***&x=1".
    static const QRegularExpression re(QStringLiteral("([?&;](?:%1)=)[^&#\\s\"]*").arg(secretKeyAlternation()));
    return re;
}

const QRegularExpression& urlPasswordPattern()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/\\s:@]*):[^@/\\s]*@"));
    return re;
}

const QRegularExpression& opaqueRunPattern()
{
    // Runs of 24 or more characters from the base64 and URL-safe alphabets, '=' included.
    static const QRegularExpression re(QStringLiteral("[A-Za-z0-9_+/=-]{24,}"));
    return re;
}

// Requires at least one digit and one letter, so a long run of letters only, or digits only, is
// left as it is.
bool looksLikeCredential(const QString& run)
{
    bool digit = false;
    bool letter = false;
    for (const QChar c : run) {
        digit = digit || c.isDigit();
        letter = letter || c.isLetter();
    }
    return digit && letter;
}

} // namespace

ResponseParser::AuthParse ResponseParser::parseAuthResponse(const QByteArray& body)
{
    AuthParse result;
    // The snippet is the first 300 bytes decoded as UTF-8, kept whatever the parse outcome.
    result.snippet = QString::fromUtf8(body.left(300));

    QJsonParseError strictError{};
    const QJsonDocument strict = QJsonDocument::fromJson(body, &strictError);
    // Recorded even when parsing succeeds, so callers always get an error string.
    result.strictError = strictError.errorString();
    result.strictIsObject = strict.isObject();
    if (result.strictIsObject) {
        result.response = strict.object();
    } else {
        const qsizetype open = body.indexOf('{');
        const qsizetype close = body.lastIndexOf('}');
        // Needs a '{' before a '}'; for garbage{"token":"x"}tail, the strict parse fails and the
        // span {"token":"x"} is parsed.
        if (!body.isEmpty() && open >= 0 && open < close) {
            result.lenientTried = true;
            QJsonParseError lenientError{};
            const QJsonDocument lenient = QJsonDocument::fromJson(body.mid(open, close - open + 1), &lenientError);
            result.lenientError = lenientError.errorString();
            result.lenientIsObject = lenient.isObject();
            if (result.lenientIsObject) {
                result.response = lenient.object();
                result.usedLenient = true;
            }
        }
    }

    // The candidate comes only from whichever object parsed, and stays empty when neither did.
    if (!result.response.isEmpty())
        result.tokenCandidate = tokenFromObject(result.response);
    result.token = result.tokenCandidate;

    // The raw scan tries "token" first and "access_token" only if that finds nothing; a hit here
    // also sets usedLenient.
    if (result.token.isEmpty()) {
        result.rawScanTried = true;
        result.rawExtracted = scanRawToken(body, QByteArrayLiteral("\"token\""));
        if (result.rawExtracted.isEmpty())
            result.rawExtracted = scanRawToken(body, QByteArrayLiteral("\"access_token\""));
        if (!result.rawExtracted.isEmpty()) {
            result.token = result.rawExtracted;
            result.usedLenient = true;
        }
    }
    return result;
}

// Precedence: top-level "token"; otherwise, with a "data" object, its "token" then its
// "access_token"; otherwise top-level "access_token". So {"data":{}, "access_token":"a"} gives an
// empty token.
QString ResponseParser::tokenFromObject(const QJsonObject& response)
{
    const QJsonValue token = response.value(QStringLiteral("token"));
    if (token.isString())
        return token.toString();
    const QJsonValue data = response.value(QStringLiteral("data"));
    if (data.isObject()) {
        // A "data" envelope is authoritative: the top-level access_token is not consulted.
        const QJsonObject inner = data.toObject();
        const QJsonValue nested = inner.value(QStringLiteral("token"));
        if (nested.isString())
            return nested.toString();
        return stringMember(inner, QStringLiteral("access_token"));
    }
    return stringMember(response, QStringLiteral("access_token"));
}

// Looks only at the first occurrence of the key. If it is followed by anything other than spaces,
// tabs or colons and then a quote (null, for example), the result is empty and no later occurrence
// is tried.
QString ResponseParser::scanRawToken(const QByteArray& body, const QByteArray& quotedKey)
{
    qsizetype pos = body.indexOf(quotedKey);
    if (pos < 0)
        return QString();
    pos += quotedKey.size();
    while (pos < body.size() && (body.at(pos) == ' ' || body.at(pos) == '\t' || body.at(pos) == ':'))
        ++pos;
    if (pos >= body.size() || body.at(pos) != '"')
        return QString();
    const qsizetype start = pos + 1;
    const qsizetype end = body.indexOf('"', start);
    if (end < 0)
        return QString();
    // The value is taken verbatim up to the next quote byte, with JSON escapes left as they are.
    return QString::fromUtf8(body.mid(start, end - start));
}

QString ResponseParser::proctoringKeyFrom(const QJsonObject& response)
{
    // A top-level string wins; otherwise "data".proctoring_key is used, and a non-string value
    // gives an empty key.
    const QJsonValue key = response.value(QStringLiteral("proctoring_key"));
    if (key.isString())
        return key.toString();
    const QJsonValue data = response.value(QStringLiteral("data"));
    if (data.isObject())
        return stringMember(data.toObject(), QStringLiteral("proctoring_key"));
    return QString();
}

ResponseParser::VersionAnswer ResponseParser::parseVersion(const QByteArray& body)
{
    VersionAnswer answer;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // parsed stays false unless the body is a JSON object; an unknown status keeps the verdict
    // VersionAnswer starts with.
    if (!doc.isObject())
        return answer;
    answer.parsed = true;
    const QJsonObject root = doc.object();
    answer.status = stringMember(root, QStringLiteral("status"));
    if (answer.status == QLatin1String("supported"))
        answer.verdict = NetworkManager::Supported;
    else if (answer.status == QLatin1String("deprecated"))
        answer.verdict = NetworkManager::Deprecated;
    else if (answer.status == QLatin1String("obsolete"))
        answer.verdict = NetworkManager::Obsolete;
    answer.message = stringMember(root, QStringLiteral("message"));
    answer.downloadUrl = stringMember(root, QStringLiteral("downloadUrl"));

    // The URL ends up in the system's URL handler: only web addresses may go there.
    const QUrl url(answer.downloadUrl);
    const QString scheme = url.scheme();
    const bool webUrl = url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (!webUrl && !answer.downloadUrl.isEmpty()) {
        answer.urlRejected = true;
        answer.rejectedScheme = scheme;
    }
    if (!webUrl)
        answer.downloadUrl.clear();
    return answer;
}

QString ResponseParser::examIdKey(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    // Numbers become integer text, so 7 and "7" share a key; missing, null or non-integral ids all
    // become "0", so only an empty-string id is skipped by the caller.
    return QString::number(id.toInteger(0));
}

// Two payload shapes are handled. With "assignedQcms" present, each distinct id gives one card in
// first-seen order, built from its first occurrence, with remaining_passages set to the number of
// occurrences (ids [5, "5", 9] give 5 with 2 and 9 with 1), then completedQcms are appended as
// completed cards without merging. Otherwise, completedQuizzes become completed cards and
// unfinished purchasedQuizIds become available ones.
QJsonArray ResponseParser::normaliseAssignedQcms(const QJsonObject& root)
{
    QJsonArray result;
    const auto copyInto = [](QJsonObject& card, const QJsonObject& element) {
        for (const char* key : {"description", "time_limit", "questions_count"})
            card.insert(QLatin1String(key), orNull(element.value(QLatin1String(key))));
    };

    if (root.contains(QStringLiteral("assignedQcms"))) {
        QHash<QString, QJsonObject> cards;
        QHash<QString, int> occurrences;
        QStringList order;
        const QJsonArray assigned = root.value(QStringLiteral("assignedQcms")).toArray();
        for (const QJsonValue& value : assigned) {
            const QJsonObject element = objectOf(value);
            const QString key = examIdKey(element.value(QStringLiteral("id")));
            if (key.isEmpty())
                continue;
            if (!cards.contains(key)) {
                QJsonObject card;
                card.insert(QStringLiteral("id"), orNull(element.value(QStringLiteral("id"))));
                card.insert(QStringLiteral("title"), orNull(element.value(QStringLiteral("title"))));
                // A missing or non-boolean is_completed counts as not completed, so the card is
                // "available".
                const bool completed = element.value(QStringLiteral("is_completed")).toBool(false);
                card.insert(QStringLiteral("status"),
                            completed ? QStringLiteral("completed") : QStringLiteral("available"));
                card.insert(QStringLiteral("score"), orNull(element.value(QStringLiteral("best_score"))));
                card.insert(QStringLiteral("percentage"), orNull(element.value(QStringLiteral("best_percentage"))));
                copyInto(card, element);
                cards.insert(key, card);
                order.append(key);
            }
            occurrences[key] += 1;
        }
        for (const QString& key : std::as_const(order)) {
            QJsonObject card = cards.value(key);
            card.insert(QStringLiteral("remaining_passages"), occurrences.value(key));
            result.append(card);
        }

        const QJsonArray completed = root.value(QStringLiteral("completedQcms")).toArray();
        for (const QJsonValue& value : completed) {
            const QJsonObject element = objectOf(value);
            QJsonObject card;
            card.insert(QStringLiteral("id"), orNull(element.value(QStringLiteral("id"))));
            card.insert(QStringLiteral("title"), orNull(element.value(QStringLiteral("title"))));
            card.insert(QStringLiteral("status"), QStringLiteral("completed"));
            card.insert(QStringLiteral("score"), orNull(element.value(QStringLiteral("best_score"))));
            card.insert(QStringLiteral("percentage"), orNull(element.value(QStringLiteral("best_percentage"))));
            copyInto(card, element);
            result.append(card);
        }
        return result;
    }

    const QJsonArray completedQuizzes = root.value(QStringLiteral("completedQuizzes")).toArray();
    for (const QJsonValue& value : completedQuizzes) {
        const QJsonObject quiz = objectOf(value);
        const QJsonValue quizId = quiz.value(QStringLiteral("quizId"));
        QJsonObject card;
        card.insert(QStringLiteral("id"), orNull(quizId));
        card.insert(QStringLiteral("title"),
                    QString(QStringLiteral("QCM ") + (quizId.isString() ? quizId.toString() : QString())));
        card.insert(QStringLiteral("status"), QStringLiteral("completed"));
        card.insert(QStringLiteral("score"), orNull(quiz.value(QStringLiteral("score"))));
        card.insert(QStringLiteral("percentage"), orNull(quiz.value(QStringLiteral("percentage"))));
        result.append(card);
    }
    const QJsonArray purchased = root.value(QStringLiteral("purchasedQuizIds")).toArray();
    for (const QJsonValue& id : purchased) {
        bool done = false;
        for (const QJsonValue& value : completedQuizzes) {
            // Whole values are compared, so a purchased 3 does not match a completed "3", unlike
            // the id keys above.
            if (objectOf(value).value(QStringLiteral("quizId")) == id) {
                done = true;
                break;
            }
        }
        if (done)
            continue;
        QJsonObject card;
        card.insert(QStringLiteral("id"), id);
        card.insert(QStringLiteral("title"),
                    QString(QStringLiteral("QCM ") + (id.isString() ? id.toString() : QString())));
        card.insert(QStringLiteral("status"), QStringLiteral("available"));
        // Purchased but unfinished quizzes get 0 rather than null for score and percentage.
        card.insert(QStringLiteral("score"), 0);
        card.insert(QStringLiteral("percentage"), 0);
        result.append(card);
    }
    return result;
}

const QStringList& ResponseParser::hiddenAnswerKeys()
{
    static const QStringList keys{QStringLiteral("is_correct"),     QStringLiteral("correct"),
                                  QStringLiteral("correct_answer"), QStringLiteral("answer_key"),
                                  QStringLiteral("solution"),       QStringLiteral("explanation")};
    return keys;
}

ResponseParser::QuestionsAnswer ResponseParser::parseQuestions(const QByteArray& body)
{
    QuestionsAnswer answer;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return answer;
    const QJsonObject root = doc.object();
    const QJsonValue success = root.value(QStringLiteral("success"));
    // Accepted only when "success" is the boolean true and a "questions" key exists; a string
    // "true" is refused.
    if (!success.isBool() || !success.toBool() || !root.contains(QStringLiteral("questions")))
        return answer;
    answer.accepted = true;

    // Removes the hidden keys only at the top level of each object; deeper nesting is kept.
    const auto strip = [](QJsonObject& object) {
        for (const QString& key : hiddenAnswerKeys())
            object.remove(key);
    };

    QJsonArray cleaned;
    const QJsonArray questions = root.value(QStringLiteral("questions")).toArray();
    for (const QJsonValue& value : questions) {
        // Questions or options that are not objects become empty objects and still count.
        QJsonObject question = objectOf(value);
        const QJsonValue answers = question.value(QStringLiteral("answers"));
        if (answers.isArray()) {
            QJsonArray cleanAnswers;
            const QJsonArray list = answers.toArray();
            for (const QJsonValue& option : list) {
                QJsonObject cleanOption = objectOf(option);
                strip(cleanOption);
                cleanAnswers.append(cleanOption);
            }
            question.insert(QStringLiteral("answers"), cleanAnswers);
        }
        strip(question);
        cleaned.append(question);
    }
    // The count covers questions only, never the metadata header.
    answer.questionsCount = static_cast<int>(cleaned.size());

    // With a time limit, a header marked metadata: true, carrying the time limit and any title or
    // description, is placed before the questions; a non-integral time limit reads as 0.
    if (root.contains(QStringLiteral("time_limit"))) {
        QJsonObject header;
        header.insert(QStringLiteral("metadata"), true);
        header.insert(QStringLiteral("time_limit"), root.value(QStringLiteral("time_limit")));
        for (const char* key : {"title", "description"}) {
            if (root.contains(QLatin1String(key)))
                header.insert(QLatin1String(key), root.value(QLatin1String(key)));
        }
        answer.hasMetadata = true;
        answer.timeLimit = static_cast<int>(root.value(QStringLiteral("time_limit")).toInteger(0));
        QJsonArray withHeader{header};
        for (const QJsonValue& question : std::as_const(cleaned))
            withHeader.append(question);
        answer.questions = withHeader;
    } else {
        answer.questions = cleaned;
    }
    return answer;
}

QString ResponseParser::maskSecrets(const QString& text, const QStringList& knownSecrets)
{
    QString out = text;
    // Known secrets are replaced literally first; a value shorter than four characters, such as
    // "abc", is skipped.
    for (const QString& secret : knownSecrets) {
        // Very short values would mask ordinary words; the pair patterns catch those.
        if (secret.size() >= 4)
            out.replace(secret, kMask);
    }
    out.replace(quotedPairPattern(), QStringLiteral("\"\\1\":\"***\""));
    out.replace(queryPairPattern(), QStringLiteral("\\1***"));
    out.replace(urlPasswordPattern(), QStringLiteral("\\1:***@"));
    return out;
}

// Recurses through objects and arrays and masks only string values; keys, numbers, booleans and
// null pass through unchanged.
QJsonValue ResponseParser::maskSecrets(const QJsonValue& value, const QStringList& knownSecrets)
{
    if (value.isObject()) {
        QJsonObject out = value.toObject();
        for (auto it = out.begin(); it != out.end(); ++it)
            it.value() = maskSecrets(it.value(), knownSecrets);
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        const QJsonArray in = value.toArray();
        for (const QJsonValue& element : in)
            out.append(maskSecrets(element, knownSecrets));
        return out;
    }
    if (value.isString())
        return maskSecrets(value.toString(), knownSecrets);
    return value;
}

// After maskSecrets, every credential-like run is replaced, and the text between runs is copied as
// is; "Bearer a1b2c3d4e5f6g7h8i9j0k1l2" has a 24-character mixed run and becomes "Bearer ***".
QString ResponseParser::maskAuthSnippet(const QString& text, const QStringList& knownSecrets)
{
    QString out = maskSecrets(text, knownSecrets);
    QString masked;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = opaqueRunPattern().globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!looksLikeCredential(match.captured()))
            continue;
        masked += out.mid(last, match.capturedStart() - last);
        masked += kMask;
        last = match.capturedEnd();
    }
    masked += out.mid(last);
    return masked;
}
