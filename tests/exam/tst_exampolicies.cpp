/*
 * Unit tests that check the pure exam rules against fixed inputs, with no GUI. They cover which
 * phase moves examPhaseMoveAllowed accepts, and how InfractionPolicy debounces focus losses,
 * detects spikes and escalates infractions on timestamps the test supplies. They also cover how
 * QuestionSet counts stored questions, picks and rejects time limits, hashes and inspects question
 * arrays, and builds its demo set. Each data-driven slot reads rows from its paired _data slot,
 * while the other slots build their own input, mostly through the local parse helper. No state is
 * shared between slots, and each one builds its own InfractionPolicy.
 */
#include "core/JsonLogger.h"
#include "exam/ExamPhase.h"
#include "exam/InfractionPolicy.h"
#include "exam/QuestionSet.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The pure rules of an attempt: phase moves, the focus-loss and infraction
// policy on a clock given by the test, and the question set.
class TestExamPolicies : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each slot whose name ends in _data first, then runs the matching slot once per
    // row it added.
    void phaseMoves_data();
    void phaseMoves();

    void focusLossDebounceAndSpike_data();
    void focusLossDebounceAndSpike();
    void infractionSequence();
    void coalescedInfractionKeepsCount();

    void storedQuestionsAndTimeLimit_data();
    void storedQuestionsAndTimeLimit();
    void badTimeLimitsGetOneRecordEach_data();
    void badTimeLimitsGetOneRecordEach();
    void existingLimitSkipsDefault();
    void hashFollowsEveryCharacter();
    void malformedQuestionsAreReported();
    void demoSet();
};

namespace {

// QJsonDocument::array() gives an empty array when the text is malformed or its top level is not
// an array, so a broken literal shows up as wrong counts rather than a parse error.
QJsonArray parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

} // namespace

void TestExamPolicies::phaseMoves_data()
{
    QTest::addColumn<ExamPhase>("from");
    QTest::addColumn<ExamPhase>("to");
    QTest::addColumn<bool>("allowed");
    using P = ExamPhase;
    // Each row asks whether one move is allowed. Rows cover the normal path, the return from
    // StartPending on failure or cancel, and the moves that must be refused.
    QTest::addRow("prepare") << P::Idle << P::Prepared << true;
    QTest::addRow("start without preparing") << P::Idle << P::StartPending << false;
    QTest::addRow("prepare again") << P::Prepared << P::Prepared << true;
    QTest::addRow("request session") << P::Prepared << P::StartPending << true;
    // A demo attempt goes from Prepared straight to Running without passing through StartPending.
    QTest::addRow("demo start") << P::Prepared << P::Running << true;
    // Unlike Prepared to Prepared, repeating StartPending is refused, so a second session request
    // can't be made while one is pending.
    QTest::addRow("second start request") << P::StartPending << P::StartPending << false;
    QTest::addRow("session opened") << P::StartPending << P::Running << true;
    QTest::addRow("session failed") << P::StartPending << P::Prepared << true;
    QTest::addRow("cancel pending") << P::StartPending << P::Idle << true;
    QTest::addRow("prepare while running") << P::Running << P::Prepared << false;
    QTest::addRow("re-check") << P::Running << P::Recheck << true;
    QTest::addRow("re-check passed") << P::Recheck << P::Running << true;
    QTest::addRow("re-check failed") << P::Recheck << P::Finished << true;
    QTest::addRow("finish") << P::Running << P::Finished << true;
    QTest::addRow("finish before start") << P::Prepared << P::Finished << false;
    QTest::addRow("restart a finished attempt") << P::Finished << P::Running << false;
    QTest::addRow("next exam") << P::Finished << P::Prepared << true;
}

void TestExamPolicies::phaseMoves()
{
    QFETCH(ExamPhase, from);
    QFETCH(ExamPhase, to);
    QFETCH(bool, allowed);
    QCOMPARE(examPhaseMoveAllowed(from, to), allowed);
}

