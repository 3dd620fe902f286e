// The question set of an exam: the server's answer as the network layer reads
// it, then the header, the time limit, the questions hash and the checks the
// exam controller runs on it. A bare JSON array is fed to the controller's
// part directly, as a reply of any shape could reach it.
#include "exam/QuestionSet.h"
#include "net/ResponseParser.h"
#include "support/FuzzSupport.h"

#include <QJsonDocument>

using fuzzsupport::check;

namespace {

// Fails the run if any key that ResponseParser lists as a hidden answer key is still present in
// the object; it is applied to each question and to each of its options.
void checkHiddenKeysGone(const QJsonObject& object)
{
    for (const QString& key : ResponseParser::hiddenAnswerKeys())
        check(!object.contains(key), "an answer key reached the client's questions");
}

void runController(const QJsonArray& received)
{
    // storedQuestions may drop at most one element, the header, so the next check accepts a size
    // equal to the input or one less; for example, 4 received with a header gives 3 stored.
    const QJsonArray stored = QuestionSet::storedQuestions(received);
    check(stored.size() == received.size() || stored.size() == received.size() - 1, "questions lost");
    (void)QuestionSet::inspect(stored);
    (void)QuestionSet::hash(stored);
    // The option count is read from every stored question, so malformed entries are exercised too;
    // a negative count is the only result treated as a failure.
    for (const QJsonValue& question : stored) {
        const int options = QuestionSet::optionCount(question);
        check(options >= 0, "negative option count");
        (void)QuestionSet::isMultiple(question);
    }
    // Both branches of resolveTimeLimit are run on the same input: with no limit set yet, the
    // decision must produce a positive limit; with one already set, 0 is allowed.
    for (const bool limitAlreadySet : {false, true}) {
        const QuestionSet::TimeLimitDecision decision = QuestionSet::resolveTimeLimit(received, limitAlreadySet);
        check(decision.minutes >= 0 && decision.minutes <= QuestionSet::kMaxTimeLimitMinutes,
              "time limit outside 0..24 h");
        if (!limitAlreadySet)
            check(decision.minutes > 0, "no time limit for an exam without one");
        // Any non-zero limit must carry the record of its application, and every refusal must be
        // recorded as timeLimitRejected.
        if (decision.minutes > 0)
            check(!decision.applied.event.isEmpty(), "a limit applied without its record");
        for (const QuestionSet::Record& rejected : decision.rejected)
            check(rejected.event == QLatin1String("timeLimitRejected"), "unexpected refusal record");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzzsupport::bytes(data, size);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A top-level array skips the response parser and goes straight to the controller's part, as a
    // reply of any shape could.
    if (doc.isArray()) {
        runController(doc.array());
        return 0;
    }

    const ResponseParser::QuestionsAnswer answer = ResponseParser::parseQuestions(body);
    if (!answer.accepted) {
        check(answer.questions.isEmpty(), "questions from a refused answer");
        return 0;
    }
    // The header, when present, is kept as element 0 on top of the counted questions; for example,
    // questionsCount 3 with metadata gives 4 entries.
    check(answer.questions.size() == answer.questionsCount + (answer.hasMetadata ? 1 : 0), "question count");
    for (qsizetype i = 0; i < answer.questions.size(); ++i) {
        const QJsonValue value = answer.questions.at(i);
        check(value.isObject(), "a question that is not an object");
        const QJsonObject question = value.toObject();
        // Only index 0 may be the header; it is skipped before the hidden-key checks, which apply
        // to real questions and their answers.
        if (answer.hasMetadata && i == 0) {
            check(QuestionSet::isHeader(value), "the header is taken for a question");
            continue;
        }
        checkHiddenKeysGone(question);
        const QJsonArray options = question.value(QStringLiteral("answers")).toArray();
        for (const QJsonValue& option : options)
            checkHiddenKeysGone(option.toObject());
    }
    // storedQuestions must remove the header, leaving exactly questionsCount entries.
    if (answer.hasMetadata)
        check(QuestionSet::storedQuestions(answer.questions).size() == answer.questionsCount, "header kept");
    runController(answer.questions);
    return 0;
}
