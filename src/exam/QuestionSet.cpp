#include "exam/QuestionSet.h"

#include "core/JsonLogger.h"

#include <QCryptographicHash>
#include <QSet>

#include <cmath>

namespace QuestionSet {

namespace {

const QString kQuestionText = QStringLiteral("question_text");
const QString kAnswers = QStringLiteral("answers");
const QString kMetadata = QStringLiteral("metadata");
const QString kTimeLimit = QStringLiteral("time_limit");
const QString kQcmTimeLimit = QStringLiteral("qcm_time_limit");
const QString kExamTimeLimit = QStringLiteral("exam_time_limit");

constexpr qint64 kMaxQuestionSeconds = 24 * 3600;

enum class Check { Valid, NotInteger, NotPositive, TooLarge };

Check checkMinutes(const QJsonValue& value, int* minutes)
{
    if (!value.isDouble() || std::floor(value.toDouble()) != value.toDouble())
        return Check::NotInteger;
    const double n = value.toDouble();
    if (n <= 0)
        return Check::NotPositive;
    if (n > kMaxTimeLimitMinutes)
        return Check::TooLarge;
    *minutes = int(n);
    return Check::Valid;
}

Record record(JsonLogger::Level level, const QString& event, const QJsonObject& data)
{
    return Record{level, event, data};
}

// Collects refusals of server values, one per place, whichever rule looked there first.
class Refusals {
public:
    explicit Refusals(QList<Record>* out) : m_out(out) {}

    void add(const QString& place, const QString& key, const QJsonValue& value, Check check)
    {
        if (check == Check::Valid || m_seen.contains(place))
            return;
        m_seen.insert(place);
        const QString reason = check == Check::NotInteger    ? QStringLiteral("not_an_integer")
                               : check == Check::NotPositive ? QStringLiteral("not_positive")
                                                             : QStringLiteral("above_maximum");
        m_out->append(record(JsonLogger::Warn, QStringLiteral("timeLimitRejected"),
                             {{QStringLiteral("key"), key},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("reason"), reason},
                              {QStringLiteral("maxMinutes"), kMaxTimeLimitMinutes}}));
    }

private:
    QList<Record>* m_out;
    QSet<QString> m_seen;
};

qint64 questionSeconds(const QJsonValue& element)
{
    const QJsonValue value = element.toObject().value(kTimeLimit);
    if (!value.isDouble())
        return kDefaultQuestionSeconds;
    const double seconds = value.toDouble();
    // A negative or absurd per-question time would drag the whole limit with it.
    if (!(seconds >= 0 && seconds <= double(kMaxQuestionSeconds)))
        return kDefaultQuestionSeconds;
    return qint64(seconds);
}

} // namespace

bool isHeader(const QJsonValue& first)
{
    const QJsonObject object = first.toObject();
    if (object.value(kMetadata) == QJsonValue(true))
        return true;
    return !object.contains(kQuestionText) && !object.contains(kAnswers);
}

QJsonArray storedQuestions(const QJsonArray& received)
{
    if (received.isEmpty() || !isHeader(received.at(0)))
        return received;
    QJsonArray out;
    for (qsizetype i = 1; i < received.size(); ++i)
        out.append(received.at(i));
    return out;
}