void TestExamPolicies::focusLossDebounceAndSpike_data()
{
    // Times are millisecond offsets from the slot's base. The debounced list gives the expected
    // flag for each loss in the same order.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<bool>>("debounced");
    QTest::addColumn<int>("spikeAt"); // index of the loss that reports the spike, -1: none
    // Only read at the spike index, so rows without a spike carry 0 as a filler.
    QTest::addColumn<int>("lossesInWindow");
    QTest::addRow("1500 ms apart") << QList<qint64>{0, 1500} << QList<bool>{false, true} << -1 << 0;
    // Together with the 1500 ms row, this puts the debounce threshold above 1500 ms and at most
    // 2000 ms.
    QTest::addRow("2000 ms apart counts") << QList<qint64>{0, 2000} << QList<bool>{false, false} << -1 << 0;
    // Debouncing measures from the last counted loss, not from the last loss.
    QTest::addRow("chain of quick losses")
        << QList<qint64>{0, 1500, 2500} << QList<bool>{false, true, false} << -1 << 0;
    // Losses 0 to 110000 put five counted losses inside two minutes, and the fifth (index 4)
    // reports the spike with 5 in the window. The sixth at 115000 reports none, so a spike is
    // reported once.
    QTest::addRow("five in two minutes, sixth silent")
        << QList<qint64>{0, 30000, 60000, 90000, 110000, 115000}
        << QList<bool>{false, false, false, false, false, false} << 4 << 5;
    // Four of these five losses are debounced but still count toward the window, so index 4
    // reports a spike with 5.
    QTest::addRow("debounced losses make a spike too")
        << QList<qint64>{0, 100, 200, 300, 400} << QList<bool>{false, true, true, true, true} << 4 << 5;
    // At 130001 the losses at 0 and 10000 are more than two minutes old. Only three remain, so no
    // spike is reported.
    QTest::addRow("old losses leave the window")
        << QList<qint64>{0, 10000, 20000, 30000, 130001} << QList<bool>{false, false, false, false, false} << -1 << 0;
}

void TestExamPolicies::focusLossDebounceAndSpike()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<bool>, debounced);
    QFETCH(int, spikeAt);
    QFETCH(int, lossesInWindow);
    InfractionPolicy policy;
    // Each loss is passed as base plus offset, so the rows describe only relative timing.
    const qint64 base = 5000000;
    int suppressed = 0;
    for (int i = 0; i < times.size(); ++i) {
        const InfractionPolicy::FocusLoss loss = policy.focusLost(base + times.at(i));
        QCOMPARE(loss.debounced, debounced.at(i));
        // The policy reports a running total of debounced losses, so the expected value is
        // accumulated the same way.
        suppressed += debounced.at(i) ? 1 : 0;
        QCOMPARE(loss.suppressed, suppressed);
        // Expected false at every index except spikeAt, including losses after the spike.
        QCOMPARE(loss.spikeDetected, i == spikeAt);
        if (i == spikeAt)
            QCOMPARE(loss.lossesInWindow, lossesInWindow);
    }
    // spikeSeen stays true after the spike, even when later losses report none.
    QCOMPARE(policy.spikeSeen(), spikeAt >= 0);
}

void TestExamPolicies::infractionSequence()
{
    // Focus losses at 0 s, 2.1 s, 4.2 s and 6.3 s.
    InfractionPolicy policy;
    // A gap of 2100 ms is longer than the 1500 ms coalescing gap tested below, so each of the four
    // infractions is counted.
    const qint64 base = 7000000;
    using A = InfractionPolicy::Action;
    // The escalation expected for the first to fourth counted infraction: counted, warning,
    // counted, then termination at the fourth.
    const QList<A> expected{A::Counted, A::Warning, A::Counted, A::Terminate};
    for (int i = 0; i < 4; ++i) {
        const InfractionPolicy::Infraction verdict =
            policy.registerInfraction(QStringLiteral("focus"), base + i * 2100);
        QCOMPARE(verdict.action, expected.at(i));
        QCOMPARE(verdict.count, i + 1);
    }
    QVERIFY(policy.terminated());
    QCOMPARE(policy.lastKind(), QStringLiteral("focus"));
    // Nothing counts after the termination.
    QCOMPARE(policy.registerInfraction(QStringLiteral("shortcut"), base + 60000).action, A::Ignored);
    QCOMPARE(policy.count(), 4);

    // reset clears the count and the terminated flag. The next infraction, at the first one's
    // timestamp, starts the sequence again as Counted.
    policy.reset();
    QCOMPARE(policy.count(), 0);
    QVERIFY(!policy.terminated());
    QCOMPARE(policy.registerInfraction(QStringLiteral("focus"), base).action, A::Counted);
}

