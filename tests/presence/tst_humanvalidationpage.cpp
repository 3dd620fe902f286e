/*
 * Tests HumanValidationPage, whose capture runs on a PresenceWorker thread while the page, on the
 * GUI thread, shows frames, tracks the blink and arms a 20 s hint timer. Sources are either image
 * sequences written into a temporary directory or ScriptedCapture objects built through
 * PresenceCamera::custom. Scripted captures share a Probe with the test, so after stop() or
 * destruction it can check that the worker stopped reading before the capture was released. The
 * tests follow the phases Idle, Running, CameraUnavailable and Interrupted, with start() doing
 * nothing unless the page is Idle, while stop() and Cancel return it to Idle.
 */
#include "presence/HumanValidationPage.h"

#include "FaceFixture.h"
#include "ScriptedCapture.h"
#include "presence/PresenceWorker.h"
#include "support/LogCapture.h"
#include "ui/ModalDriver.h"
#include "ui/WidgetTestSupport.h"

#include <QDir>
#include <QFrame>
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
#include <memory>
#include <thread>

namespace {

// The tests compare label texts exactly, so any change of wording on the page must be made here as
// well.
const QString kStartText = QStringLiteral("Regardez la caméra et clignez des yeux.");
const QString kBlinkText = QStringLiteral("Clignement détecté — vous pouvez continuer.");
const QString kHintText =
    QStringLiteral("Détection impossible — vérifiez l'éclairage, placez votre visage bien en face "
                   "de la caméra, puis clignez des yeux.");
const QString kNoCamera =
    QStringLiteral("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans vérification anti-bot.");

using FrameMaker = std::function<std::vector<cv::Mat>()>;

// A camera that runs for as long as needed: eyes open, with a blink every
// `period` frames (none when 0).
ScriptedCapture::Script blinking(int period)
{
    // Both frames are rendered once and captured by value in the script.
    const cv::Mat open = facefixture::frame(true);
    const cv::Mat closed = facefixture::frame(false);
    // With period 12 the eyes are closed on frames 9, 10 and 11 of each period (n % 12 ≥ 9);
    // period 0 is tested first, so no modulo by zero happens and the eyes never close.
    return [open, closed, period](int n) { return period > 0 && n % period >= period - 3 ? closed : open; };
}

} // namespace

// QTest::addColumn needs each column type registered as a metatype; badInput's rows carry
// ScriptedCapture::Script and PresenceFault.
Q_DECLARE_METATYPE(FrameMaker)
Q_DECLARE_METATYPE(ScriptedCapture::Script)
Q_DECLARE_METATYPE(PresenceFault)

class TestHumanValidationPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(widgettest::initThemedTest());
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        QVERIFY(m_work.isValid());
        // Fails early when the fixture portrait did not load.
        QVERIFY(!facefixture::portrait().empty());
    }

    void layout()
    {
        HumanValidationPage page;
        // A page built without a source opens nothing until start(); defaultCameraWithoutWebcam
        // covers that source.
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
        const QList<QLabel*> labels = page.findChildren<QLabel*>();
        // The title is found by its text; only its role property is checked.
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
        // Neither object exists before start(): these are null checks, not checks for inactivity.
        QVERIFY(!page.hintTimer() && !page.worker());
        QVERIFY(page.adviceBox()->isHidden());
    }

    // No camera: the error box, validationFailed, and the unopened capture
    // kept until stop() so that start() can try again.
    void noCamera()
    {
        testenv::LogCapture log(QStringLiteral("human_validation"));
        // A pattern under a directory that was never created, so opening fails.
        HumanValidationPage page(PresenceCamera::imageSequence(m_work.filePath(QStringLiteral("none/frame_%04d.png"))));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        QSignalSpy passed(&page, &HumanValidationPage::validationPassed);
        QStringList boxes;
        ModalDriver driver;
        const auto answer = [&boxes](QWidget* widget) {
            auto* box = static_cast<QMessageBox*>(widget);
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            // A failing QCOMPARE here only returns from the lambda, but the test is still marked
            // failed.
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->accept();
        };
        driver.expect("QMessageBox", answer);

        // start() runs synchronously through the error box and validationFailed, so the counts can
        // be checked right after it.
        page.start();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(boxes, QStringList{QStringLiteral("Erreur|") + kNoCamera});
        QCOMPARE(page.phase(), HumanValidationPage::Phase::CameraUnavailable);
        QCOMPARE(page.cameraView()->text(), QStringLiteral("Impossible d'accéder à la webcam."));
        QVERIFY(!page.worker() && !page.hintTimer());
        QCOMPARE(log.count(QStringLiteral("cameraUnavailable")), 1);

        page.start(); // the capture object still exists: nothing happens
        QCOMPARE(failed.count(), 1);
        QCOMPARE(boxes.size(), 1);

        // stop() discards the unopened capture and returns to Idle, so the next start() tries the
        // camera again and fails again.
        page.stop();
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
        // Each expectation answers one box; the second attempt needs its own.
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
        // Probes the machine itself: with a webcam attached, the page would open it instead of
        // failing.
        if (cv::VideoCapture(0).isOpened())
            QSKIP("a webcam is attached to this machine");
        HumanValidationPage page;
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        ModalDriver driver;
        driver.expect("QMessageBox", [](QWidget* widget) { static_cast<QMessageBox*>(widget)->accept(); });
        page.start();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(page.phase(), HumanValidationPage::Phase::CameraUnavailable);
        // The single expected box was shown and answered.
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

        // Two full checks on one page: blink count, button state, worker and hint timer from the
        // first must all be reset by the second start().
        for (int check = 0; check < 2; ++check) {
            page.start();
            QCOMPARE(page.phase(), HumanValidationPage::Phase::Running);
            QVERIFY(!page.continueButton()->isEnabled());
            QCOMPARE(page.blinkCount(), 0);
            QCOMPARE(page.statusLabel()->text(), kStartText);
            QVERIFY(page.worker() && page.worker()->isRunning());
            QVERIFY(page.hintTimer()->isActive());

            // The 15 s limit leaves room for a loaded machine; the wait ends as soon as the button
            // turns on.
            QTRY_VERIFY_WITH_TIMEOUT(page.continueButton()->isEnabled(), 15000);
            QCOMPARE(page.blinkCount(), 1);
            QCOMPARE(page.statusLabel()->text(), kBlinkText);
            // The blink stops the hint timer but keeps the object, so hintTimer() is still valid
            // below.
            QVERIFY(!page.hintTimer()->isActive());
            // At least one frame has reached the camera view.
            QVERIFY(!page.cameraView()->pixmap().isNull());

            // Even if the hint timer fired now, the hint would not replace the message.
            QSignalSpy hint(page.hintTimer(), &QTimer::timeout);
            // Restarted with 1 ms to fire it now instead of after 20 s.
            page.hintTimer()->start(1);
            QTRY_COMPARE(hint.count(), 1);
            QCOMPARE(page.statusLabel()->text(), kBlinkText);

            page.continueButton()->click();
            // validationPassed fires once per check, from the Continue click.
            QCOMPARE(passed.count(), check + 1);
            QVERIFY(stoppedWhenPassed);
            QVERIFY(page.passed());
            // Passing deletes the worker and the hint timer and clears the picture.
            QVERIFY(!page.worker() && !page.hintTimer());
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
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        // blinking(0): the eyes never close, so no blink can be counted.
        HumanValidationPage page(scripted(blinking(0), probe));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        bool stoppedWhenFailed = false;
        connect(&page, &HumanValidationPage::validationFailed, this,
                [&]() { stoppedWhenFailed = page.phase() == HumanValidationPage::Phase::Idle && probe->released; });
        page.start();
        // Kept only to compare addresses; the page owns the worker.
        const PresenceWorker* const worker = page.worker();
        page.start(); // a second start while running changes nothing
        QCOMPARE(page.worker(), worker);

        // 20000 ms matches kPageFrames in Robustness.h: 400 frames of 50 ms. Restarting the timer
        // with 1 ms below fires it without waiting 20 s.
        QVERIFY(page.hintTimer()->isSingleShot());
        QCOMPARE(page.hintTimer()->interval(), 20000);
        page.hintTimer()->start(1);
        // QTRY_ because the timeout is delivered by the event loop.
        QTRY_COMPARE(page.statusLabel()->text(), kHintText);
        QVERIFY(!page.continueButton()->isEnabled());
        QVERIFY(page.isRunning()); // no time-out fails the check

        page.cancelButton()->click();
        QCOMPARE(failed.count(), 1);
        // The capture was already released and the page Idle when validationFailed fired.
        QVERIFY(stoppedWhenFailed);
        QVERIFY(!page.passed());
        QVERIFY(!page.worker() && !page.hintTimer());
    }

    // Pictures no camera should send, and a camera that stops: one record, a
    // French message under the picture, the worker stopped before the camera
    // was released, and Cancel still ends the check.
    void badInput_data()
    {
        QTest::addColumn<ScriptedCapture::Script>("script");
        QTest::addColumn<int>("ends");
        QTest::addColumn<PresenceFault>("fault");
        QTest::addColumn<QString>("reason");
        const cv::Mat face = facefixture::frame(true);
        // The script returns the face for frames 0 to good − 1 and bad from then on; with good 0
        // every frame is bad.
        const auto after = [face](int good, cv::Mat bad) {
            return ScriptedCapture::Script([face, good, bad](int n) { return n < good ? face : bad; });
        };
        // An empty matrix after five good frames ends the check like a camera that stopped; ends
        // −1 means reads never fail.
        QTest::addRow("empty frames") << after(5, cv::Mat()) << -1 << PresenceFault::CameraStopped
                                      << QStringLiteral("noPicture");
        // The script would keep giving faces, but reads fail from the ninth on (ends 8), and this
        // is reported with the same fault and reason as empty frames.
        QTest::addRow("camera stops mid-check")
            << after(1000, cv::Mat()) << 8 << PresenceFault::CameraStopped << QStringLiteral("noPicture");
        // Five frames at the fixture size, then one at 800 × 600: a change of size mid-check, not
        // an unusable size.
        QTest::addRow("size changes") << after(5, facefixture::frame(true, cv::Point(0, 0), cv::Size(800, 600))) << -1
                                      << PresenceFault::SizeChanged << QStringLiteral("sizeChanged");
        // Both sizes are rejected from the very first frame: one far too small, one 7680 × 4320.
        QTest::addRow("1x1") << after(0, cv::Mat(1, 1, CV_8UC3, cv::Scalar(30, 60, 90))) << -1
                             << PresenceFault::UnusableSize << QStringLiteral("size");
        QTest::addRow("8K") << after(0, cv::Mat(4320, 7680, CV_8UC3, cv::Scalar(30, 60, 90))) << -1
                            << PresenceFault::UnusableSize << QStringLiteral("size");
        // The face itself converted to one channel, after three colour frames.
        cv::Mat grey;
        cv::cvtColor(face, grey, cv::COLOR_BGR2GRAY);
        QTest::addRow("grey") << after(3, grey) << -1 << PresenceFault::UnusableFormat << QStringLiteral("format");
    }
    void badInput()
    {
        QFETCH(ScriptedCapture::Script, script);
        QFETCH(int, ends);
        QFETCH(PresenceFault, fault);
        QFETCH(QString, reason);
        testenv::LogCapture log(QStringLiteral("human_validation"));
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        // The probe outlives the page's capture, so it can still be read after release.
        HumanValidationPage page(scripted(script, probe, ends));
        QSignalSpy failed(&page, &HumanValidationPage::validationFailed);
        page.start();
        // The worker ends on the fault by itself; the page reaches Interrupted without any call
        // from the test, within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(page.phase(), HumanValidationPage::Phase::Interrupted, 5000);
        QVERIFY(!page.worker());
        QVERIFY(probe->released);
        // Released only after the worker stopped: no read touched the released capture.
        QVERIFY(!probe->readAfterRelease);
        // One record for the fault, whose reason names its kind.
        QCOMPARE(log.count(QStringLiteral("presenceSourceStopped")), 1);
        QCOMPARE(log.last(QStringLiteral("presenceSourceStopped")).data.value(QStringLiteral("reason")).toString(),
                 reason);
        QVERIFY(!page.adviceBox()->isHidden());
        QCOMPARE(page.adviceBox()->property("callout").toString(), QStringLiteral("danger"));
        // The advice text comes from faultText(), and it must not be empty for any fault listed in
        // the data.
        QCOMPARE(page.adviceLabel()->text(), HumanValidationPage::faultText(fault));
        QVERIFY(!page.adviceLabel()->text().isEmpty());
        QCOMPARE(page.blinkCount(), 0);
        QVERIFY(!page.continueButton()->isEnabled());
        QCOMPARE(failed.count(), 0); // the candidate reads the message first

        page.start(); // nothing until the interrupted check is ended
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Interrupted);
        // Cancel from Interrupted emits validationFailed once, hides the advice and logs no second
        // record.
        page.cancelButton()->click();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(page.phase(), HumanValidationPage::Phase::Idle);
        QVERIFY(page.adviceBox()->isHidden());
        QCOMPARE(log.count(QStringLiteral("presenceSourceStopped")), 1);
    }

    // The GUI thread blocked for a second: the worker keeps reading and
    // counting, the page then shows only the newest frame, never an older one.
    void blockedGuiThread()
    {
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        HumanValidationPage page(scripted(blinking(0), probe));
        page.start();
        // Waits until a few frames have reached the page, so the worker is reading steadily before
        // the block.
        QTRY_VERIFY_WITH_TIMEOUT(page.shownFrame() >= 3, 5000);

        const std::uint64_t before = page.worker()->framesRead();
        // Blocks the GUI thread; the worker, on its own thread, keeps reading.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uint64_t during = page.worker()->framesRead() - before;
        // How many depends on the machine's load; that some came is the point.
        QVERIFY2(during >= 3, qPrintable(QString::number(during)));

        // One queued notice for the whole second, carrying the newest frame.
        const std::uint64_t shownBefore = page.shownFrame();
        QCoreApplication::processEvents();
        // After one processEvents the shown number must jump by about the count read during the
        // block, one less allowed, rather than advance frame by frame.
        QVERIFY(page.shownFrame() >= shownBefore + during - 1);

        PresenceFrame stale;
        stale.number = page.shownFrame() - 1;
        stale.blinkCount = 7;
        // showFrame() refuses a frame whose number is below the shown one, so the stale frame's
        // blink count of 7 never reaches the page.
        QVERIFY(!page.showFrame(stale));
        QCOMPARE(page.blinkCount(), 0);
        PresenceFrame same;
        same.number = page.shownFrame();
        // A frame with the same number is refused as well.
        QVERIFY(!page.showFrame(same));
        page.stop();
        // stop() released the capture only after the worker's last read.
        QVERIFY(probe->released && !probe->readAfterRelease);
    }

    // A blink that happens while the GUI thread is blocked is still counted.
    void blinkWhileGuiBlocked()
    {
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        // Eyes closed on 3 frames of every 12, so blinks keep coming during the 1.5 s block.
        HumanValidationPage page(scripted(blinking(12), probe));
        page.start();
        QTRY_VERIFY_WITH_TIMEOUT(page.shownFrame() >= 1, 5000);
        // The blink happens on the worker thread while the GUI thread sleeps; once events flow
        // again, the counted blink must still reach the page.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        QTRY_VERIFY_WITH_TIMEOUT(page.continueButton()->isEnabled(), 5000);
        QVERIFY(page.blinkCount() >= 1);
        page.stop();
    }

    // Stopping at any moment, also while a slow frame is being read, leaves
    // no worker behind and never lets the worker read a released camera.
    void stopMidFrame()
    {
        // Twelve rounds, each waiting 7 ms longer (0 to 77 ms) against reads that take 30 ms each,
        // so stop() lands at different points of a read.
        for (int round = 0; round < 12; ++round) {
            auto probe = std::make_shared<ScriptedCapture::Probe>();
            HumanValidationPage page(scripted(blinking(0), probe, -1, std::chrono::milliseconds(30)));
            page.start();
            // reads becomes 1 only after the first read's 30 ms delay has passed.
            QTRY_VERIFY_WITH_TIMEOUT(probe->reads > 0, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
            page.stop();
            QVERIFY(!page.worker());
            QVERIFY(probe->released);
            // stop() waited for any read in progress: none is running once it returns.
            QVERIFY(!probe->reading);
            QVERIFY(!probe->readAfterRelease);
            const int reads = probe->reads;
            // Two read durations later the count has not moved, so no thread is left reading.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            QCOMPARE(int(probe->reads), reads);
        }
        // Destroyed while running: the destructor stops the worker as well.
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        {
            HumanValidationPage page(scripted(blinking(0), probe, -1, std::chrono::milliseconds(30)));
            page.start();
            QTRY_VERIFY_WITH_TIMEOUT(probe->reads > 0, 5000);
        }
        // Destruction alone must have stopped the worker and waited for its last read.
        QVERIFY(!probe->reading);
        const int reads = probe->reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        QCOMPARE(int(probe->reads), reads);
    }

private:
    static PresenceCamera scripted(ScriptedCapture::Script script, std::shared_ptr<ScriptedCapture::Probe> probe,
                                   int ends = -1, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        // PresenceCamera::custom takes a factory; each capture it makes gets the same script, end
        // and delay, and all of them share the caller's probe.
        return PresenceCamera::custom(
            [script, probe, ends, delay]() { return std::make_unique<ScriptedCapture>(script, probe, ends, delay); });
    }

    PresenceCamera camera(const std::vector<cv::Mat>& frames)
    {
        // Each call writes into its own seq-N directory, so sequences from different tests never
        // overwrite one another.
        const QString pattern =
            facefixture::writeSequence(m_work.filePath(QStringLiteral("seq-%1").arg(++m_sequences)), frames);
        return PresenceCamera::imageSequence(pattern);
    }

    QTemporaryDir m_work;
    int m_sequences = 0;
};

QTEST_MAIN(TestHumanValidationPage)
#include "tst_humanvalidationpage.moc"
