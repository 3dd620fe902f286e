/*
 * Unit tests for the multipart reader and two JSON body readers, run without a server as
 * data-driven Qt test slots. Each _data slot builds named rows and its partner slot fetches them
 * by column name, so a new case is one more addRow with a value for every column. Multipart bodies
 * are always parsed with the boundary b. Answers and times are given as raw JSON text and wrapped
 * into a small document before reading. Several rows hold inputs the fuzz targets turned up,
 * including numbers far outside the 64-bit range.
 */
#include "Multipart.h"
#include "RequestBodies.h"

#include <QJsonDocument>
#include <QtTest>

// What the reference server reads out of request bodies, without a server:
// the multipart reader and the JSON body readers, with the inputs the fuzz
// targets found.
class TestRequestParsing : public QObject {
    Q_OBJECT

private slots:
    void multipartParts_data();
    void multipartParts();

    void answerIsKey_data();
    void answerIsKey();
    void submissionTimeSpent_data();
    void submissionTimeSpent();
};

void TestRequestParsing::multipartParts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");

    // In this row the second part's content is empty: the blank line after its headers is followed
    // directly by CRLF and the closing --b--.
    QTest::addRow("two parts") << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy\r\n"
                                             "--b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n\r\n--b--")
                               << QStringList{"a", "c"} << QList<QByteArray>{"xy", ""};
    // Found by fuzz_multipart: headers ending straight at the next delimiter
    // ("...\r\n" + "\r\n--b") took the rest of the body, delimiters and all,
    // as the part's content.
    QTest::addRow("headers end at the delimiter")
        << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--b\r\n"
                      "Content-Disposition: form-data; name=\"c\"\r\n\r\nxyz\r\n--b--")
        << QStringList{"a", "c"} << QList<QByteArray>{"", "xyz"};
    // Bytes follow the closing delimiter here, and the filename holds a semicolon. The part must
    // still come out named m with empty content.
    QTest::addRow("headers end at the closing delimiter")
        << QByteArray("--b\r\nContent-Disposition: form-data; name=\"m\"; filename=\"x;y.png\"\r\n"
                      "Content-Type: image/png\r\n\r\n--b--;;;\r\n")
        << QStringList{"m"} << QList<QByteArray>{""};
}

void TestRequestParsing::multipartParts()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QList<MultipartPart> parts;
    QString error;
    // Every row must parse; the refusal reason is printed if it does not.
    QVERIFY2(multipart::parse(body, "b", &parts, &error), qPrintable(error));
    // Counts are compared first so that the at(i) calls below stay in range.
    QCOMPARE(parts.size(), names.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QCOMPARE(parts.at(i).name, names.at(i));
        QCOMPARE(parts.at(i).body, contents.at(i));
    }
}

void TestRequestParsing::answerIsKey_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("isKey");

    // Keys cover a plain index and a bit mask. A JSON string, a fraction or a negative never
    // counts as a key, even when its value equals it.
    QTest::addRow("index") << QByteArray("1") << 1 << true;
    QTest::addRow("other index") << QByteArray("2") << 1 << false;
    QTest::addRow("mask") << QByteArray("6") << 6 << true;
    QTest::addRow("largest mask") << QByteArray("2147483647") << 2147483647 << true;
    QTest::addRow("fraction") << QByteArray("1.5") << 1 << false;
    QTest::addRow("negative") << QByteArray("-1") << -1 << false;
    QTest::addRow("text") << QByteArray("\"1\"") << 1 << false;
    // Found by fuzz_request_bodies: converted to an integer before the
    // comparison, these were undefined behaviour.
    QTest::addRow("1e126") << QByteArray("1e126") << 0 << false;
    // 2^63 is one past the largest qint64.
    QTest::addRow("2^63") << QByteArray("9223372036854775808") << 0 << false;
}

void TestRequestParsing::answerIsKey()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, key);
    QFETCH(bool, isKey);
    // Wrapping the answer in an array gives fromJson a document to parse and hands back element 0.
    // For example, "1e126" becomes [1e126], read as a double.
    const QJsonValue given = QJsonDocument::fromJson("[" + answer + "]").array().at(0);
    QCOMPARE(requestbody::answerIsKey(given, key), isKey);
}

void TestRequestParsing::submissionTimeSpent_data()
{
    QTest::addColumn<QByteArray>("timeSpent");
    QTest::addColumn<qint64>("seconds");

    // Time spent is truncated toward zero (42.9 gives 42). Negative and non-number values give 0,
    // and anything above kMaxTimeSpentSeconds is clamped to it.
    QTest::addRow("seconds") << QByteArray("420") << qint64(420);
    QTest::addRow("fraction") << QByteArray("42.9") << qint64(42);
    QTest::addRow("negative") << QByteArray("-5") << qint64(0);
    QTest::addRow("text") << QByteArray("\"600\"") << qint64(0);
    QTest::addRow("above a week") << QByteArray("1e7") << requestbody::kMaxTimeSpentSeconds;
    // Found by fuzz_request_bodies: beyond the 64-bit integers the conversion
    // was undefined and the week's bound came out as 0.
    QTest::addRow("2.1e83")
        << QByteArray("209999999999999999999999999999999999999999999999999999999999999999999999999999999999")
        << requestbody::kMaxTimeSpentSeconds;
    // Huge magnitudes clamp by sign: 1e300 goes to the bound, -1e300 to 0.
    QTest::addRow("1e300") << QByteArray("1e300") << requestbody::kMaxTimeSpentSeconds;
    QTest::addRow("-1e300") << QByteArray("-1e300") << qint64(0);
}

void TestRequestParsing::submissionTimeSpent()
{
    QFETCH(QByteArray, timeSpent);
    QFETCH(qint64, seconds);
    // answers holds one entry so the reader accepts the body and only timeSpent varies between
    // rows.
    const QJsonObject body =
        QJsonDocument::fromJson("{\"answers\":{\"0\":1},\"timeSpent\":" + timeSpent + "}").object();
    QVERIFY(!body.isEmpty());
    requestbody::Submission sent;
    // A false return is acceptance; only after it is the read time compared.
    QVERIFY(!requestbody::submission(body, &sent));
    QCOMPARE(sent.timeSpent, seconds);
}

// The tests run under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestRequestParsing)
#include "tst_requestparsing.moc"