void TestExamPolicies::coalescedInfractionKeepsCount()
{
    InfractionPolicy policy;
    const qint64 base = 9000000;
    policy.registerInfraction(QStringLiteral("focus"), base);
    // 800 ms after a counted infraction the new one is Coalesced. It reports the 800 ms gap and
    // leaves the count at 1.
    const InfractionPolicy::Infraction close = policy.registerInfraction(QStringLiteral("shortcut"), base + 800);
    QCOMPARE(close.action, InfractionPolicy::Action::Coalesced);
    QCOMPARE(close.sinceMs, qint64(800));
    QCOMPARE(close.count, 1);
    // 1499 ms is still coalesced. This shows the gap is measured from the counted infraction at
    // base, not from the coalesced one at 800.
    QCOMPARE(policy.registerInfraction(QStringLiteral("shortcut"), base + 1499).action,
             InfractionPolicy::Action::Coalesced);
    // At exactly 1500 ms the infraction counts as the second one, which yields Warning, and its
    // kind becomes lastKind.
    const InfractionPolicy::Infraction later = policy.registerInfraction(QStringLiteral("shortcut"), base + 1500);
    QCOMPARE(later.action, InfractionPolicy::Action::Warning);
    QCOMPARE(policy.lastKind(), QStringLiteral("shortcut"));
}

void TestExamPolicies::storedQuestionsAndTimeLimit_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("storedCount");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("event");
    // Left empty when a row does not check the applied record's source field.
    QTest::addColumn<QString>("source");

    // The metadata header is not a question, so three entries store 2.
    QTest::addRow("metadata object") << QByteArray(R"([{"metadata":{"time_limit":45}},
        {"id":1,"question_text":"a","answers":[]},{"id":2,"question_text":"b","answers":[]}])")
                                     << 2 << 45 << "timeLimitFromQcmMetadata" << QString();
    QTest::addRow("header as the client builds it")
        << QByteArray(R"([{"metadata":true,"time_limit":20,"title":"t"},{"id":1,"question_text":"a","answers":[]}])")
        << 1 << 20 << "timeLimitFromQcmMetadata" << QString();
    // qcm_time_limit on a header is reported as timeLimitFromQcmGlobal, while time_limit on the
    // same kind of header is reported as timeLimitFromQcmMetadata.
    QTest::addRow("qcm_time_limit on a header")
        << QByteArray(R"([{"metadata":true,"qcm_time_limit":20},{"id":1,"question_text":"a","answers":[]}])") << 1 << 20
        << "timeLimitFromQcmGlobal" << QString();
    QTest::addRow("exam_time_limit on the first question")
        << QByteArray(R"([{"id":1,"question_text":"a","answers":[],"exam_time_limit":15}])") << 1 << 15
        << "timeLimitFromExamProperty" << QString();
    QTest::addRow("time_limit on a header without metadata")
        << QByteArray(R"([{"time_limit":25},{"id":1,"question_text":"a","answers":[]}])") << 1 << 25
        << "timeLimitFromQcmMetadata" << QString();
    // Three questions of 40 s add up to 120 s, yet the expected limit is 3 minutes, not the 2 that
    // plain division by 60 gives.
    QTest::addRow("computed from three questions of 40 s")
        << QByteArray(R"([{"id":1,"question_text":"a","time_limit":40,"answers":[]},
            {"id":2,"question_text":"b","time_limit":40,"answers":[]},
            {"id":3,"question_text":"c","time_limit":40,"answers":[]}])")
        << 3 << 3 << "timeLimitComputedFromQuestions" << QString();
    QTest::addRow("five questions of 30 s, one without a limit")
        << QByteArray(R"([{"id":1,"question_text":"a","time_limit":30,"answers":[]},
            {"id":2,"question_text":"b","time_limit":30,"answers":[]},{"id":3,"question_text":"c","answers":[]},
            {"id":4,"question_text":"d","time_limit":30,"answers":[]},
            {"id":5,"question_text":"e","time_limit":30,"answers":[]}])")
        << 5 << 3 << "timeLimitComputedFromQuestions" << QString();
    // With no limit in the data and no existing limit (false below), 60 minutes is applied with
    // source "default".
    QTest::addRow("no limit anywhere") << QByteArray(R"([{"id":1,"question_text":"a","answers":[]}])") << 1 << 60
                                       << "timeLimitApplied"
                                       << "default";
    // A metadata entry after the first question is stored with the questions (count 2), and its
    // limit is applied with source "metadata".
    QTest::addRow("limit on a later header")
        << QByteArray(R"([{"id":1,"question_text":"a","answers":[]},{"metadata":{"qcm_time_limit":35}}])") << 2 << 35
        << "timeLimitApplied"
        << "metadata";
    // An empty array stores nothing and falls back to the 60-minute default.
    QTest::addRow("empty array") << QByteArray("[]") << 0 << 60 << "timeLimitApplied"
                                 << "default";
    QTest::addRow("header only") << QByteArray(R"([{"metadata":true,"time_limit":30}])") << 0 << 30
                                 << "timeLimitFromQcmMetadata" << QString();
}

