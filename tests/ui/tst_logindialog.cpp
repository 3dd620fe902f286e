/*
 * Checks the login dialog: its layout, the local checks run before it accepts, how a server error
 * is shown in a fresh dialog, the password reveal action and the theme-dependent logo. Accepting
 * trims both fields, then disables the login button and relabels it as connecting. A failed check
 * shows the error and moves focus to the field at fault.
 */
#include "ui/LoginDialog.h"
#include "ui/kit/UiStyleManager.h"

#include "ui/WidgetTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

class TestLoginDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }

    void layout()
    {
        LoginDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Veltra - Connexion"));
        QCOMPARE(dialog.size(), QSize(460, 540));
        QVERIFY(dialog.isModal());
        QVERIFY(dialog.errorLabel()->isHidden());
        QCOMPARE(dialog.errorLabel()->objectName(), QStringLiteral("LoginError"));
        QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.revealAction()->toolTip(), QStringLiteral("Afficher le mot de passe"));
        QVERIFY(dialog.loginButton()->isDefault());
        QCOMPARE(dialog.loginButton()->property("qstyle").toString(), QStringLiteral("primary"));
        // The dialog opens ready to type the e-mail address.
        QCOMPARE(dialog.focusWidget(), dialog.emailField());
        // Tab order runs from the e-mail field to the password field.
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(dialog.focusWidget(), dialog.passwordField());
    }

    void localChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("viaEnter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("focus");
        // The e-mail is checked first, so with both empty only its error shows and focus goes to
        // it.
        QTest::addRow("both empty") << ""
                                    << "" << false << "Entrez votre adresse e-mail."
                                    << "email";
        // Whitespace-only input counts as empty for both fields.
        QTest::addRow("blank e-mail") << "   "
                                      << "secret" << false << "Entrez votre adresse e-mail."
                                      << "email";
        QTest::addRow("blank password") << "a@b.example"
                                        << "  \t " << false << "Entrez votre mot de passe."
                                        << "password";
        // Return in the e-mail field triggers the default login button, so the same checks run.
        QTest::addRow("enter in a field") << "a@b.example"
                                          << "" << true << "Entrez votre mot de passe."
                                          << "password";
        // Surrounding spaces are trimmed before acceptance, so email() and password() return the
        // bare values.
        QTest::addRow("both filled") << " a@b.example "
                                     << " secret " << true << ""
                                     << "";
    }
    void localChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, viaEnter);
        QFETCH(QString, error);
        QFETCH(QString, focus);

        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.emailField()->setText(email);
        dialog.passwordField()->setText(password);
        if (viaEnter)
            QTest::keyClick(dialog.emailField(), Qt::Key_Return);
        else
            dialog.loginButton()->click();

        // An empty expected error marks the accepting row.
        if (error.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.email(), QStringLiteral("a@b.example"));
            QCOMPARE(dialog.password(), QStringLiteral("secret"));
            QCOMPARE(dialog.loginButton()->text(), QStringLiteral("Connexion…"));
            QVERIFY(!dialog.loginButton()->isEnabled());
            QVERIFY(dialog.errorLabel()->isHidden());
            return;
        }
        // A failed check leaves the dialog open for correction.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.errorLabel()->text(), error);
        QVERIFY(!dialog.errorLabel()->isHidden());
        QCOMPARE(dialog.focusWidget(), focus == QStringLiteral("email") ? dialog.emailField() : dialog.passwordField());
    }

    void serverErrorInNextDialog()
    {
        LoginDialog dialog;
        dialog.setEmail(QStringLiteral("candidat@veltra.example"));
        dialog.setError(QStringLiteral("Identifiants invalides"));
        QCOMPARE(dialog.errorLabel()->text(), QStringLiteral("Identifiants invalides"));
        QCOMPARE(dialog.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!dialog.errorLabel()->isHidden());
        // With an e-mail already filled in, setError focuses the password field and resets the
        // button to its idle label and enabled state.
        QCOMPARE(dialog.focusWidget(), dialog.passwordField());
        QCOMPARE(dialog.loginButton()->text(), QStringLiteral("Se connecter"));
        QVERIFY(dialog.loginButton()->isEnabled());

        // Without an e-mail, focus goes to the e-mail field instead.
        LoginDialog empty;
        empty.setError(QStringLiteral("Connexion impossible."));
        QCOMPARE(empty.focusWidget(), empty.emailField());
    }

    // The server's refusal as it was sent, never read as markup.
    void serverErrorText_data() { widgettest::addServerTextRows(); }
    void serverErrorText()
    {
        QFETCH(QString, text);
        LoginDialog dialog;
        dialog.setError(text);
        QCOMPARE(widgettest::shownText(dialog.errorLabel()), text);
    }

    void revealTogglesTwice()
    {
        LoginDialog dialog;
        // Renders the 18-pixel icon before toggling so the icon after two toggles can be compared
        // with it.
        const QImage plain = dialog.revealAction()->icon().pixmap(18).toImage();
        dialog.revealAction()->trigger();
        QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(dialog.revealAction()->toolTip(), QStringLiteral("Masquer le mot de passe"));
        QVERIFY(dialog.revealAction()->icon().pixmap(18).toImage() != plain);
        dialog.revealAction()->trigger();
        QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.revealAction()->toolTip(), QStringLiteral("Afficher le mot de passe"));
        // Two toggles bring back the hidden echo mode, the tooltip and an identical icon image.
        QCOMPARE(dialog.revealAction()->icon().pixmap(18).toImage(), plain);
    }

    void eyeIconSizes()
    {
        const QIcon icon = LoginDialog::eyeIcon(false);
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(18, 18)));
        // The icon provides 36 by 36, twice the 18-pixel size, next to the base size.
        QVERIFY(sizes.contains(QSize(36, 36)));
    }

    void logoFollowsTheme_data() { widgettest::addLogoRows(); }
    void logoFollowsTheme()
    {
        QFETCH(QString, variant);
        QFETCH(QString, resource);
        QVERIFY(UiStyleManager::instance().applyTheme(variant));
        LoginDialog dialog;
        const QPixmap source(resource);
        QVERIFY(!source.isNull());
        // The label height follows the logo scaled to 170 pixels wide, with integer division; e.g.
        // a 400 by 200 source gives 200 * 170 / 400 = 85.
        QCOMPARE(dialog.logoLabel()->height(), source.height() * 170 / source.width());
        QCOMPARE(dialog.logoLabel()->pixmap().toImage(), source.scaledToWidth(170, Qt::SmoothTransformation).toImage());

        // The artwork sits on the image's axis: equal transparent margins left
        // and right, so a centred logo looks centred.
        const QImage image = source.toImage();
        // Starts outside the image on both sides, so any non-transparent pixel narrows left and
        // widens right.
        int left = image.width();
        int right = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // Fails if the image is fully transparent, since right would still be -1.
        QVERIFY(right >= left);
        // The margins must match; e.g. width 100 with opaque columns 10 to 89 gives left 10 and
        // 100 - 1 - 89 = 10.
        QCOMPARE(left, image.width() - 1 - right);
    }
};

QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
