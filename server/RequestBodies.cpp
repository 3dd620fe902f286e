/*
 * Turns request bodies into typed structs for the handlers, checking types, lengths and formats
 * without a database or a clock. Each reader fills its output and returns nothing, or returns the
 * refusal to send; an output may be partly filled when a refusal comes back. Small helpers cut
 * strings, test integral JSON numbers and spot control characters. upload() splits a multipart
 * body into its named parts and matches the image's declared type against its first bytes.
 * adminConfigProblem() holds a supervisor's configuration to the shape and ranges of
 * defaultAdminConfig().
 */
#include "RequestBodies.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace requestbody {

namespace {

// Non-strings become empty. Callers pass one more than the allowed length, e.g. 65 for
// 64-character ids, so an over-long value is not cut into a valid one and still fails the later
// check.
QString shortText(const QJsonValue& v, int max)
{
    return v.isString() ? v.toString().left(max) : QString();
}

// JSON numbers arrive as doubles: 3.0 counts as integral, while 3.5 and any non-number do not.
bool isIntegral(const QJsonValue& v)
{
    return v.isDouble() && v.toDouble() == std::floor(v.toDouble());
}

// Control characters other than line breaks and tabs have no place in a message.
bool hasControlCharacters(const QString& text)
{
    // Works per UTF-16 unit: a NUL or ESC makes the text fail, while "a\r\nb" and tabs pass.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\r') &&
            c != QLatin1Char('\t'))
            return true;
    }
    return false;
}

HttpResponse refuse(int status, const QString& message)
{
    return HttpResponse::error(status, message);
}

} // namespace

// Takes a whole number from 1 to 10^12 or a string of 1 to 12 digits after trimming: 42, 42.0 and
// " 42 " give 42, while 0, -1, 4.5 and "4a" are refused.
bool examId(const QJsonValue& value, qint64* id)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound keeps the double well inside the exactly representable integers before the
        // cast.
        if (d != std::floor(d) || d < 1 || d > 1e12)
            return false;
        *id = qint64(d);
        return true;
    }
    if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
        const QString text = value.toString().trimmed();
        if (!digits.match(text).hasMatch())
            return false;
        *id = text.toLongLong();
        // The pattern admits "0" and "000", so positivity is checked after conversion.
        return *id > 0;
    }
    return false;
}

Refusal login(const QJsonObject& body, Login* out)
{
    const QJsonValue emailValue = body.value(QStringLiteral("email"));
    const QJsonValue passwordValue = body.value(QStringLiteral("password"));
    if (!emailValue.isString() || !passwordValue.isString())
        return refuse(400, QStringLiteral("email and password are required"));
    // The email is trimmed before the emptiness and length checks; the password is kept exactly as
    // sent. Every failure gives the same message.
    out->email = emailValue.toString().trimmed();
    out->password = passwordValue.toString();
    if (out->email.isEmpty() || out->password.isEmpty() || out->email.size() > kMaxEmailLength ||
        out->password.size() > kMaxPasswordLength)
        return refuse(400, QStringLiteral("email and password are required"));
    return std::nullopt;
}

Refusal start(const QJsonObject& body, Start* out)
{
    if (!examId(body.value(QStringLiteral("qcmId")), &out->examId))
        return refuse(400, QStringLiteral("qcmId is missing or invalid"));
    // Free-form: a number goes through QVariant to its text, other JSON types to whatever
    // QVariant::toString gives, then the result is cut to 32 characters.
    out->clientTime = body.value(QStringLiteral("clientTime")).toVariant().toString().left(32);
    return std::nullopt;
}

Refusal sessionToken(const QJsonObject& body, QString* token)
{
    const QJsonValue value = body.value(QStringLiteral("sessionToken"));
    // The token is not trimmed; it must be a non-empty string of at most 256 characters.
    if (!value.isString() || value.toString().isEmpty() || value.toString().size() > kMaxTokenLength)
        return refuse(400, QStringLiteral("sessionToken is missing"));
    *token = value.toString();
    return std::nullopt;
}