void TestExamPolicies::storedQuestionsAndTimeLimit()
{
    QFETCH(QByteArray, received);
    QFETCH(int, storedCount);
    QFETCH(int, minutes);
    QFETCH(QString, event);
    QFETCH(QString, source);
    const QJsonArray array = parse(received.constData());
    QCOMPARE(QuestionSet::storedQuestions(array).size(), storedCount);
    // false states that no time limit is already set. existingLimitSkipsDefault shows what true
    // changes.
    const QuestionSet::TimeLimitDecision decision = QuestionSet::resolveTimeLimit(array, false);
    QCOMPARE(decision.minutes, minutes);
    QCOMPARE(decision.applied.event, event);
    // The applied record repeats the chosen minutes in its data, and every row here must also
    // produce no rejection records.
    QCOMPARE(decision.applied.data.value(QStringLiteral("minutes")).toInt(), minutes);
    if (!source.isEmpty())
        QCOMPARE(decision.applied.data.value(QStringLiteral("source")).toString(), source);
    QVERIFY(decision.rejected.isEmpty());
}

void TestExamPolicies::badTimeLimitsGetOneRecordEach_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("reason");
    // The quoted "45" is rejected as not_an_integer. The question's 60 s then decide the limit,
    // and 2 minutes is expected.
    QTest::addRow("string on a header") << QByteArray(R"([{"metadata":true,"time_limit":"45"},
        {"id":1,"question_text":"a","time_limit":60,"answers":[]}])")
                                        << 2 << "not_an_integer";
    QTest::addRow("negative qcm_time_limit")
        << QByteArray(R"([{"metadata":true,"qcm_time_limit":-5},{"id":1,"question_text":"a","answers":[]}])") << 60
        << "not_positive";
    // 10080 minutes is rejected as above_maximum, and the limit falls back to the 60-minute
    // default.
    QTest::addRow("a week") << QByteArray(R"([{"metadata":{"time_limit":10080}},{"id":1,"question_text":"a"}])") << 60
                            << "above_maximum";
    QTest::addRow("fraction") << QByteArray(R"([{"exam_time_limit":12.5,"question_text":"a","answers":[]}])") << 60
                              << "not_an_integer";
    // The -100000 s value does not reduce the computed 3 minutes, and no rejection record is
    // expected for it.
    QTest::addRow("negative seconds per question do not shrink the limit")
        << QByteArray(R"([{"id":1,"question_text":"a","time_limit":-100000,"answers":[]},
            {"id":2,"question_text":"b","time_limit":90,"answers":[]}])")
        << 3 << QString();
}

void TestExamPolicies::badTimeLimitsGetOneRecordEach()
{
    QFETCH(QByteArray, received);
    QFETCH(int, minutes);
    QFETCH(QString, reason);
    const QuestionSet::TimeLimitDecision decision = QuestionSet::resolveTimeLimit(parse(received.constData()), false);
    QCOMPARE(decision.minutes, minutes);
    // Each bad value yields exactly one record. Rows with an empty reason expect none.
    QCOMPARE(decision.rejected.size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty()) {
        QCOMPARE(decision.rejected.first().event, QStringLiteral("timeLimitRejected"));
        // Rejections are logged at JsonLogger's Warn level.
        QCOMPARE(decision.rejected.first().level, int(JsonLogger::Warn));
        QCOMPARE(decision.rejected.first().data.value(QStringLiteral("reason")).toString(), reason);
    }
}

void TestExamPolicies::existingLimitSkipsDefault()
{
    const QJsonArray questionsOnly = parse(R"([{"id":1,"question_text":"a","answers":[]}])");
    // When a limit already exists and the data has none, no default is applied and the decision
    // reports 0 minutes.
    QCOMPARE(QuestionSet::resolveTimeLimit(questionsOnly, true).minutes, 0);
    // A limit found in the data applies whatever the controller held before.
    QCOMPARE(QuestionSet::resolveTimeLimit(parse(R"([{"metadata":{"time_limit":45}}])"), true).minutes, 45);
}

