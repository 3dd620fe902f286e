#include "presence/HumanValidationPage.h"

#include "FaceFixture.h"
#include "support/LogCapture.h"
#include "ui/ModalDriver.h"
#include "ui/WidgetTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <functional>

namespace {

const QString kStartText = QStringLiteral("Regardez la caméra et clignez des yeux.");
const QString kBlinkText = QStringLiteral("Clignement détecté — vous pouvez continuer.");
const QString kHintText =
    QStringLiteral("Détection impossible — vérifiez l'éclairage, placez votre visage bien en face "
                   "de la caméra, puis clignez des yeux.");
const QString kNoCamera =
    QStringLiteral("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans vérification anti-bot.");

using FrameMaker = std::function<std::vector<cv::Mat>()>;

} // namespace

Q_DECLARE_METATYPE(FrameMaker)

class TestHumanValidationPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(widgettest::initThemedTest());
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        QVERIFY(m_work.isValid());
        QVERIFY(!facefixture::portrait().empty());
    }

    void layout()
    {
        HumanValidationPage page;
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
        const QList<QLabel*> labels = page.findChildren<QLabel*>();
        const auto title = std::find_if(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == QStringLiteral("Vérification de présence");
        });
        QVERIFY(title != labels.end());
        QCOMPARE((*title)->property("role").toString(), QStringLiteral("h1"));
        QCOMPARE(page.statusLabel()->text(),
                 QStringLiteral("Placez-vous face à la webcam et suivez les instructions."));
        QCOMPARE(page.statusLabel()->property("role").toString(), QStringLiteral("muted"));
        QVERIFY(page.statusLabel()->wordWrap());
        QCOMPARE(page.cameraView()->objectName(), QStringLiteral("CameraView"));
        QCOMPARE(page.cameraView()->text(), QStringLiteral("Initialisation de la webcam…"));
        QCOMPARE(page.cameraView()->minimumSize(), QSize(480, 360));
        QCOMPARE(page.cameraView()->maximumSize(), QSize(480, 360));
        QCOMPARE(page.cancelButton()->text(), QStringLiteral("Annuler"));
        QCOMPARE(page.cancelButton()->property("qsize").toString(), QStringLiteral("lg"));
        QCOMPARE(page.continueButton()->text(), QStringLiteral("Continuer"));
        QVERIFY(!page.continueButton()->isEnabled());
        QCOMPARE(page.continueButton()->property("qstyle").toString(), QStringLiteral("primary"));
        QCOMPARE(page.continueButton()->property("qsize").toString(), QStringLiteral("lg"));
        QCOMPARE(page.continueButton()->minimumWidth(), 140);
        QVERIFY(!page.frameTimer() && !page.hintTimer());
    }

    // No camera: the error box, validationFailed, and the unopened capture
    // kept until stop() so that start() can try again.
    void noCamera()
    {
        testenv::LogCapture log(QStringLiteral("human_validation"));
        HumanValidationPage page(PresenceCamera::imageSequence(m_work.filePath(QStringLiteral("none/frame_%04d.png"))));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        QSignalSpy passed(&page, &HumanValidationPage::validationPassed);
        QStringList boxes;
        ModalDriver driver;
        const auto answer = [&boxes](QWidget* widget) {
            auto* box = static_cast<QMessageBox*>(widget);
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->accept();
        };
        driver.expect("QMessageBox", answer);

        page.start();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(boxes, QStringList{QStringLiteral("Erreur|") + kNoCamera});
        QCOMPARE(page.phase(), HumanValidationPage::Phase::CameraUnavailable);
        QCOMPARE(page.cameraView()->text(), QStringLiteral("Impossible d'accéder à la webcam."));
        QVERIFY(!page.frameTimer() && !page.hintTimer());
        QCOMPARE(log.count(QStringLiteral("cameraUnavailable")), 1);

        page.start(); // the capture object still exists: nothing happens
        QCOMPARE(failed.count(), 1);
        QCOMPARE(boxes.size(), 1);

        page.stop();
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
        driver.expect("QMessageBox", answer);
        page.start();
        QCOMPARE(failed.count(), 2);
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(passed.count(), 0);
        QCOMPARE(driver.unexpected(), 0);
        page.stop();
    }

    // The production source, camera 0, on a workstation without a webcam.
    void defaultCameraWithoutWebcam()
    {
        if (cv::VideoCapture(0).isOpened())
            QSKIP("a webcam is attached to this machine");
        HumanValidationPage page;
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        ModalDriver driver;
        driver.expect("QMessageBox", [](QWidget* widget) { static_cast<QMessageBox*>(widget)->accept(); });
        page.start();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(page.phase(), HumanValidationPage::Phase::CameraUnavailable);
        QVERIFY(driver.done());
        page.stop();
    }

    // A real blink on the fixture frames, read by the 50 ms timer through the
    // capture: Continue comes on once, the hint never shows, Continue passes;
    // a re-check starts from nothing and needs its own blink.
    void blinkThenContinue()
    {
        HumanValidationPage page(
            camera(facefixture::blinkFrames(QStringLiteral("oooo cc ") + QString(40, QLatin1Char('o')))));
        QSignalSpy passed(&page, &HumanValidationPage::validationPassed);
        bool stoppedWhenPassed = false;
        connect(&page, &HumanValidationPage::validationPassed, this,
                [&]() { stoppedWhenPassed = page.phase() == HumanValidationPage::Phase::Idle; });

        for (int check = 0; check < 2; ++check) {
            page.start();
            QCOMPARE(page.phase(), HumanValidationPage::Phase::Running);
            QVERIFY(!page.continueButton()->isEnabled());
            QCOMPARE(page.blinkCount(), 0);
            QCOMPARE(page.statusLabel()->text(), kStartText);
            QCOMPARE(page.frameTimer()->interval(), 50);
            QVERIFY(page.hintTimer()->isActive());

            QTRY_VERIFY_WITH_TIMEOUT(page.continueButton()->isEnabled(), 15000);
            QCOMPARE(page.blinkCount(), 1);
            QCOMPARE(page.statusLabel()->text(), kBlinkText);
            QVERIFY(!page.hintTimer()->isActive());
            QVERIFY(!page.cameraView()->pixmap().isNull());

            // Even if the hint timer fired now, the hint would not replace the message.
            QSignalSpy hint(page.hintTimer(), &QTimer::timeout);
            page.hintTimer()->start(1);
            QTRY_COMPARE(hint.count(), 1);
            QCOMPARE(page.statusLabel()->text(), kBlinkText);

            page.continueButton()->click();
            QCOMPARE(passed.count(), check + 1);
            QVERIFY(stoppedWhenPassed);
            QVERIFY(page.passed());
            QVERIFY(!page.frameTimer() && !page.hintTimer());
            QVERIFY(page.cameraView()->pixmap().isNull());
            // The exam view reads the metrics after the signal.
            QCOMPARE(page.blinkCount(), 1);
            QVERIFY(page.microMotionScore() > 0.0);
            QVERIFY(!page.continueButton()->isEnabled());
        }
    }

    // Nobody blinks: after 20 s the hint; only Cancel remains, and it
    // releases the camera before validationFailed.
    void hintThenCancel()
    {
        HumanValidationPage page(camera({facefixture::emptyFrame()}));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        bool stoppedWhenFailed = false;
        connect(&page, &HumanValidationPage::validationFailed, this,
                [&]() { stoppedWhenFailed = page.phase() == HumanValidationPage::Phase::Idle; });
        page.start();
        QTimer* const frameTimer = page.frameTimer();
        page.start(); // a second start while running changes nothing
        QCOMPARE(page.frameTimer(), frameTimer);

        QVERIFY(page.hintTimer()->isSingleShot());
        QCOMPARE(page.hintTimer()->interval(), 20000);
        page.hintTimer()->start(1);
        QTRY_COMPARE(page.statusLabel()->text(), kHintText);
        QVERIFY(!page.continueButton()->isEnabled());
        QVERIFY(page.isRunning()); // no time-out fails the check

        page.cancelButton()->click();
        QCOMPARE(failed.count(), 1);
        QVERIFY(stoppedWhenFailed);
        QVERIFY(!page.passed());
        QVERIFY(!page.frameTimer() && !page.hintTimer());
    }

    // Sources no camera should send: nothing crashes, no blink comes from
    // noise, and Cancel always ends the check.
    void badInput_data()
    {
        QTest::addColumn<FrameMaker>("frames");
        QTest::addColumn<bool>("silenced");
        QTest::addColumn<int>("skippedRecords");
        const auto repeat = [](const cv::Mat& frame) { return std::vector<cv::Mat>(30, frame); };
        QTest::addRow("grey frames") << FrameMaker([repeat]() {
            cv::Mat grey;
            cv::cvtColor(facefixture::frame(), grey, cv::COLOR_BGR2GRAY);
            return repeat(grey);
        }) << false << 1;
        QTest::addRow("1x1 frames") << FrameMaker([repeat]() {
            return repeat(cv::Mat(1, 1, CV_8UC3, cv::Scalar(30, 60, 90)));
        }) << false << 0;
        QTest::addRow("face filling the picture") << FrameMaker([]() {
            cv::Mat open;
            cv::Mat closed;
            cv::resize(facefixture::portrait(true)(cv::Rect(164, 62, 94, 94)), open, cv::Size(200, 200));
            cv::resize(facefixture::portrait(false)(cv::Rect(164, 62, 94, 94)), closed, cv::Size(200, 200));
            return std::vector<cv::Mat>{open, open, closed, open, closed, open, open, open};
        }) << false << 0;
        QTest::addRow("noise") << FrameMaker([]() {
            std::vector<cv::Mat> frames;
            cv::RNG rng(11);
            for (int i = 0; i < 12; ++i) {
                frames.emplace_back(240, 320, CV_8UC3);
                rng.fill(frames.back(), cv::RNG::UNIFORM, 0, 256);
            }
            return frames;
        }) << false << 0;
        QTest::addRow("camera goes silent after opening")
            << FrameMaker([]() { return facefixture::blinkFrames(QStringLiteral("oooo cc oooo")); }) << true << 0;
    }
    void badInput()
    {
        QFETCH(FrameMaker, frames);
        QFETCH(bool, silenced);
        QFETCH(int, skippedRecords);
        const QString dir = m_work.filePath(QStringLiteral("bad-%1").arg(++m_sequences));
        const QString pattern = facefixture::writeSequence(dir, frames());
        QVERIFY(!pattern.isEmpty());

        testenv::LogCapture log(QStringLiteral("human_validation"));
        HumanValidationPage page(PresenceCamera::imageSequence(pattern));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        page.start();
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Running);
        if (silenced)
            QVERIFY(QDir(dir).removeRecursively());
        for (int i = 0; i < 40; ++i)
            page.processFrame();
        QCOMPARE(page.blinkCount(), 0);
        QVERIFY(!page.continueButton()->isEnabled());
        QCOMPARE(log.count(QStringLiteral("frameSkipped")), skippedRecords);

        page.cancelButton()->click();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
    }

private:
    PresenceCamera camera(const std::vector<cv::Mat>& frames)
    {
        const QString pattern =
            facefixture::writeSequence(m_work.filePath(QStringLiteral("seq-%1").arg(++m_sequences)), frames);
        return PresenceCamera::imageSequence(pattern);
    }

    QTemporaryDir m_work;
    int m_sequences = 0;
};

QTEST_MAIN(TestHumanValidationPage)
#include "tst_humanvalidationpage.moc"
