#include "net/ResponseParser.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject cardById(const QJsonArray& cards, const QJsonValue& id)
{
    for (const QJsonValue& card : cards) {
        if (card.toObject().value(QStringLiteral("id")) == id)
            return card.toObject();
    }
    return {};
}

} // namespace

class TestResponseParser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }

    void authAnswers_data();
    void authAnswers();
    void objectLookup();
    void authSteps();
    void rawScan_data();
    void rawScan();
    void proctoringKey();

    void version_data();
    void version();

    void assignedNewFormat();
    void assignedIdKeys_data();
    void assignedIdKeys();
    void assignedLegacyFormat();
    void assignedBadShapes();

    void questionsStripHiddenKeys();
    void questionsRejected_data();
    void questionsRejected();

    void masking_data();
    void masking();
};

void TestResponseParser::authAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("usedLenient");

    QTest::addRow("clean") << QByteArray(R"({"token":"abc123","proctoring_key":"k"})") << "abc123" << false;
    QTest::addRow("text around") << QByteArray("Notice: debug\n{\"token\": \"tok-1\"}\n<!-- end -->") << "tok-1"
                                 << true;
    QTest::addRow("raw token key") << QByteArray("PHP Warning ... \"token\": \"rawtok\" trailing{") << "rawtok" << true;
    QTest::addRow("raw access_token") << QByteArray("garbage \"access_token\":\t \"acc-9\" ,") << "acc-9" << true;
    QTest::addRow("raw: colon and spaces mixed") << QByteArray("x \"token\" : :  \"t2\"") << "t2" << true;
    QTest::addRow("numeric token") << QByteArray(R"({"token":12345})") << "" << false;
    QTest::addRow("data token") << QByteArray(R"({"data":{"token":"in-data"},"token_type":"bearer"})") << "in-data"
                                << false;
    QTest::addRow("data access_token wins over top-level")
        << QByteArray(R"({"data":{"access_token":"inner"},"access_token":"outer"})") << "inner" << false;
    // The object lookup does not fall back to the top-level access_token; the raw scan then finds it.
    QTest::addRow("data without token: raw scan only")
        << QByteArray(R"({"data":{"user":1},"access_token":"outer"})") << "outer" << true;
    QTest::addRow("top-level access_token") << QByteArray(R"({"access_token":"top"})") << "top" << false;
    QTest::addRow("token wins over data")
        << QByteArray(R"({"token":"first","data":{"token":"second"}})") << "first" << false;
    QTest::addRow("empty body") << QByteArray() << "" << false;
    QTest::addRow("array") << QByteArray(R"(["token","x"])") << "" << false;
    QTest::addRow("brace order reversed") << QByteArray("} nothing {") << "" << false;
    QTest::addRow("unterminated raw value") << QByteArray("\"token\": \"abc") << "" << false;
    QTest::addRow("bare text") << QByteArray("3f9a0c1b2d4e5f60718293a4b5c6d7e8") << "" << false;
}

void TestResponseParser::authAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(bool, usedLenient);
    const ResponseParser::AuthParse parse = ResponseParser::parseAuthResponse(body);
    QCOMPARE(parse.token, token);
    QCOMPARE(parse.usedLenient, usedLenient);
}

void TestResponseParser::objectLookup()
{
    QCOMPARE(
        ResponseParser::tokenFromObject(QJsonObject{{"data", QJsonObject{{"user", 1}}}, {"access_token", "outer"}}),
        QString());
    QCOMPARE(ResponseParser::tokenFromObject(QJsonObject{{"data", "x"}, {"access_token", "outer"}}),
             QStringLiteral("outer"));
    QCOMPARE(ResponseParser::tokenFromObject(QJsonObject{{"token", 1}, {"access_token", "outer"}}),
             QStringLiteral("outer"));
}

