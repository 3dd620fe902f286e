#pragma once

#include "net/NetworkManager.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Pure readers of the exam API's answers. Each one reads defensively: a
// missing or mistyped member takes its default, nothing here can fail.
class ResponseParser {
public:
    // What the login answer gave, step by step, so the caller can log each step.
    struct AuthParse {
        QString snippet; // first 300 bytes, as text
        bool strictIsObject = false;
        QString strictError;
        bool lenientTried = false;
        bool lenientIsObject = false;
        QString lenientError;
        QJsonObject response; // empty when neither parse gave an object
        QString tokenCandidate;
        bool rawScanTried = false;
        QString rawExtracted;
        bool usedLenient = false;
        QString token;
    };
    static AuthParse parseAuthResponse(const QByteArray& body);
    static QString tokenFromObject(const QJsonObject& response);
    // The value of the first "key": "value" pair in a body that is not JSON.
    static QString scanRawToken(const QByteArray& body, const QByteArray& quotedKey);
    static QString proctoringKeyFrom(const QJsonObject& response);

    struct VersionAnswer {
        bool parsed = false;
        NetworkManager::VersionVerdict verdict = NetworkManager::Unknown;
        QString status;
        QString message;
        QString downloadUrl;
        bool urlRejected = false;
        QString rejectedScheme;
    };
    static VersionAnswer parseVersion(const QByteArray& body);

    // Text key under which assigned exams are grouped: "7" for 7 and "7" alike.
    static QString examIdKey(const QJsonValue& id);
    static QJsonArray normaliseAssignedQcms(const QJsonObject& root);

    static const QStringList& hiddenAnswerKeys();
    struct QuestionsAnswer {
        bool accepted = false;
        bool hasMetadata = false;
        int timeLimit = 0;
        int questionsCount = 0;
        QJsonArray questions; // header first when hasMetadata
    };
    static QuestionsAnswer parseQuestions(const QByteArray& body);

    // Log hygiene for text that came from outside, on top of the logger's own
    // masking: values of secret "key": "value" pairs (also when cut off, as in
    // a snippet), secret query items, passwords in URLs and every known secret
    // are replaced by "***".
    static QString maskSecrets(const QString& text, const QStringList& knownSecrets = {});
    static QJsonValue maskSecrets(const QJsonValue& value, const QStringList& knownSecrets);
    // The same for a snippet of an authentication answer, which may hold a
    // bare credential: long opaque runs of letters and digits are masked too.
    static QString maskAuthSnippet(const QString& text, const QStringList& knownSecrets = {});
};
