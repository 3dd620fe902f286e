/*
 * Checks RetryPolicy against tables of expected results: its default constants, the retry decision
 * for an HTTP status given the attempt number and the delay already spent, the backoff delay per
 * attempt, and which QNetworkReply errors count as transient. Each *_data function fills rows, and
 * the matching test function runs once per row through QFETCH. The delay checks call the policy
 * 200 times per row and assert a range, not an exact value.
 */
#include "net/RetryPolicy.h"
#include "support/TestEnv.h"

#include <QtTest>

class TestRetryPolicy : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before any row of any test function.
    void initTestCase() { testenv::isolateUserData(); }
    void constants();
    void shouldRetryHttp_data();
    void shouldRetryHttp();
    void delayFor_data();
    void delayFor();
    void transientTransportErrors_data();
    void transientTransportErrors();
};

void TestRetryPolicy::constants()
{
    // A default-constructed policy. The other tests rely on these values: for example, the
    // 500..749 ranges are baseDelayMs plus a jitter kept below jitterMs.
    const RetryPolicy policy;
    QCOMPARE(policy.maxAttempts, 3);
    QCOMPARE(policy.baseDelayMs, 500);
    QCOMPARE(policy.multiplier, 2.0);
    QCOMPARE(policy.maxDelayMs, 15000);
    QCOMPARE(policy.jitterMs, 250);
    QCOMPARE(policy.maxCumulativeDelayMs, 30000);
    QCOMPARE(policy.rateLimitBaseDelayMs, 2000);
}

void TestRetryPolicy::shouldRetryHttp_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("cumulative");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<int>("minDelay");
    QTest::addColumn<int>("maxDelay");

    // Attempts count from 1, and the first retry has no delay. The second waits baseDelayMs 500
    // plus a jitter of 0..249, so the jitter stays strictly below jitterMs 250.
    QTest::addRow("503 first retry at once") << 1 << 503 << qint64(0) << true << 0 << 0;
    QTest::addRow("503 second retry backs off") << 2 << 503 << qint64(0) << true << 500 << 749;
    // Attempt 3 equals maxAttempts, so no retry is expected, and a refused decision is expected to
    // carry delayMs -1.
    QTest::addRow("503 third attempt is the last") << 3 << 503 << qint64(0) << false << -1 << -1;
    QTest::addRow("429 first at once") << 1 << 429 << qint64(0) << true << 0 << 0;
    // A 429 backs off from rateLimitBaseDelayMs 2000 instead of 500, with the same 0..249 jitter.
    QTest::addRow("429 second from 2000") << 2 << 429 << qint64(0) << true << 2000 << 2249;
    QTest::addRow("408") << 1 << 408 << qint64(0) << true << 0 << 0;
    QTest::addRow("500") << 2 << 500 << qint64(0) << true << 500 << 749;
    QTest::addRow("599") << 1 << 599 << qint64(0) << true << 0 << 0;
    // 501 and 505 are the 5xx statuses expected to be final, while 500, 503 and 599 are retried.
    QTest::addRow("501 final") << 1 << 501 << qint64(0) << false << -1 << -1;
    QTest::addRow("505 final") << 1 << 505 << qint64(0) << false << -1 << -1;
    QTest::addRow("404 final") << 1 << 404 << qint64(0) << false << -1 << -1;
    QTest::addRow("401 final") << 1 << 401 << qint64(0) << false << -1 << -1;
    QTest::addRow("302 final") << 1 << 302 << qint64(0) << false << -1 << -1;
    // Status 0 means no HTTP answer came back, and that is not retried here.
    QTest::addRow("no status") << 1 << 0 << qint64(0) << false << -1 << -1;
    // At attempt 2 the smallest delay is 500, and 29600 + 500 = 30100 exceeds maxCumulativeDelayMs
    // 30000, so the row expects no retry.
    QTest::addRow("budget exhausted") << 2 << 503 << qint64(29600) << false << -1 << -1;
    // At 30000 already spent, attempt 1's delay of 0 keeps the total at exactly 30000, which is
    // still allowed.
    QTest::addRow("budget exactly left") << 1 << 503 << qint64(30000) << true << 0 << 0;
}

void TestRetryPolicy::shouldRetryHttp()
{
    QFETCH(int, attempt);
    QFETCH(int, status);
    QFETCH(qint64, cumulative);
    QFETCH(bool, retry);
    QFETCH(int, minDelay);
    QFETCH(int, maxDelay);
    const RetryPolicy policy;
    // The jitter is random: sample it often enough to see its range.
    for (int i = 0; i < 200; ++i) {
        const RetryPolicy::Decision decision = policy.shouldRetryHttp(attempt, status, cumulative);
        QCOMPARE(decision.retry, retry);
        // For refused rows the range -1..-1 also checks the -1 delay of a refusal.
        QVERIFY2(decision.delayMs >= minDelay && decision.delayMs <= maxDelay,
                 qPrintable(QString::number(decision.delayMs)));
    }
}

void TestRetryPolicy::delayFor_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("minDelay");
    QTest::addColumn<int>("maxDelay");
    QTest::addRow("first attempt") << 1 << 0 << 0;
    QTest::addRow("second") << 2 << 500 << 749;
    // Each attempt multiplies by 2.0: attempt 3 waits 500 × 2 = 1000 plus jitter.
    QTest::addRow("third") << 3 << 1000 << 1249;
    // Attempt 10 would be 500 × 2^8 = 128000, so the 15000 cap applies before the jitter is added,
    // giving 15000..15249.
    QTest::addRow("capped") << 10 << 15000 << 15249;
}

void TestRetryPolicy::delayFor()
{
    QFETCH(int, n);
    QFETCH(int, minDelay);
    QFETCH(int, maxDelay);
    const RetryPolicy policy;
    for (int i = 0; i < 200; ++i) {
        const int delay = policy.delayFor(n);
        QVERIFY(delay >= minDelay && delay <= maxDelay);
    }
}

void TestRetryPolicy::transientTransportErrors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("transient");
    // The enum is stored as an int in the row and cast back in the test function.
    QTest::addRow("refused") << int(QNetworkReply::ConnectionRefusedError) << true;
    QTest::addRow("closed") << int(QNetworkReply::RemoteHostClosedError) << true;
    QTest::addRow("timeout") << int(QNetworkReply::TimeoutError) << true;
    QTest::addRow("temporary") << int(QNetworkReply::TemporaryNetworkFailureError) << true;
    // Lookup failures, cancellation, TLS failures and NoError are expected not to be transient.
    QTest::addRow("host not found") << int(QNetworkReply::HostNotFoundError) << false;
    QTest::addRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false;
    QTest::addRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << false;
    QTest::addRow("none") << int(QNetworkReply::NoError) << false;
}

void TestRetryPolicy::transientTransportErrors()
{
    QFETCH(int, error);
    QFETCH(bool, transient);
    QCOMPARE(RetryPolicy::isTransientTransportError(static_cast<QNetworkReply::NetworkError>(error)), transient);
}

// Builds a main() on a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