void TestResponseParser::authSteps()
{
    // Text around: the strict parse fails, the lenient slice gives the object.
    ResponseParser::AuthParse around = ResponseParser::parseAuthResponse("xx {\"token\":\"t\"} yy");
    QVERIFY(!around.strictIsObject);
    QVERIFY(!around.strictError.isEmpty());
    QVERIFY(around.lenientTried);
    QVERIFY(around.lenientIsObject);
    QCOMPARE(around.tokenCandidate, QStringLiteral("t"));
    QVERIFY(!around.rawScanTried);

    // A numeric token: object found, no candidate, the raw scan finds no quote.
    ResponseParser::AuthParse numeric = ResponseParser::parseAuthResponse(R"({"token": 5})");
    QVERIFY(numeric.strictIsObject);
    QVERIFY(!numeric.lenientTried);
    QVERIFY(numeric.rawScanTried);
    QVERIFY(numeric.rawExtracted.isEmpty());

    // The snippet is the first 300 bytes.
    const QByteArray big = QByteArray(1000, 'a');
    QCOMPARE(ResponseParser::parseAuthResponse(big).snippet.size(), 300);
}

void TestResponseParser::rawScan_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::addRow("found") << QByteArray("a \"token\": \"v\" b") << "v";
    QTest::addRow("no space") << QByteArray("\"token\":\"v\"") << "v";
    QTest::addRow("only first occurrence") << QByteArray("\"token\": 1, \"token\": \"v\"") << "";
    QTest::addRow("other character") << QByteArray("\"token\" = \"v\"") << "";
    QTest::addRow("missing") << QByteArray("nothing here") << "";
    QTest::addRow("key at end") << QByteArray("\"token\"") << "";
    QTest::addRow("utf-8 value") << QByteArray("\"token\": \"caf\xc3\xa9\"") << QStringLiteral("café");
}

void TestResponseParser::rawScan()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(ResponseParser::scanRawToken(body, QByteArrayLiteral("\"token\"")), expected);
}

void TestResponseParser::proctoringKey()
{
    QCOMPARE(ResponseParser::proctoringKeyFrom(QJsonObject{{"proctoring_key", "top"}}), QStringLiteral("top"));
    QCOMPARE(ResponseParser::proctoringKeyFrom(QJsonObject{{"data", QJsonObject{{"proctoring_key", "in"}}}}),
             QStringLiteral("in"));
    QCOMPARE(ResponseParser::proctoringKeyFrom(QJsonObject{{"data", QJsonObject{{"proctoring_key", 3}}}}), QString());
    QCOMPARE(ResponseParser::proctoringKeyFrom(QJsonObject{{"proctoring_key", 3}}), QString());
    QCOMPARE(ResponseParser::proctoringKeyFrom(QJsonObject{}), QString());
}