void TestExamPolicies::hashFollowsEveryCharacter()
{
    const QJsonArray questions = parse(R"([{"id":7,"question_text":"Capitale ?","answers":[
        {"id":1,"text":"Lyon"},{"id":2,"text":"Paris"}]},{"id":8,"question_text":"2+2","answers":[]}])");
    const QString digest = QuestionSet::hash(questions);
    // 64 lowercase characters is the hex form of a SHA-256 digest.
    QCOMPARE(digest.size(), 64);
    QCOMPARE(digest, digest.toLower());
    // The bytes fed to the digest, spelled out.
    const QByteArray fed = "7|Capitale ?|1:Lyon,2:Paris,8|2+2|";
    QCOMPARE(digest, QString::fromLatin1(QCryptographicHash::hash(fed, QCryptographicHash::Sha256).toHex()));

    QJsonArray changed = questions;
    QJsonObject first = changed.at(0).toObject();
    QJsonArray answers = first.value(QStringLiteral("answers")).toArray();
    // Changing one answer text from Paris to Parisa must change the digest.
    answers.replace(1, QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("text"), QStringLiteral("Parisa")}});
    first.insert(QStringLiteral("answers"), answers);
    changed.replace(0, first);
    QVERIFY(QuestionSet::hash(changed) != digest);
    // Missing ids and texts hash as 0 and nothing, without failing.
    QCOMPARE(QuestionSet::hash(parse(R"([{"answers":[{}]}])")),
             QString::fromLatin1(QCryptographicHash::hash("0||0:,", QCryptographicHash::Sha256).toHex()));
}

void TestExamPolicies::malformedQuestionsAreReported()
{
    // An empty array yields exactly one questionsEmpty record.
    QList<QuestionSet::Record> records = QuestionSet::inspect(QJsonArray());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().event, QStringLiteral("questionsEmpty"));

    records = QuestionSet::inspect(parse(R"([42,{"question_text":"a","answers":[{"text":"x"},{"id":2}]},
        {"id":3,"answers":"none"}])"));
    // All problems in the array are reported together in one questionsMalformed record with
    // separate counts, not one record per item.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().event, QStringLiteral("questionsMalformed"));
    QCOMPARE(records.first().data.value(QStringLiteral("notObjects")).toInt(), 1);
    QCOMPARE(records.first().data.value(QStringLiteral("withoutText")).toInt(), 1);
    // The input has two answer objects that each lack an id or a text, plus an answers value that
    // is a string, and the expected count is 3.
    QCOMPARE(records.first().data.value(QStringLiteral("malformedAnswers")).toInt(), 3);

    QJsonArray many;
    for (int i = 0; i < 40; ++i)
        many.append(QJsonObject{{QStringLiteral("id"), i}, {QStringLiteral("text"), QString::number(i)}});
    // A question of type "multiple" with 40 answers gets one multipleChoiceOptionsLimited record
    // reporting a limit of 31.
    records = QuestionSet::inspect(QJsonArray{QJsonObject{{QStringLiteral("id"), 1},
                                                          {QStringLiteral("question_text"), QStringLiteral("q")},
                                                          {QStringLiteral("type"), QStringLiteral("multiple")},
                                                          {QStringLiteral("answers"), many}}});
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().event, QStringLiteral("multipleChoiceOptionsLimited"));
    QCOMPARE(records.first().data.value(QStringLiteral("limit")).toInt(), 31);
}

void TestExamPolicies::demoSet()
{
    const QJsonArray demo = QuestionSet::demoQuestions();
    // The demo has three questions, each with four answers numbered 1 to 4, and only answer 2 is
    // marked correct.
    QCOMPARE(demo.size(), 3);
    QStringList texts;
    for (const QJsonValue& value : demo) {
        const QJsonArray answers = value.toObject().value(QStringLiteral("answers")).toArray();
        QCOMPARE(answers.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(answers.at(i).toObject().value(QStringLiteral("id")).toInt(), i + 1);
            QCOMPARE(answers.at(i).toObject().value(QStringLiteral("is_correct")).toBool(), i == 1);
        }
        texts << value.toObject().value(QStringLiteral("question_text")).toString();
    }
    QCOMPARE(texts.first(), QStringLiteral("Quelle est la capitale de la France?"));
    QCOMPARE(demo.at(1).toObject().value(QStringLiteral("time_limit")).toInt(), 20);
    // The demo set must itself pass inspect with no records.
    QVERIFY(QuestionSet::inspect(demo).isEmpty());
}

// The GUI-less main runs the tests under a core application. The moc include that follows is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestExamPolicies)
#include "tst_exampolicies.moc"
