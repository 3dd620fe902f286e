/*
 * Tests the kit's confirmation dialog: for each variant, the header glyph, the icon tone and the
 * confirm button style, plus the fixed labels, modality, delete-on-close and width bounds. It then
 * checks how the cancel text and single-button mode together decide whether cancel shows. Last, it
 * checks the exec() result and the onResult callback for confirm, cancel, Escape and Enter. The
 * themed setup runs once before every case, and the results are driven from inside the dialog's
 * own event loop.
 */
#include "ui/kit/ConfirmDialog.h"

#include "ui/WidgetTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestConfirmDialog : public QObject {
    Q_OBJECT
private slots:
    // Isolates user data and quiets the logger before any dialog is built; if the light theme
    // cannot be applied, the run stops here instead of failing in each case.
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }

    // An empty tone expects the icon's "tone" property to read as an empty string. Only the danger
    // variant gets a danger confirm button; warning keeps the primary style.
    void variants_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("confirmStyle");
        QTest::addRow("default") << int(ConfirmDialog::Default) << "default"
                                 << "?"
                                 << ""
                                 << "primary";
        QTest::addRow("danger") << int(ConfirmDialog::Danger) << "danger"
                                << "!"
                                << "danger"
                                << "danger";
        QTest::addRow("warning") << int(ConfirmDialog::Warning) << "warning"
                                 << "!"
                                 << "warning"
                                 << "primary";
        QTest::addRow("info") << int(ConfirmDialog::Info) << "info"
                              << "i"
                              << ""
                              << "primary";
    }
    void variants()
    {
        QFETCH(int, variant);
        QFETCH(QString, name);
        QFETCH(QString, glyph);
        QFETCH(QString, tone);
        QFETCH(QString, confirmStyle);
        // Built on the heap because the case checks the WA_DeleteOnClose attribute on this dialog.
        auto* dialog =
            new ConfirmDialog(QStringLiteral("Titre"), QStringLiteral("Message"), ConfirmDialog::Variant(variant));
        QCOMPARE(dialog->objectName(), QStringLiteral("VeltraDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Titre"));
        QCOMPARE(dialog->property("variant").toString(), name);
        QCOMPARE(dialog->iconLabel()->text(), glyph);
        QCOMPARE(dialog->iconLabel()->property("tone").toString(), tone);
        QVERIFY(!dialog->iconLabel()->isHidden());
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Titre"));
        QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Message"));
        QCOMPARE(dialog->confirmButton()->property("qstyle").toString(), confirmStyle);
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Confirmer"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Annuler"));
        QVERIFY(dialog->confirmButton()->isDefault());
        QVERIFY(!dialog->cancelButton()->autoDefault());
        QVERIFY(dialog->isModal());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->minimumWidth(), 440);
        QCOMPARE(dialog->maximumWidth(), 560);
        // Confirm is the rightmost button of the action bar.
        dialog->show();
        QVERIFY(dialog->confirmButton()->x() > dialog->cancelButton()->x());
        // The dialog is shown but never closed, so delete-on-close never fires and the test must
        // free it itself.
        delete dialog;
    }

    void headerWithoutGlyphHidesIcon()
    {
        ConfirmDialog dialog(QStringLiteral("T"), QStringLiteral("M"));
        dialog.setHeader(QStringLiteral("Autre"), QString(), QString());
        QVERIFY(dialog.iconLabel()->isHidden());
        QCOMPARE(dialog.titleLabel()->text(), QStringLiteral("Autre"));
    }

    // Cancel stays hidden while either its text is empty or single-button mode is on. Setting the
    // text "Non" while single-button mode is on still leaves it hidden; turning the mode off shows
    // it again.
    void buttons()
    {
        ConfirmDialog dialog(QStringLiteral("T"), QStringLiteral("M"));
        dialog.show();
        dialog.setCancelText(QString());
        QVERIFY(dialog.cancelButton()->isHidden());
        dialog.setSingleButton(false);
        QVERIFY(dialog.cancelButton()->isHidden());
        dialog.setCancelText(QStringLiteral("Non"));
        QVERIFY(!dialog.cancelButton()->isHidden());
        dialog.setSingleButton(true);
        QVERIFY(dialog.cancelButton()->isHidden());
        dialog.setSingleButton(false);
        QVERIFY(!dialog.cancelButton()->isHidden());
        dialog.setConfirmText(QStringLiteral("Oui"));
        QCOMPARE(dialog.confirmButton()->text(), QStringLiteral("Oui"));
    }

    // In "calls", confirm and Enter report true once and cancel reports false once. Escape reports
    // nothing, even though exec() returns Rejected.
    void results_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<bool>>("calls");
        QTest::addRow("confirm") << "confirm" << int(QDialog::Accepted) << QList<bool>{true};
        QTest::addRow("cancel") << "cancel" << int(QDialog::Rejected) << QList<bool>{false};
        QTest::addRow("escape") << "escape" << int(QDialog::Rejected) << QList<bool>{};
        QTest::addRow("enter") << "enter" << int(QDialog::Accepted) << QList<bool>{true};
    }
    void results()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QList<bool>, calls);
        // Held through a QPointer so the case can watch the dialog delete itself once exec()
        // returns.
        QPointer<ConfirmDialog> dialog = new ConfirmDialog(QStringLiteral("T"), QStringLiteral("M"));
        QList<bool> seen;
        bool existedDuringCallback = false;
        dialog->onResult = [&](bool ok) {
            seen << ok;
            // Records that the callback ran while the dialog still existed, which means before its
            // self-deletion.
            existedDuringCallback = !dialog.isNull();
        };
        // exec() blocks until the dialog closes, so the action is queued on a zero-delay timer
        // that fires inside exec()'s own loop. The dialog is the timer's context, so the action is
        // dropped if the dialog is already gone.
        QTimer::singleShot(0, dialog, [&]() {
            if (how == QStringLiteral("confirm"))
                dialog->confirmButton()->click();
            else if (how == QStringLiteral("cancel"))
                dialog->cancelButton()->click();
            else if (how == QStringLiteral("escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                QTest::keyClick(dialog, Qt::Key_Return);
        });
        QCOMPARE(dialog->exec(), code);
        QCOMPARE(seen, calls);
        if (!calls.isEmpty())
            QVERIFY(existedDuringCallback);
        // The dialog deletes itself once closed.
        QTRY_VERIFY(dialog.isNull());
    }
};

// QTEST_MAIN supplies main() with the QApplication these widgets need.
QTEST_MAIN(TestConfirmDialog)
#include "tst_confirmdialog.moc"