void TestResponseParser::version_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("rejectedScheme");

    QTest::addRow("supported") << QByteArray(R"({"status":"supported"})") << true << int(NetworkManager::Supported)
                               << ""
                               << "";
    QTest::addRow("deprecated with https")
        << QByteArray(R"({"status":"deprecated","downloadUrl":"https://dl.example/x.msi"})") << true
        << int(NetworkManager::Deprecated) << "https://dl.example/x.msi"
        << "";
    QTest::addRow("obsolete with http") << QByteArray(R"({"status":"obsolete","downloadUrl":"http://dl.example/"})")
                                        << true << int(NetworkManager::Obsolete) << "http://dl.example/"
                                        << "";
    QTest::addRow("capitalised status") << QByteArray(R"({"status":"Supported"})") << true
                                        << int(NetworkManager::Unknown) << ""
                                        << "";
    QTest::addRow("ftp url rejected") << QByteArray(R"({"status":"obsolete","downloadUrl":"ftp://dl.example/x.msi"})")
                                      << true << int(NetworkManager::Obsolete) << ""
                                      << "ftp";
    QTest::addRow("upper-case scheme accepted")
        << QByteArray(R"({"status":"obsolete","downloadUrl":"HTTPS://dl.example/x"})") << true
        << int(NetworkManager::Obsolete) << "HTTPS://dl.example/x"
        << "";
    QTest::addRow("file url rejected") << QByteArray(R"({"status":"obsolete","downloadUrl":"file:///etc/passwd"})")
                                       << true << int(NetworkManager::Obsolete) << ""
                                       << "file";
    QTest::addRow("javascript rejected") << QByteArray(
                                                R"x({"status":"deprecated","downloadUrl":"javascript:alert(1)"})x")
                                         << true << int(NetworkManager::Deprecated) << ""
                                         << "javascript";
    QTest::addRow("no scheme rejected") << QByteArray(R"({"status":"obsolete","downloadUrl":"dl.example/x"})") << true
                                        << int(NetworkManager::Obsolete) << ""
                                        << "";
    QTest::addRow("status not a string") << QByteArray(R"({"status":1,"downloadUrl":5})") << true
                                         << int(NetworkManager::Unknown) << ""
                                         << "";
    QTest::addRow("not json") << QByteArray("<html>oops</html>") << false << int(NetworkManager::Unknown) << ""
                              << "";
    QTest::addRow("array") << QByteArray("[]") << false << int(NetworkManager::Unknown) << ""
                           << "";
}

void TestResponseParser::version()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, parsed);
    QFETCH(int, verdict);
    QFETCH(QString, url);
    QFETCH(QString, rejectedScheme);
    const ResponseParser::VersionAnswer answer = ResponseParser::parseVersion(body);
    QCOMPARE(answer.parsed, parsed);
    QCOMPARE(int(answer.verdict), verdict);
    QCOMPARE(answer.downloadUrl, url);
    QCOMPARE(answer.rejectedScheme, rejectedScheme);
}

void TestResponseParser::assignedNewFormat()
{
    const QJsonObject root{
        {"assignedQcms", QJsonArray{QJsonObject{{"id", 7},
                                                {"title", "Réseaux"},
                                                {"is_completed", false},
                                                {"best_score", 3},
                                                {"best_percentage", 60},
                                                {"description", "d"},
                                                {"time_limit", 20},
                                                {"questions_count", 5}},
                                    QJsonObject{{"id", "9"}, {"title", "Bases"}, {"is_completed", true}},
                                    QJsonObject{{"id", "7"}, {"title", "second copy"}}, QJsonObject{{"title", "no id"}},
                                    QJsonObject{{"id", 7}}}},
        {"completedQcms",
         QJsonArray{QJsonObject{{"id", 9}, {"title", "Bases"}, {"best_score", 8}, {"best_percentage", 80}}}},
    };
    const QJsonArray cards = ResponseParser::normaliseAssignedQcms(root);
    QCOMPARE(cards.size(), 4);

    const QJsonObject seven = cards.at(0).toObject();
    QCOMPARE(seven.value("id"), QJsonValue(7));
    QCOMPARE(seven.value("title").toString(), QStringLiteral("Réseaux"));
    QCOMPARE(seven.value("status").toString(), QStringLiteral("available"));
    QCOMPARE(seven.value("score"), QJsonValue(3));
    QCOMPARE(seven.value("percentage"), QJsonValue(60));
    QCOMPARE(seven.value("time_limit"), QJsonValue(20));
    QCOMPARE(seven.value("remaining_passages"), QJsonValue(3));

    const QJsonObject nine = cards.at(1).toObject();
    QCOMPARE(nine.value("id"), QJsonValue("9"));
    QCOMPARE(nine.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(nine.value("remaining_passages"), QJsonValue(1));
    // Absent members are present as null.
    QVERIFY(nine.contains("description") && nine.value("description").isNull());
    QVERIFY(nine.value("score").isNull());

    const QJsonObject noId = cards.at(2).toObject();
    QVERIFY(noId.value("id").isNull());
    QCOMPARE(noId.value("title").toString(), QStringLiteral("no id"));

    const QJsonObject completed = cards.at(3).toObject();
    QCOMPARE(completed.value("id"), QJsonValue(9));
    QCOMPARE(completed.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(completed.value("score"), QJsonValue(8));
    QVERIFY(!completed.contains("remaining_passages"));
}

void TestResponseParser::assignedIdKeys_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("key");
    QTest::addRow("number") << QJsonValue(7) << "7";
    QTest::addRow("string") << QJsonValue("7") << "7";
    QTest::addRow("padded string stays") << QJsonValue("007") << "007";
    QTest::addRow("fraction") << QJsonValue(12.5) << "0";
    QTest::addRow("integral double") << QJsonValue(12.0) << "12";
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << "0";
    QTest::addRow("absent") << QJsonValue(QJsonValue::Undefined) << "0";
    QTest::addRow("bool") << QJsonValue(true) << "0";
    QTest::addRow("object") << QJsonValue(QJsonObject{{"a", 1}}) << "0";
    QTest::addRow("huge") << QJsonValue(1e300) << "0";
    QTest::addRow("empty string") << QJsonValue("") << "";
}

void TestResponseParser::assignedIdKeys()
{
    QFETCH(QJsonValue, id);
    QFETCH(QString, key);
    QCOMPARE(ResponseParser::examIdKey(id), key);
}

void TestResponseParser::assignedLegacyFormat()
{
    const QJsonObject root{
        {"completedQuizzes", QJsonArray{QJsonObject{{"quizId", "A"}, {"score", 8}, {"percentage", 80}}}},
        {"purchasedQuizIds", QJsonArray{"A", "B", 3}},
    };
    const QJsonArray cards = ResponseParser::normaliseAssignedQcms(root);
    QCOMPARE(cards.size(), 3);
    const QJsonObject a = cards.at(0).toObject();
    QCOMPARE(a.value("title").toString(), QStringLiteral("QCM A"));
    QCOMPARE(a.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(a.value("score"), QJsonValue(8));
    const QJsonObject b = cardById(cards, QJsonValue("B"));
    QCOMPARE(b.value("title").toString(), QStringLiteral("QCM B"));
    QCOMPARE(b.value("status").toString(), QStringLiteral("available"));
    QCOMPARE(b.value("score"), QJsonValue(0));
    QCOMPARE(b.value("percentage"), QJsonValue(0));
    QCOMPARE(cardById(cards, QJsonValue(3)).value("title").toString(), QStringLiteral("QCM "));

    // The number 8 and the string "8" are different quizzes in the legacy format.
    const QJsonArray mixed = ResponseParser::normaliseAssignedQcms(QJsonObject{
        {"completedQuizzes", QJsonArray{QJsonObject{{"quizId", 8}}}}, {"purchasedQuizIds", QJsonArray{"8"}}});
    QCOMPARE(mixed.size(), 2);
}

void TestResponseParser::assignedBadShapes()
{
    QVERIFY(ResponseParser::normaliseAssignedQcms(QJsonObject()).isEmpty());
    // Members of the wrong type read as empty arrays; elements of the wrong type as empty objects.
    QVERIFY(ResponseParser::normaliseAssignedQcms(QJsonObject{{"completedQuizzes", "x"}, {"purchasedQuizIds", 3}})
                .isEmpty());
    const QJsonArray cards = ResponseParser::normaliseAssignedQcms(
        QJsonObject{{"assignedQcms", QJsonArray{1, "x", QJsonValue::Null}}, {"completedQcms", QJsonObject()}});
    QCOMPARE(cards.size(), 1); // three elements without an id, grouped under "0"
    QCOMPARE(cards.at(0).toObject().value("remaining_passages"), QJsonValue(3));
    QCOMPARE(ResponseParser::normaliseAssignedQcms(QJsonObject{{"assignedQcms", "nope"}}).size(), 0);
}

void TestResponseParser::questionsStripHiddenKeys()
{
    const QJsonObject root{
        {"success", true},
        {"time_limit", 25},
        {"title", "Réseaux"},
        {"description", "Couches"},
        {"questions",
         QJsonArray{QJsonObject{{"id", 1},
                                {"question_text", "Q1"},
                                {"explanation", "because"},
                                {"correct_answer", 2},
                                {"answers", QJsonArray{QJsonObject{{"id", 1}, {"text", "a"}, {"is_correct", true}},
                                                       QJsonObject{{"id", 2}, {"text", "b"}, {"correct", false}},
                                                       "not an object"}}},
                    QJsonObject{{"id", 2},
                                {"type", "multiple"},
                                {"solution", QJsonArray{0, 1}},
                                {"answer_key", "ab"},
                                {"answers", "not an array"}},
                    42}},
    };
    const ResponseParser::QuestionsAnswer answer = ResponseParser::parseQuestions(json(root));
    QVERIFY(answer.accepted);
    QVERIFY(answer.hasMetadata);
    QCOMPARE(answer.timeLimit, 25);
    QCOMPARE(answer.questionsCount, 3);
    QCOMPARE(answer.questions.size(), 4);

    const QJsonObject header = answer.questions.at(0).toObject();
    QCOMPARE(header,
             (QJsonObject{{"metadata", true}, {"time_limit", 25}, {"title", "Réseaux"}, {"description", "Couches"}}));

    const QByteArray text = QJsonDocument(answer.questions).toJson(QJsonDocument::Compact);
    for (const QString& key : ResponseParser::hiddenAnswerKeys())
        QVERIFY2(!text.contains(QByteArray("\"" + key.toUtf8() + "\"")), qPrintable(key));

    const QJsonObject first = answer.questions.at(1).toObject();
    QCOMPARE(first.value("answers").toArray().size(), 3);
    QCOMPARE(first.value("answers").toArray().at(2).toObject(), QJsonObject());
    QCOMPARE(first.value("answers").toArray().at(0).toObject(), (QJsonObject{{"id", 1}, {"text", "a"}}));
    QCOMPARE(answer.questions.at(2).toObject().value("answers").toString(), QStringLiteral("not an array"));
    QCOMPARE(answer.questions.at(3).toObject(), QJsonObject());

    // Without a top-level time limit there is no header.
    QJsonObject plain = root;
    plain.remove("time_limit");
    const ResponseParser::QuestionsAnswer noHeader = ResponseParser::parseQuestions(json(plain));
    QVERIFY(!noHeader.hasMetadata);
    QCOMPARE(noHeader.questions.size(), 3);
}

void TestResponseParser::questionsRejected_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addRow("not json") << QByteArray("<html>");
    QTest::addRow("array") << QByteArray("[{\"question_text\":\"x\"}]");
    QTest::addRow("success missing") << QByteArray(R"({"questions":[]})");
    QTest::addRow("success as string") << QByteArray(R"({"success":"true","questions":[]})");
    QTest::addRow("success false") << QByteArray(R"({"success":false,"questions":[]})");
    QTest::addRow("questions missing") << QByteArray(R"({"success":true})");
}

void TestResponseParser::questionsRejected()
{
    QFETCH(QByteArray, body);
    const ResponseParser::QuestionsAnswer answer = ResponseParser::parseQuestions(body);
    QVERIFY(!answer.accepted);
    QVERIFY(answer.questions.isEmpty());
}

void TestResponseParser::masking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QString>("mustNotContain");

    QTest::addRow("cut-off pair") << R"(x {"token": "s3cr3tvalue-cut)" << QStringList() << "s3cr3tvalue";
    QTest::addRow("session token pair") << R"({"sessionToken":"sess-777"})" << QStringList() << "sess-777";
    QTest::addRow("query item") << "https://h/x?access_token=qq12&b=1" << QStringList() << "qq12";
    QTest::addRow("url password") << "http://user:pa55word@host/index.php" << QStringList() << "pa55word";
    QTest::addRow("known secret anywhere") << "raw TOKVALUE1 here" << QStringList{"TOKVALUE1"} << "TOKVALUE1";
}

void TestResponseParser::masking()
{
    QFETCH(QString, text);
    QFETCH(QStringList, known);
    QFETCH(QString, mustNotContain);
    const QString masked = ResponseParser::maskSecrets(text, known);
    QVERIFY2(!masked.contains(mustNotContain), qPrintable(masked));
    QVERIFY(masked.contains(QStringLiteral("***")));

    // A bare credential in an authentication snippet.
    const QString snippet = ResponseParser::maskAuthSnippet(QStringLiteral("tok 3f9a0c1b2d4e5f60718293a4b5c6d7e8 end"));
    QCOMPARE(snippet, QStringLiteral("tok *** end"));
    // Ordinary text stays readable.
    QCOMPARE(ResponseParser::maskAuthSnippet(QStringLiteral("<html>Service indisponible</html>")),
             QStringLiteral("<html>Service indisponible</html>"));
}

QTEST_GUILESS_MAIN(TestResponseParser)
#include "tst_responseparser.moc"
