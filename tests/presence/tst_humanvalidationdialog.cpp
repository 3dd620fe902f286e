/*
 * Drives HumanValidationDialog frame by frame, calling processFrame() directly instead of waiting
 * for its 50 ms timer, so each test knows exactly on which frame a prompt or a verdict arrives.
 * All dialogs of the process share one static frame counter, and a prompt tick comes on every
 * multiple of 60. Tests read that counter first and size their runs from it. Because QtTest runs
 * the slots in declaration order, each test starts from the counter the previous one left. Message
 * boxes are answered by a ModalDriver whose expectations must be queued before the call that opens
 * the box, and image sequences written in initTestCase serve as the camera.
 */
#include "presence/HumanValidationDialog.h"

#include "FaceFixture.h"
#include "exam/ExamController.h"
#include "support/LogCapture.h"
#include "ui/ModalDriver.h"
#include "ui/WidgetTestSupport.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/core/utils/logger.hpp>

namespace {

// 160 × 120; the middle ninth is a fine checkerboard (high contrast) or flat.
cv::Mat contrastFrame(bool textured, int shift = 0)
{
    // Mid-grey everywhere; when textured, only the rectangle y 40–79, x 53–105 (53 × 40 pixels) is
    // overwritten, so the flat and textured variants differ in that rectangle alone.
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(120, 120, 120));
    if (!textured)
        return frame;
    for (int y = 40; y < 80; ++y) {
        for (int x = 53; x < 106; ++x) {
            // Cells are 4 × 4 pixels and shift moves the pattern by one pixel: at x = 55, y = 40
            // the cell sum is 13 + 10 = 23 (light) with shift 0, and 14 + 10 = 24 (dark) with
            // shift 1.
            const bool dark = (((x + shift) / 4) + (y / 4)) % 2 == 0;
            frame.at<cv::Vec3b>(y, x) = dark ? cv::Vec3b(20, 20, 20) : cv::Vec3b(230, 230, 230);
        }
    }
    return frame;
}

// Frames a prompt tick is away: ticks come on every 60th value of the counter
// shared by all dialogs of the process.
int framesUntilTick(int counter, int tick)
{
    // The tick-th multiple of 60 after counter, minus counter: counter 250 and tick 1 give (4 + 1)
    // × 60 − 250 = 50 frames. Tick 0 gives −(counter % 60), so consecutive ticks always differ by
    // exactly 60.
    return (counter / 60 + tick) * 60 - counter;
}

} // namespace

class TestHumanValidationDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(widgettest::initThemedTest());
        // Hides OpenCV's warning and info lines from the test output.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        QVERIFY(m_work.isValid());
        std::vector<cv::Mat> withDrop;
        std::vector<cv::Mat> withoutDrop;
        // 300 frames, all textured with a one-pixel shift on alternate frames; only frame 30 of
        // the drop sequence is flat, the single contrast drop the dialog can count.
        for (int i = 0; i < 300; ++i) {
            withDrop.push_back(contrastFrame(i != 30, i % 2));
            withoutDrop.push_back(contrastFrame(true, i % 2));
        }
        m_withDrop = facefixture::writeSequence(m_work.filePath(QStringLiteral("drop")), withDrop);
        m_withoutDrop = facefixture::writeSequence(m_work.filePath(QStringLiteral("steady")), withoutDrop);
        // An empty pattern means a sequence was not written, so the later tests would have no
        // frames to read.
        QVERIFY(!m_withDrop.isEmpty() && !m_withoutDrop.isEmpty());
    }

    void noCamera()
    {
        // Read before the constructor so that any frame the failed dialog counted would show up in
        // the last check.
        const int counter = HumanValidationDialog::frameCounter();
        QStringList boxes;
        ModalDriver driver;
        // Two expectations, in the order the boxes appear: the introduction shown by the
        // constructor, then the camera error.
        expectBox(driver, boxes);
        expectBox(driver, boxes);
        // Files under a directory that does not exist, so the camera cannot open.
        HumanValidationDialog dialog(PresenceCamera::imageSequence(m_work.filePath(QStringLiteral("none/f_%04d.png"))));
        QCOMPARE(boxes, (QStringList{QStringLiteral("Vérification anti-bot|Vérification anti-bot : veuillez vous "
                                                    "présenter devant la webcam."),
                                     QStringLiteral("Erreur|Impossible d'accéder à la webcam. L'examen ne peut pas "
                                                    "démarrer sans vérification anti-bot.")}));
        // When the camera fails, the frame timer is never created.
        QVERIFY(!dialog.frameTimer());
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // QTRY_ because the rejection arrives through the event loop after the constructor has
        // returned.
        QTRY_COMPARE(rejected.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(HumanValidationDialog::frameCounter(), counter);
    }

    // A drop of contrast was counted: success on the fourth tick, metrics
    // logged and handed to the exam controller through the connection its
    // opener made.
    void succeedsAfterAContrastDrop()
    {
        testenv::LogCapture log(QStringLiteral("human_validation"));
        ExamController controller;
        QStringList boxes;
        ModalDriver driver;
        expectBox(driver, boxes);
        // The constructor shows the introduction box, which the first expectation answers.
        HumanValidationDialog dialog(PresenceCamera::imageSequence(m_withDrop));
        QSignalSpy reported(&dialog, &HumanValidationDialog::metricsReported);
        connect(&dialog, &HumanValidationDialog::metricsReported, &controller,
                &ExamController::reportHumanValidationMetrics);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vérification anti-bot"));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.size(), QSize(640, 480));
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Regardez la caméra et attendez les instructions..."));
        QCOMPARE(dialog.frameTimer()->interval(), 50);

        const int counter = HumanValidationDialog::frameCounter();
        const QStringList prompts{QStringLiteral("Tournez la tête à gauche"),
                                  QStringLiteral("Tournez la tête à droite"), QStringLiteral("Clignez des yeux")};
        // Each pass runs 60 frames, which cross exactly one multiple of 60 whatever counter % 60
        // is, hence exactly one prompt tick; run() returning 0 means the dialog has not finished.
        for (int tick = 1; tick <= 3; ++tick) {
            QCOMPARE(run(dialog, framesUntilTick(counter, tick) - framesUntilTick(counter, tick - 1)), 0);
            QCOMPARE(dialog.promptStep(), tick);
            QCOMPARE(dialog.statusLabel()->text(), prompts.at(tick - 1));
        }
        // Frame 30, the flat one, lies within these 180 frames, so the blink is already counted;
        // validation still waits for the fourth tick.
        QCOMPARE(dialog.blinkCount(), 1);
        QVERIFY(!dialog.isValidated());

        // Queued before the run that shows the success box.
        expectBox(driver, boxes);
        // The 59 + 1 split puts the fourth tick on this dialog's 240th frame, which holds only if
        // the counter stood on a multiple of 60 when the test began; boxes.size() == 1 shows
        // nothing came early.
        QCOMPARE(run(dialog, 59), 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(run(dialog, 1), 1);
        QCOMPARE(boxes.last(), QStringLiteral("Succès|Validation humaine réussie. Vous pouvez commencer l'examen."));
        QVERIFY(dialog.isValidated());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // A finished dialog stops its frame timer, which is also how run() recognises the end.
        QVERIFY(!dialog.frameTimer()->isActive());

        const testenv::LogRecord metrics = log.last(QStringLiteral("human_validation_metrics"));
        QCOMPARE(metrics.level, JsonLogger::Info);
        QCOMPARE(metrics.data.value(QStringLiteral("blink_count")).toInt(-1), 1);
        const QString score = metrics.data.value(QStringLiteral("micro_motion_score")).toString();
        // The score is logged as text with exactly five decimals, and it must equal the dialog's
        // own score formatted the same way.
        QVERIFY2(QRegularExpression(QStringLiteral("^0\\.\\d{5}$")).match(score).hasMatch(), qPrintable(score));
        QCOMPARE(score, QString::number(dialog.microMotionScore(), 'f', 5));
        QVERIFY(dialog.microMotionScore() > 0.0);
        // One emission, carrying the blink count and then the score.
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.at(0).at(0).toInt(), 1);
        QCOMPARE(reported.at(0).at(1).toDouble(), dialog.microMotionScore());
        // No attempt runs yet: the controller keeps the metrics for its start.
        const testenv::LogRecord kept = log.last(QStringLiteral("metricsDeferredUntilStart"));
        QCOMPARE(kept.data.value(QStringLiteral("blink")).toInt(-1), 1);
        QCOMPARE(kept.data.value(QStringLiteral("microMotion")).toDouble(), dialog.microMotionScore());
    }

    // The prompts alone prove nothing: without a counted drop the fourth tick
    // reports the failure instead of passing.
    void failsWithoutAContrastDrop()
    {
        testenv::LogCapture log(QStringLiteral("human_validation"));
        QStringList boxes;
        ModalDriver driver;
        expectBox(driver, boxes);
        HumanValidationDialog dialog(PresenceCamera::imageSequence(m_withoutDrop));
        expectBox(driver, boxes);
        // Frames until the fourth tick from the current counter: 250 gives (4 + 4) × 60 − 250 =
        // 230, and the dialog must finish on exactly that frame.
        const int frames = framesUntilTick(HumanValidationDialog::frameCounter(), 4);
        QCOMPARE(run(dialog, frames), frames);
        QCOMPARE(boxes.last(), QStringLiteral("Échec|Validation humaine échouée."));
        QCOMPARE(dialog.blinkCount(), 0);
        QVERIFY(!dialog.isValidated());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // A failure logs no metrics record and validationFailed exactly once.
        QVERIFY(!log.has(QStringLiteral("human_validation_metrics")));
        QCOMPARE(log.count(QStringLiteral("validationFailed")), 1);
    }

    // Dialogs share one frame counter: a dialog opened after another one
    // stopped mid-way sees its first prompt early.
    void sharedFrameCounter()
    {
        QStringList boxes;
        ModalDriver driver;
        expectBox(driver, boxes);
        {
            HumanValidationDialog first(PresenceCamera::imageSequence(m_withoutDrop));
            // Runs to the next multiple of 60 and then 25 frames past it: counter 250 gives 50 +
            // 25 = 75 frames, ending at 325, and 325 % 60 = 25. The trailing % 60 makes the run 25
            // frames rather than 85 when the counter already sits on a multiple. At most one tick
            // is crossed, so this dialog cannot finish.
            QCOMPARE(run(first, 25 + (60 - HumanValidationDialog::frameCounter() % 60) % 60), 0);
            first.reject();
            QVERIFY(!first.frameTimer()->isActive()); // cancelled: no prompt can follow
        }
        const int counter = HumanValidationDialog::frameCounter();
        QCOMPARE(counter % 60, 25);

        expectBox(driver, boxes);
        HumanValidationDialog second(PresenceCamera::imageSequence(m_withDrop));
        // From 25, 34 frames bring the counter to 59 with no prompt yet; the next frame reaches 60
        // and shows the first prompt after 35 frames instead of 60.
        QCOMPARE(run(second, 34), 0);
        QCOMPARE(second.promptStep(), 0);
        QCOMPARE(run(second, 1), 0);
        QCOMPARE(second.promptStep(), 1);
        expectBox(driver, boxes);
        // Success 215 frames after it started: between 181 and 240.
        QCOMPARE(run(second, 180), 180);
        QVERIFY(second.isValidated());
        QCOMPARE(HumanValidationDialog::frameCounter() - counter, 215);
        // Each box shown was expected: both introductions and the success of the second dialog.
        QCOMPARE(driver.unexpected(), 0);
    }

    // Grey frames from the capture: skipped with one record, the candidate
    // can still cancel.
    void unexpectedChannels()
    {
        // Single-channel frames, where every other sequence here has three channels.
        cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(100));
        const QString pattern =
            facefixture::writeSequence(m_work.filePath(QStringLiteral("grey")), std::vector<cv::Mat>(20, grey));
        testenv::LogCapture log(QStringLiteral("human_validation"));
        QStringList boxes;
        ModalDriver driver;
        expectBox(driver, boxes);
        HumanValidationDialog dialog(PresenceCamera::imageSequence(pattern));
        const int counter = HumanValidationDialog::frameCounter();
        QCOMPARE(run(dialog, 20), 0);
        // Skipped frames do not advance the shared counter, so no prompt can tick.
        QCOMPARE(HumanValidationDialog::frameCounter(), counter);
        // Twenty skipped frames give one frameSkipped record, not twenty.
        QCOMPARE(log.count(QStringLiteral("frameSkipped")), 1);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.reject();
        // Here rejected fires synchronously, unlike the rejection in noCamera.
        QCOMPARE(rejected.count(), 1);
    }

private:
    // Answers the next message box, noting "title|text".
    static void expectBox(ModalDriver& driver, QStringList& boxes)
    {
        // Matched by class name, so the widget handed over is a QMessageBox; accepting it closes
        // the modal box and lets the code that opened it continue.
        driver.expect("QMessageBox", [&boxes](QWidget* widget) {
            auto* box = static_cast<QMessageBox*>(widget);
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        });
    }

    // Processes up to `frames` frames; returns the number of the frame on
    // which the dialog finished (its frame timer stopped), 0 if it did not.
    static int run(HumanValidationDialog& dialog, int frames)
    {
        // Calls processFrame() directly so the frame count is exact; the dialog's frame timer must
        // exist, which only holds once its camera opened.
        for (int i = 1; i <= frames; ++i) {
            dialog.processFrame();
            if (!dialog.frameTimer()->isActive())
                return i;
        }
        return 0;
    }

    // Holds the written sequences; it is removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_work;
    QString m_withDrop;
    QString m_withoutDrop;
};

QTEST_MAIN(TestHumanValidationDialog)
#include "tst_humanvalidationdialog.moc"