Refusal heartbeat(const QJsonObject& body, Heartbeat* out)
{
    if (Refusal refusal = sessionToken(body, &out->sessionToken))
        return refusal;
    // namesExam records that qcmId is present even when its value is not a valid id, in which case
    // examId stays empty, so "not sent" differs from "sent but invalid".
    out->namesExam = body.contains(QStringLiteral("qcmId"));
    qint64 id = 0;
    if (out->namesExam && examId(body.value(QStringLiteral("qcmId")), &id))
        out->examId = id;
    const QJsonValue remaining = body.value(QStringLiteral("remainingSeconds"));
    out->remainingSeconds = remaining.isDouble() ? QVariant(remaining.toInt()) : QVariant();
    return std::nullopt;
}

Refusal submission(const QJsonObject& body, Submission* out)
{
    const QJsonValue answersValue = body.value(QStringLiteral("answers"));
    if (!answersValue.isObject())
        return refuse(400, QStringLiteral("answers must be an object"));
    out->answers = answersValue.toObject();

    const QJsonValue correlationValue = body.value(QStringLiteral("correlationId"));
    // An absent or null correlationId leaves the field empty; any other non-string, or one over
    // 128 characters before trimming, is refused.
    if (!correlationValue.isUndefined() && !correlationValue.isNull()) {
        if (!correlationValue.isString() || correlationValue.toString().size() > kMaxCorrelationIdLength)
            return refuse(400, QStringLiteral("correlationId must be a short string"));
        out->correlationId = correlationValue.toString().trimmed();
    }

    // A submission may name no session (the client had to make one up).
    const QString token = body.value(QStringLiteral("sessionToken")).toString();
    // A missing or non-string token reads as empty, and one over the limit is left empty rather
    // than refused, so the submission still goes through.
    if (token.size() <= kMaxTokenLength)
        out->sessionToken = token;

    // Bounded while still a double: a number beyond the 64-bit integers
    // (1e300) would make the conversion undefined and wrap to 0.
    const double spent = body.value(QStringLiteral("timeSpent")).toDouble();
    // kMaxTimeSpentSeconds is 604800: -5 gives 0, 90.7 gives 90, and 1e300 gives 604800.
    out->timeSpent = qint64(qBound(0.0, spent, double(kMaxTimeSpentSeconds)));
    out->metrics = body.value(QStringLiteral("metrics")).toObject();
    // A missing or negative retriesCount becomes 0.
    out->retries = qMax(0, out->metrics.value(QStringLiteral("retriesCount")).toInt());
    out->integrityHash = body.value(QStringLiteral("integrityHash")).toString().left(128);
    return std::nullopt;
}

bool answerIsKey(const QJsonValue& given, int key)
{
    // Compared as doubles: every int is exact there, and an answer beyond the
    // integers (1e300) is simply not the key instead of an undefined conversion.
    return given.isDouble() && given.toDouble() >= 0 && given.toDouble() == double(key);
}

