#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Turning the server's question array into the questions of an attempt: the
// optional header, the exam's time limit, the questions hash and the fixed
// demonstration set. No state and no records; the controller logs what these
// functions report.
namespace QuestionSet {

// Bit masks of a multiple-answer question stay positive ints.
constexpr int kMaxMaskOptions = 31;
// A time limit above a day is not an exam any more: the server got it wrong.
constexpr int kMaxTimeLimitMinutes = 24 * 60;
constexpr int kDefaultTimeLimitMinutes = 60;
// Seconds per question when a question says nothing usable.
constexpr int kDefaultQuestionSeconds = 30;

// Whether the first element is a header of exam-wide values, not a question.
bool isHeader(const QJsonValue& first);

// The questions to keep: everything but a leading header.
QJsonArray storedQuestions(const QJsonArray& received);

// One log record, as the controller will write it (level as JsonLogger::Level).
struct Record {
    int level = 0;
    QString event;
    QJsonObject data;
};

struct TimeLimitDecision {
    int minutes = 0;        // to apply with setExamTimeLimit; 0 = leave the limit as it is
    Record applied;         // written after applying
    QList<Record> rejected; // server values refused, written first
};

// The exam's time limit from wherever the server put it. limitAlreadySet: the
// controller holds a positive limit already (then the default is not applied).
TimeLimitDecision resolveTimeLimit(const QJsonArray& received, bool limitAlreadySet);

// Lower-case hex SHA-256 over ids, texts and answers, as the server computes it.
QString hash(const QJsonArray& questions);

// The three questions used without a server.
QJsonArray demoQuestions();

// Problems worth a record in a question list that is otherwise used as it is;
// empty when there is nothing to say.
QList<Record> inspect(const QJsonArray& questions);

bool isMultiple(const QJsonValue& question);
int optionCount(const QJsonValue& question);

} // namespace QuestionSet
