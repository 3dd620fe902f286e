// The assigned-exam list in both of the server's formats ("assignedQcms" with
// "completedQcms", or "purchasedQuizIds" with "completedQuizzes"), read as the
// client reads it, down to the cards the dashboard shows.
#include "net/ResponseParser.h"
#include "support/FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using fuzzsupport::check;

// Only a JSON object reaches the parser; arrays, scalars and malformed text end here with 0, as
// every input does once its checks are made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (!doc.isObject())
        return 0;
    const QJsonObject root = doc.object();
    const QJsonArray cards = ResponseParser::normaliseAssignedQcms(root);

    // The format is picked by the presence of "assignedQcms" alone, so an object holding both key
    // sets is counted by the new pair only: {"assignedQcms":[a],"purchasedQuizIds":[b,c]} gives
    // inputs 1. A member that is not an array counts 0.
    const bool newFormat = root.contains(QStringLiteral("assignedQcms"));
    const qsizetype inputs = newFormat ? root.value(QStringLiteral("assignedQcms")).toArray().size() +
                                             root.value(QStringLiteral("completedQcms")).toArray().size()
                                       : root.value(QStringLiteral("completedQuizzes")).toArray().size() +
                                             root.value(QStringLiteral("purchasedQuizIds")).toArray().size();
    // Entries may be dropped, never multiplied.
    check(cards.size() <= inputs, "more cards than listed exams");
    for (const QJsonValue& value : cards) {
        check(value.isObject(), "a card that is not an object");
        const QJsonObject card = value.toObject();
        for (const char* key : {"id", "title", "status", "score", "percentage"})
            check(card.contains(QLatin1String(key)), "a card without one of its members");
        const QString status = card.value(QStringLiteral("status")).toString();
        check(status == QLatin1String("available") || status == QLatin1String("completed"), "unknown card status");
        // The member is optional; when present it must be at least 1, and since toInt gives 0 for
        // a non-number, a string value fails here.
        if (card.contains(QStringLiteral("remaining_passages")))
            check(card.value(QStringLiteral("remaining_passages")).toInt() >= 1, "a listed exam with no passage");
        (void)ResponseParser::examIdKey(card.value(QStringLiteral("id")));
    }
    return 0;
}