TimeLimitDecision resolveTimeLimit(const QJsonArray& received, bool limitAlreadySet)
{
    TimeLimitDecision decision;
    Refusals refusals(&decision.rejected);
    const auto apply = [&](int minutes, JsonLogger::Level level, const QString& event, QJsonObject data) {
        decision.minutes = minutes;
        data.insert(QStringLiteral("minutes"), minutes);
        decision.applied = record(level, event, data);
    };

    const bool firstIsObject = !received.isEmpty() && received.at(0).isObject();
    const QJsonObject first = firstIsObject ? received.at(0).toObject() : QJsonObject();

    // Exam-wide values: a "metadata" object, or a first element that is no question.
    QJsonObject header;
    QString headerPlace;
    if (firstIsObject) {
        if (first.value(kMetadata).isObject()) {
            header = first.value(kMetadata).toObject();
            headerPlace = QStringLiteral("metadata.");
        } else if (!first.contains(kQuestionText) && !first.contains(kAnswers)) {
            header = first;
        }
    }
    if (header.contains(kTimeLimit)) {
        int minutes = 0;
        const Check check = checkMinutes(header.value(kTimeLimit), &minutes);
        if (check == Check::Valid) {
            apply(minutes, JsonLogger::Info, QStringLiteral("timeLimitFromQcmMetadata"), {});
            return decision;
        }
        refusals.add(QStringLiteral("0:") + headerPlace + kTimeLimit, headerPlace + kTimeLimit,
                     header.value(kTimeLimit), check);
    }

    // The first of these keys present on the first element decides.
    if (first.contains(kQcmTimeLimit) || first.contains(kExamTimeLimit)) {
        const bool global = first.contains(kQcmTimeLimit);
        const QString key = global ? kQcmTimeLimit : kExamTimeLimit;
        int minutes = 0;
        const Check check = checkMinutes(first.value(key), &minutes);
        if (check == Check::Valid)
            apply(minutes, JsonLogger::Info,
                  global ? QStringLiteral("timeLimitFromQcmGlobal") : QStringLiteral("timeLimitFromExamProperty"), {});
        else
            refusals.add(QStringLiteral("0:") + key, key, first.value(key), check);
    } else if (first.contains(kTimeLimit)) {
        int minutes = 0;
        const Check check = checkMinutes(first.value(kTimeLimit), &minutes);
        if (check == Check::Valid && !first.contains(kAnswers)) {
            apply(minutes, JsonLogger::Info, QStringLiteral("timeLimitFromGlobalProperty"), {});
        } else {
            if (!first.contains(kAnswers))
                refusals.add(QStringLiteral("0:") + kTimeLimit, kTimeLimit, first.value(kTimeLimit), check);
            qint64 seconds = 0;
            for (const QJsonValue& element : received)
                seconds += questionSeconds(element);
            const qint64 computed = seconds / 60 + 1;
            if (computed <= kMaxTimeLimitMinutes)
                apply(int(computed), JsonLogger::Debug, QStringLiteral("timeLimitComputedFromQuestions"),
                      {{QStringLiteral("questionCount"), int(received.size())}});
            else
                refusals.add(QStringLiteral("computed"), QStringLiteral("computed"), double(computed), Check::TooLarge);
        }
    }
    if (decision.minutes > 0 || limitAlreadySet)
        return decision;

    // Still no limit: the first usable value anywhere in the array, else the default.
    int minutes = kDefaultTimeLimitMinutes;
    QString source = QStringLiteral("default");
    for (qsizetype i = 0; i < received.size(); ++i) {
        const QJsonObject element = received.at(i).toObject();
        const QJsonObject metadata = element.value(kMetadata).toObject();
        QString key;
        QJsonValue value;
        if (metadata.contains(kQcmTimeLimit)) {
            key = QStringLiteral("metadata.") + kQcmTimeLimit;
            value = metadata.value(kQcmTimeLimit);
        } else if (element.contains(kTimeLimit) && !element.contains(kAnswers)) {
            key = kTimeLimit;
            value = element.value(kTimeLimit);
        } else {
            continue;
        }
        int found = 0;
        const Check check = checkMinutes(value, &found);
        if (check == Check::Valid) {
            minutes = found;
            source = QStringLiteral("metadata");
        } else {
            refusals.add(QString::number(i) + QLatin1Char(':') + key, key, value, check);
        }
        break;
    }
    apply(minutes, JsonLogger::Info, QStringLiteral("timeLimitApplied"), {{QStringLiteral("source"), source}});
    return decision;
}