bool validAttemptId(const QString& id)
{
    // 1 to 64 ASCII letters, digits, underscores or hyphens; a 65-character id that shortText let
    // through fails here.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

Refusal proctoringEvent(const QJsonObject& body, ProctoringEvent* out)
{
    static const QRegularExpression typeRe(QStringLiteral("^[a-z0-9_]{1,64}$"));
    // Read with room for 65 characters, so a 65-character type fails the 1 to 64 pattern instead
    // of being cut to a valid one.
    out->type = shortText(body.value(QStringLiteral("event_type")), 65);
    if (!typeRe.match(out->type).hasMatch())
        return refuse(400, QStringLiteral("event_type is missing or invalid"));
    const QJsonValue payloadValue = body.value(QStringLiteral("payload"));
    // A missing payload becomes an empty object; null or any other non-object is refused.
    if (!payloadValue.isUndefined() && !payloadValue.isObject())
        return refuse(400, QStringLiteral("payload must be an object"));
    out->payload = payloadValue.toObject();
    // The attempt is named inside the payload, not at the body's top level.
    out->attemptId = shortText(out->payload.value(QStringLiteral("attemptId")), 65);
    out->correlationId = shortText(body.value(QStringLiteral("correlation_id")), kMaxCorrelationIdLength);
    if (out->attemptId.isEmpty()) {
        // Before an attempt exists, what the preparation checks find (a
        // forbidden program, a workstation check) is reported under the
        // account that signs it.
        const QJsonValue account = out->payload.value(QStringLiteral("accountId"));
        const bool preparation = out->type == QLatin1String("forbidden_process_detected") ||
                                 out->type == QLatin1String("integrity_check_failed");
        // accountId 7 passes, while 0, "7" and 7.5 fail, the last because toInteger gives its
        // default for a non-integral number.
        if (!preparation || !account.isDouble() || account.toInteger(0) < 1)
            return refuse(401, QStringLiteral("event names no attempt and cannot be attributed"));
        out->accountId = account.toInteger(0);
        return std::nullopt;
    }
    if (!validAttemptId(out->attemptId))
        return refuse(400, QStringLiteral("attemptId is malformed"));
    // Cut at kMaxTokenLength + 1, so event() can tell an over-long token from a valid one.
    out->sessionToken = shortText(out->payload.value(QStringLiteral("sessionToken")), kMaxTokenLength + 1);
    return std::nullopt;
}

Refusal upload(const QByteArray& contentType, const QByteArray& body, qint64 maxMediaBytes, Upload* out)
{
    const QByteArray boundary = multipart::boundaryOf(contentType);
    if (boundary.isEmpty())
        return refuse(400, QStringLiteral("expected a multipart/form-data body"));
    QList<MultipartPart> parts;
    QString error;
    if (!multipart::parse(body, boundary, &parts, &error))
        return refuse(400, error);

    const MultipartPart* media = nullptr;
    const MultipartPart* correlation = nullptr;
    const MultipartPart* meta = nullptr;
    for (const MultipartPart& p : parts) {
        // slot points at the variable a part fills, so one test refuses unknown names and another
        // refuses repeats.
        const MultipartPart** slot = p.name == QLatin1String("media")            ? &media
                                     : p.name == QLatin1String("correlation_id") ? &correlation
                                     : p.name == QLatin1String("meta")           ? &meta
                                                                                 : nullptr;
        if (!slot)
            return refuse(400, QStringLiteral("unexpected multipart part"));
        if (*slot)
            return refuse(400, QStringLiteral("duplicate multipart part"));
        *slot = &p;
    }
    // The media part must carry a filename, which is checked here and not taken from elsewhere.
    if (!media || !media->hasFileName)
        return refuse(400, QStringLiteral("media part with a filename is required"));
    if (media->fileName.isEmpty() || media->fileName.size() > 255)
        return refuse(400, QStringLiteral("media filename is empty or too long"));
    if (media->body.isEmpty())
        return refuse(400, QStringLiteral("media is empty"));
    if (media->body.size() > maxMediaBytes)
        return refuse(413, QStringLiteral("media too large"));

    // The pointers point into the local parts list, so the media part is copied out before that
    // list goes out of scope.
    out->media = *media;
    // Trimmed and lower-cased: " IMAGE/PNG " counts as image/png, but a type with parameters after
    // a semicolon does not match and gets 415.
    out->media.contentType = media->contentType.trimmed().toLower();
    if (out->media.contentType == "image/jpeg") {
        // The declared type must agree with the leading bytes of the body; a mismatch is 400,
        // while an unsupported type is 415.
        if (!media->body.startsWith(QByteArray::fromHex("ffd8ff")))
            return refuse(400, QStringLiteral("media is not a JPEG image"));
        out->extension = QStringLiteral("jpg");
    } else if (out->media.contentType == "image/png") {
        if (!media->body.startsWith(QByteArray::fromHex("89504e470d0a1a0a")))
            return refuse(400, QStringLiteral("media is not a PNG image"));
        out->extension = QStringLiteral("png");
    } else {
        return refuse(415, QStringLiteral("media type must be image/jpeg or image/png"));
    }

    // Checked after the media, so a bad image is refused with 400, 413 or 415 before the 401 for
    // an upload that names no attempt.
    if (!meta)
        return refuse(401, QStringLiteral("upload names no attempt and cannot be attributed"));
    const QJsonDocument metaDoc = QJsonDocument::fromJson(meta->body);
    if (!metaDoc.isObject())
        return refuse(400, QStringLiteral("meta part is not a JSON object"));
    out->attemptId = shortText(metaDoc.object().value(QStringLiteral("attemptId")), 65);
    if (out->attemptId.isEmpty())
        return refuse(401, QStringLiteral("upload names no attempt and cannot be attributed"));
    if (!validAttemptId(out->attemptId))
        return refuse(400, QStringLiteral("attemptId is malformed"));
    // The raw meta bytes are kept because the upload's signature covers their digest as sent.
    out->meta = meta->body;
    // An absent correlation_id part gives empty bytes.
    out->correlationId = correlation ? correlation->body : QByteArray();
    return std::nullopt;
}

Refusal supervisorMessage(const QJsonObject& body, QString* message)
{
    const QJsonValue value = body.value(QStringLiteral("message"));
    if (!value.isString())
        return refuse(400, QStringLiteral("message must be a string"));
    *message = value.toString().trimmed();
    if (message->isEmpty())
        return refuse(400, QStringLiteral("message is empty"));
    // Counted in UTF-16 units after trimming, so a character outside the Basic Multilingual Plane
    // counts as two.
    if (message->size() > kMaxMessageLength)
        return refuse(400, QStringLiteral("message is longer than %1 characters").arg(kMaxMessageLength));
    if (hasControlCharacters(*message))
        return refuse(400, QStringLiteral("message contains control characters"));
    return std::nullopt;
}

QJsonObject defaultAdminConfig()
{
    // Gives the defaults and also the exact shape adminConfigProblem demands; its integers sit
    // inside the ranges checked there (60 within 10 to 3600 and within 1 to 240).
    return QJsonObject{
        {QStringLiteral("security"), QJsonObject{{QStringLiteral("check_processes"), true},
                                                 {QStringLiteral("force_fullscreen"), true},
                                                 {QStringLiteral("use_hooks"), true}}},
        {QStringLiteral("surveillance"), QJsonObject{{QStringLiteral("enable_photos"), true},
                                                     {QStringLiteral("photo_interval"), 60},
                                                     {QStringLiteral("enable_recording"), false}}},
        {QStringLiteral("time"),
         QJsonObject{{QStringLiteral("enable_time_limit"), true}, {QStringLiteral("default_time_limit"), 60}}},
    };
}

QString adminConfigProblem(const QJsonObject& config)
{
    // Same members as the default, same types; integers within their ranges.
    struct Range {
        const char* group;
        const char* key;
        int min, max;
    };
    static const Range ranges[] = {{"surveillance", "photo_interval", 10, 3600},
                                   {"time", "default_time_limit", 1, 240}};
    const QJsonObject reference = defaultAdminConfig();
    // QJsonObject keeps its keys sorted, so comparing keys() checks the exact member set whatever
    // order the members were sent in.
    if (config.keys() != reference.keys())
        return QStringLiteral("configuration must have exactly the members security, surveillance and time");
    for (auto group = reference.constBegin(); group != reference.constEnd(); ++group) {
        const QJsonValue sent = config.value(group.key());
        if (!sent.isObject() || sent.toObject().keys() != group.value().toObject().keys())
            return QStringLiteral("%1 has missing or unknown members").arg(group.key());
        const QJsonObject expected = group.value().toObject();
        for (auto member = expected.constBegin(); member != expected.constEnd(); ++member) {
            const QJsonValue v = sent.toObject().value(member.key());
            // A member whose default is a bool must be a bool; every other default here is a
            // number, so it must be integral: 60 and 60.0 pass, while 60.5 and "60" fail.
            const bool ok = member.value().isBool() ? v.isBool() : isIntegral(v);
            if (!ok)
                return QStringLiteral("%1.%2 has the wrong type").arg(group.key(), member.key());
        }
    }
    for (const Range& r : ranges) {
        const double v = config.value(QLatin1String(r.group)).toObject().value(QLatin1String(r.key)).toDouble();
        if (v < r.min || v > r.max)
            return QStringLiteral("%1.%2 must lie between %3 and %4")
                .arg(QLatin1String(r.group), QLatin1String(r.key))
                .arg(r.min)
                .arg(r.max);
    }
    // An empty string means the configuration is valid.
    return {};
}

} // namespace requestbody
