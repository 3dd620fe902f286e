#include "presence/PresenceDetector.h"

#include "FaceFixture.h"
#include "Robustness.h"
#include "presence/PresenceGuidance.h"
#include "support/TestEnv.h"

#include <QTest>

#include <opencv2/core/utils/logger.hpp>

#include <functional>

Q_DECLARE_METATYPE(PresenceHint)

namespace {

using Render = std::function<cv::Mat(int n)>;

// The advice in force after `frames` frames of a candidate who does not blink.
PresenceHint adviceAfter(PresenceDetector& detector, const Render& render, int frames)
{
    detector.reset();
    PresenceGuidance guidance;
    for (int n = 0; n < frames; ++n)
        guidance.observe(detector.processFrame(render(n)), detector.blinkCount());
    return guidance.hint();
}

Render conditionWithOpenEyes(const QString& name)
{
    const robustness::Condition& condition = robustness::condition(name);
    return [&condition](int n) { return condition.render(0, n, true); };
}

} // namespace

Q_DECLARE_METATYPE(Render)

// The whole table, with more trials, comes from bench/presence; here its spoof
// rows are held at 0 % and the advice is checked on its sequences.
class TestPresenceRobustness : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        QVERIFY2(!facefixture::portrait().empty(), "fixture portrait missing");
        QVERIFY(m_detector.loadCascades());
    }

    void spoofsNeverPass_data()
    {
        QTest::addColumn<QString>("name");
        for (const robustness::Condition& condition : robustness::conditions()) {
            if (condition.spoof)
                QTest::addRow("%s", qPrintable(condition.name)) << condition.name;
        }
    }
    void spoofsNeverPass()
    {
        QFETCH(QString, name);
        // Two trials of 10 s: every spoof goes through its motions several times.
        const robustness::Row row =
            robustness::measure(m_detector, robustness::condition(name), 2, robustness::kPageFrames / 2);
        QCOMPARE(row.passes, 0);
    }

    // The reference passes at its first blink; a degraded row is no use if
    // the reference itself is broken.
    void referencePasses()
    {
        const robustness::Outcome outcome =
            robustness::runTrial(m_detector, robustness::condition(QStringLiteral("reference")), 0);
        QVERIFY(outcome.passed);
        int firstClosure = 0;
        while (robustness::eyesOpen(0, firstClosure))
            ++firstClosure;
        // Counted on the second frame after the eyes reopened.
        QVERIFY(outcome.framesToPass > firstClosure);
        QVERIFY(outcome.framesToPass <= firstClosure + 6 + 2);
    }

    void advice_data()
    {
        QTest::addColumn<Render>("render");
        QTest::addColumn<PresenceHint>("hint");
        QTest::addRow("dim room") << conditionWithOpenEyes(QStringLiteral("dim room: brightness −60 %,"))
                                  << PresenceHint::TooDark;
        QTest::addRow("backlight") << conditionWithOpenEyes(QStringLiteral("strong backlight"))
                                   << PresenceHint::Backlit;
        QTest::addRow("far from the camera")
            << conditionWithOpenEyes(QStringLiteral("small face")) << PresenceHint::FaceTooSmall;
        // The face cascade loses the whole face behind reflecting glasses or a mask.
        QTest::addRow("glasses") << conditionWithOpenEyes(QStringLiteral("glasses")) << PresenceHint::NoFace;
        QTest::addRow("mask") << conditionWithOpenEyes(QStringLiteral("mask")) << PresenceHint::NoFace;
        QTest::addRow("eyes not seen") << Render([](int n) {
            return robustness::condition(QStringLiteral("reference")).render(0, n, false);
        }) << PresenceHint::EyesNotFound;
        QTest::addRow("several faces") << Render([](int) { return facefixture::twoFaces(true); })
                                       << PresenceHint::SeveralFaces;
        QTest::addRow("nobody") << Render([](int) { return facefixture::emptyFrame(); }) << PresenceHint::NoFace;
        QTest::addRow("well lit, in front") << conditionWithOpenEyes(QStringLiteral("reference")) << PresenceHint::None;
    }
    void advice()
    {
        QFETCH(Render, render);
        QFETCH(PresenceHint, hint);
        QCOMPARE(adviceAfter(m_detector, render, PresenceGuidance::kWindow + 10), hint);
    }

private:
    PresenceDetector m_detector;
};

QTEST_MAIN(TestPresenceRobustness)
#include "tst_presencerobustness.moc"