QString hash(const QJsonArray& questions)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QJsonValue& value : questions) {
        const QJsonObject question = value.toObject();
        QByteArray part = QByteArray::number(question.value(QStringLiteral("id")).toInteger()) + '|' +
                          question.value(kQuestionText).toString().toUtf8() + '|';
        const QJsonArray answers = question.value(kAnswers).toArray();
        for (const QJsonValue& answerValue : answers) {
            const QJsonObject answer = answerValue.toObject();
            part += QByteArray::number(answer.value(QStringLiteral("id")).toInteger()) + ':' +
                    answer.value(QStringLiteral("text")).toString().toUtf8() + ',';
        }
        digest.addData(part);
    }
    return QString::fromLatin1(digest.result().toHex());
}

QJsonArray demoQuestions()
{
    struct Demo {
        int id;
        const char* text;
        int seconds;
        const char* options[4];
    };
    static const Demo demos[] = {
        {1, "Quelle est la capitale de la France?", 30, {"Lyon", "Paris", "Marseille", "Lille"}},
        {2, "Combien font 2+2?", 20, {"3", "4", "5", "6"}},
        {3,
         "Quel est le langage de programmation utilisé pour développer cette application?",
         25,
         {"Python", "C++", "Java", "JavaScript"}},
    };
    QJsonArray questions;
    for (const Demo& demo : demos) {
        QJsonArray answers;
        for (int i = 0; i < 4; ++i) {
            answers.append(QJsonObject{{QStringLiteral("id"), i + 1},
                                       {QStringLiteral("text"), QString::fromUtf8(demo.options[i])},
                                       {QStringLiteral("is_correct"), i == 1}});
        }
        questions.append(QJsonObject{{QStringLiteral("id"), demo.id},
                                     {kQuestionText, QString::fromUtf8(demo.text)},
                                     {kTimeLimit, demo.seconds},
                                     {kAnswers, answers}});
    }
    return questions;
}

bool isMultiple(const QJsonValue& question)
{
    return question.toObject().value(QStringLiteral("type")).toString() == QLatin1String("multiple");
}

int optionCount(const QJsonValue& question)
{
    return int(question.toObject().value(kAnswers).toArray().size());
}

QList<Record> inspect(const QJsonArray& questions)
{
    QList<Record> out;
    int notObjects = 0;
    int withoutText = 0;
    int malformedAnswers = 0;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const QJsonValue value = questions.at(i);
        if (!value.isObject()) {
            ++notObjects;
            continue;
        }
        const QJsonObject question = value.toObject();
        if (!question.value(kQuestionText).isString())
            ++withoutText;
        if (!question.value(kAnswers).isArray()) {
            ++malformedAnswers;
            continue;
        }
        const QJsonArray answers = question.value(kAnswers).toArray();
        for (const QJsonValue& answer : answers) {
            const QJsonObject option = answer.toObject();
            if (!option.value(QStringLiteral("id")).isDouble() || !option.value(QStringLiteral("text")).isString())
                ++malformedAnswers;
        }
        if (isMultiple(question) && answers.size() > kMaxMaskOptions)
            out.append(record(JsonLogger::Warn, QStringLiteral("multipleChoiceOptionsLimited"),
                              {{QStringLiteral("question"), int(i)},
                               {QStringLiteral("options"), int(answers.size())},
                               {QStringLiteral("limit"), kMaxMaskOptions}}));
    }
    if (questions.isEmpty())
        out.prepend(record(JsonLogger::Warn, QStringLiteral("questionsEmpty"), {}));
    else if (notObjects + withoutText + malformedAnswers > 0)
        out.prepend(record(JsonLogger::Warn, QStringLiteral("questionsMalformed"),
                           {{QStringLiteral("notObjects"), notObjects},
                            {QStringLiteral("withoutText"), withoutText},
                            {QStringLiteral("malformedAnswers"), malformedAnswers}}));
    return out;
}

} // namespace QuestionSet
