/*
 * Checks the legal dialogs: the exam disclaimer with its two consent boxes, the licence browser
 * and the about box. The disclaimer tests cover the rule that the accept button needs both boxes
 * ticked and that only that button, not Escape, accepts. The licence tests check how file names
 * become list labels, the list order and the empty-directory case. The about tests check the
 * theme-dependent logo and the escaping done by AboutDialog::legalLink.
 */
#include "ui/AboutDialog.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/LicensesDialog.h"
#include "ui/kit/UiStyleManager.h"

#include "ui/WidgetTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

class TestLegalDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }

    void disclaimerBoxes_data()
    {
        QTest::addColumn<bool>("data");
        QTest::addColumn<bool>("rules");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("none") << false << false << false;
        QTest::addRow("data only") << true << false << false;
        QTest::addRow("rules only") << false << true << false;
        // Only the row with both boxes ticked enables the accept button.
        QTest::addRow("both") << true << true << true;
    }
    void disclaimerBoxes()
    {
        QFETCH(bool, data);
        QFETCH(bool, rules);
        QFETCH(bool, enabled);
        ExamDisclaimerDialog dialog;
        QVERIFY(!dialog.acceptButton()->isEnabled());
        dialog.dataProcessingBox()->setChecked(data);
        dialog.rulesBox()->setChecked(rules);
        QCOMPARE(dialog.acceptButton()->isEnabled(), enabled);
    }

    void disclaimerUntickDisables()
    {
        ExamDisclaimerDialog dialog;
        dialog.dataProcessingBox()->setChecked(true);
        dialog.rulesBox()->setChecked(true);
        // Unticking either box after both were ticked disables the button again.
        dialog.rulesBox()->setChecked(false);
        QVERIFY(!dialog.acceptButton()->isEnabled());
    }

    void disclaimerAcceptedOnlyByItsButton()
    {
        ExamDisclaimerDialog dialog;
        dialog.dataProcessingBox()->setChecked(true);
        dialog.rulesBox()->setChecked(true);
        // exec() blocks in its own event loop, so the click is queued with a zero-delay timer and
        // runs once the dialog is executing.
        QTimer::singleShot(0, dialog.acceptButton(), &QPushButton::click);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(dialog.isAccepted());

        ExamDisclaimerDialog escaped;
        escaped.dataProcessingBox()->setChecked(true);
        escaped.rulesBox()->setChecked(true);
        // Escape closes the dialog as rejected, and isAccepted stays false even though both boxes
        // were ticked.
        QTimer::singleShot(0, &escaped, [&escaped]() { QTest::keyClick(&escaped, Qt::Key_Escape); });
        QCOMPARE(escaped.exec(), int(QDialog::Rejected));
        QVERIFY(!escaped.isAccepted());
    }

    void disclaimerNotice()
    {
        ExamDisclaimerDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Conditions d'examen et consentement"));
        const QString text = dialog.browser()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("La webcam reste active pendant toute la durée de l'examen.")));
        QVERIFY(text.contains(QStringLiteral("Vous pouvez aussi saisir la CNIL (https://www.cnil.fr).")));
        QVERIFY(text.contains(QStringLiteral("Conservation des images et captures : 90 jours")));
        // The notice must end with a timestamp to the second, e.g. "Horodatage :
        // 2024-01-31T09:05:00"; the $ and trimmed() pin it to the last line.
        const QRegularExpression stamp(QStringLiteral("Horodatage : \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
        QVERIFY2(stamp.match(text.trimmed()).hasMatch(), qPrintable(text.right(60)));
        // The privacy path appears only in the HTML, as a link target, not in the plain text.
        QVERIFY(dialog.browser()->toHtml().contains(QStringLiteral("/legal/privacy")));
    }

    void licenceLabels_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("label");
        // A leading two-digit number and dash are stripped for ordering, and the remaining dashes
        // become spaces.
        QTest::addRow("ordered") << "00-Licence-Veltra-Exam.txt"
                                 << "Licence Veltra Exam";
        QTest::addRow("ordered two") << "01-Composants-tiers.txt"
                                     << "Composants tiers";
        // Digits and dots in the middle of a name are kept; only the leading order prefix is
        // removed.
        QTest::addRow("digits inside") << "Qt-LGPL-3.0.txt"
                                       << "Qt LGPL 3.0";
        QTest::addRow("font") << "Nunito-OFL-1.1.txt"
                              << "Nunito OFL 1.1";
        // ".txt" is removed only as a suffix, so "a.txt.md" keeps its full name.
        QTest::addRow("txt only at the end") << "a.txt.md"
                                             << "a.txt.md";
    }
    void licenceLabels()
    {
        QFETCH(QString, file);
        QFETCH(QString, label);
        QCOMPARE(LicensesDialog::labelForFile(file), label);
    }

    void licenceList()
    {
        LicensesDialog dialog;
        QStringList labels;
        for (int i = 0; i < dialog.list()->count(); ++i)
            labels << dialog.list()->item(i)->text();
        // The dialog lists the bundled licence files in this order.
        QCOMPARE(labels,
                 QStringList({QStringLiteral("Licence Veltra Exam"), QStringLiteral("Composants tiers"),
                              QStringLiteral("Bibliotheques Windows"), QStringLiteral("Nunito OFL 1.1"),
                              QStringLiteral("OpenCV"), QStringLiteral("Qt GPL 3.0"), QStringLiteral("Qt LGPL 3.0")}));
        // The first licence is selected and shown when the dialog opens.
        QCOMPARE(dialog.list()->currentRow(), 0);
        QVERIFY(!dialog.viewer()->toPlainText().isEmpty());
        // Row 6 is "Qt LGPL 3.0"; selecting it replaces the viewer's text with that file.
        dialog.list()->setCurrentRow(6);
        QVERIFY(dialog.viewer()->toPlainText().contains(QStringLiteral("LESSER GENERAL PUBLIC LICENSE")));
    }

    void emptyLicenceDirectory()
    {
        QTemporaryDir dir;
        // The second argument points the dialog at an empty temporary directory instead of the
        // bundled licences.
        LicensesDialog dialog(nullptr, dir.path());
        QCOMPARE(dialog.list()->count(), 0);
        QVERIFY(dialog.viewer()->toPlainText().isEmpty());
    }

    void aboutLinksAndLogo_data() { widgettest::addLogoRows(); }
    void aboutLinksAndLogo()
    {
        QFETCH(QString, variant);
        QFETCH(QString, resource);
        QVERIFY(UiStyleManager::instance().applyTheme(variant));
        AboutDialog dialog;
        QCOMPARE(dialog.width(), 460);
        // The logo is the theme's resource scaled to 140 pixels wide with smooth scaling, compared
        // pixel for pixel.
        QCOMPARE(dialog.logoLabel()->pixmap().toImage(),
                 QPixmap(resource).scaledToWidth(140, Qt::SmoothTransformation).toImage());
        // The link colour is read from the theme just applied, so it differs between the light and
        // dark rows.
        const QString accent = UiStyleManager::instance().color(QStringLiteral("accentText")).name();
        bool found = false;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("/legal/privacy"))) {
                found = true;
                QVERIFY(label->text().contains(QStringLiteral("color:") + accent));
                QVERIFY(label->openExternalLinks());
            }
        }
        // At least one label must carry the privacy link, or the loop's checks would never run.
        QVERIFY(found);
    }

    void legalLinkEscapesItsLabel()
    {
        // Base URL and path are concatenated into href, and the label's <, > and & are escaped so
        // it shows as text.
        QCOMPARE(AboutDialog::legalLink(QStringLiteral("#0a6ac9"), QStringLiteral("https://www.veltra.example"),
                                        QStringLiteral("/legal/cgu"), QStringLiteral("A <b> & C")),
                 QStringLiteral("<a style=\"color:#0a6ac9; text-decoration:none\" "
                                "href=\"https://www.veltra.example/legal/cgu\">A &lt;b&gt; &amp; C</a>"));
    }
};

QTEST_MAIN(TestLegalDialogs)
#include "tst_legaldialogs.moc"
