/*
 * Builds a fixed-size modal sign-in dialog with e-mail and password fields, a show/hide password
 * toggle, an error line and a sign-in button. onLoginClicked checks that neither field is empty
 * after trimming, then disables the button and accepts the dialog; the caller reads email() and
 * password(). On a failed sign-in the caller calls setError, which restores the button and moves
 * focus back for another try. The logo image and eye icon take their colour variant from the style
 * manager when they are built.
 */
#include "ui/LoginDialog.h"

#include "ui/kit/AccessibleText.h"
#include "ui/kit/UiStyleManager.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Veltra - Connexion"));
    setFixedSize(460, 540);
    setModal(true);
    setFocusPolicy(Qt::StrongFocus);
    buildUi();
    // The candidate types at once: the e-mail field has the focus when the
    // dialog opens (buildUi gave it), not the dialog itself.
}

void LoginDialog::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(0);
    // This stretch and the one after the card keep the card vertically centred.
    outer->addStretch();

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("LoginCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 28);
    layout->setSpacing(6);

    m_logoLabel = new QLabel(card);
    m_logoLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_logoLabel);
    // Called after the label is in place, since loadLogo sets its height and pixmap.
    loadLogo();
    layout->addSpacing(6);

    auto* subtitle = new QLabel(tr("Connectez-vous pour passer vos examens"), card);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(subtitle);
    layout->addSpacing(22);

    auto* emailCaption = new QLabel(tr("Adresse e-mail"), card);
    emailCaption->setProperty("role", QStringLiteral("h3"));
    layout->addWidget(emailCaption);
    m_emailEdit = new QLineEdit(card);
    m_emailEdit->setPlaceholderText(tr("vous@example.com"));
    m_emailEdit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_emailEdit->setClearButtonEnabled(true);
    // The buddy lets the caption's mnemonic move focus to the field.
    emailCaption->setBuddy(m_emailEdit);
    m_emailEdit->setAccessibleName(emailCaption->text());
    layout->addWidget(m_emailEdit);
    layout->addSpacing(10);

    auto* passwordCaption = new QLabel(tr("Mot de passe"), card);
    passwordCaption->setProperty("role", QStringLiteral("h3"));
    layout->addWidget(passwordCaption);
    m_passwordEdit = new QLineEdit(card);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setPlaceholderText(tr("Votre mot de passe"));
    m_passwordEdit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The open eye matches the initial hidden state; toggleReveal swaps the icon.
    m_revealAction = m_passwordEdit->addAction(eyeIcon(false), QLineEdit::TrailingPosition);
    passwordCaption->setBuddy(m_passwordEdit);
    m_passwordEdit->setAccessibleName(passwordCaption->text());
    // Called only after the action exists, since setRevealText writes to it.
    setRevealText(tr("Afficher le mot de passe"));
    connect(m_revealAction, &QAction::triggered, this, &LoginDialog::toggleReveal);
    layout->addWidget(m_passwordEdit);
    layout->addSpacing(12);

    m_errorLabel = new QLabel(card);
    m_errorLabel->setObjectName(QStringLiteral("LoginError"));
    // The message may come from the server: shown as written, never as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addSpacing(6);

    m_loginButton = new QPushButton(tr("Se connecter"), card);
    m_loginButton->setProperty("qstyle", QStringLiteral("primary"));
    m_loginButton->setProperty("qsize", QStringLiteral("lg"));
    // As the default button, it is triggered by Enter anywhere in the dialog.
    m_loginButton->setDefault(true);
    layout->addWidget(m_loginButton);

    outer->addWidget(card);
    outer->addStretch();

    connect(m_loginButton, &QPushButton::clicked, this, &LoginDialog::onLoginClicked);
    connect(m_emailEdit, &QLineEdit::returnPressed, this, &LoginDialog::onLoginClicked);
    connect(m_passwordEdit, &QLineEdit::returnPressed, this, &LoginDialog::onLoginClicked);

    // Gives the e-mail field the initial focus the constructor's comment relies on.
    m_emailEdit->setFocus();
}

void LoginDialog::loadLogo()
{
    // The variant is read once, so a later theme change does not swap the logo.
    const bool dark = UiStyleManager::instance().variant() == QStringLiteral("dark");
    const QPixmap source(dark ? QStringLiteral(":/images/logo_dark.png") : QStringLiteral(":/images/logo_light.png"));
    const int width = 170;
    // Height keeps the image's aspect at 170 px wide: a 680×200 source gives 200·170/680 = 50. A
    // missing image (width 0) reserves 40 px and shows nothing.
    m_logoLabel->setFixedHeight(source.width() >= 1 ? source.height() * width / source.width() : 40);
    if (source.isNull())
        return;
    const qreal ratio = m_logoLabel->devicePixelRatioF();
    // Scaled in device pixels: at ratio 2 the pixmap is 340 px wide and displayed at 170 logical
    // pixels.
    QPixmap scaled = source.scaledToWidth(int(width * ratio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_logoLabel->setPixmap(scaled);
}

QString LoginDialog::email() const
{
    return m_emailEdit->text().trimmed();
}

QString LoginDialog::password() const
{
    // Trimmed like the e-mail, so a password of only spaces counts as empty in onLoginClicked.
    return m_passwordEdit->text().trimmed();
}

void LoginDialog::setEmail(const QString& email)
{
    m_emailEdit->setText(email);
}

// Undoes the busy state set by onLoginClicked. Focus goes to the password when an e-mail is
// present, and the password is selected so retyping replaces it.
void LoginDialog::setError(const QString& message)
{
    m_loginButton->setText(tr("Se connecter"));
    m_loginButton->setEnabled(true);
    showError(message);
    if (!m_emailEdit->text().isEmpty())
        m_passwordEdit->setFocus(Qt::OtherFocusReason);
    else
        m_emailEdit->setFocus(Qt::OtherFocusReason);
    m_passwordEdit->selectAll();
}

void LoginDialog::showError(const QString& message)
{
    m_errorLabel->setText(message);
    // The accessible name is derived separately from the displayed text with
    // accessibletext::plain.
    m_errorLabel->setAccessibleName(accessibletext::plain(message));
    m_errorLabel->show();
}

// The e-mail is checked first, so with both fields empty only the e-mail message shows.
void LoginDialog::onLoginClicked()
{
    const QString e = email();
    const QString p = password();
    if (e.isEmpty()) {
        showError(tr("Entrez votre adresse e-mail."));
        m_emailEdit->setFocus();
        return;
    }
    if (p.isEmpty()) {
        showError(tr("Entrez votre mot de passe."));
        m_passwordEdit->setFocus();
        return;
    }
    m_errorLabel->clear();
    m_errorLabel->hide();
    // The busy text and disabled state persist if the dialog is shown again, until setError
    // restores them.
    m_loginButton->setText(tr("Connexion…"));
    m_loginButton->setEnabled(false);
    accept();
}

// The current echo mode decides the direction, so the icon, text and mode always switch together.
void LoginDialog::toggleReveal()
{
    if (m_passwordEdit->echoMode() == QLineEdit::Password) {
        m_passwordEdit->setEchoMode(QLineEdit::Normal);
        m_revealAction->setIcon(eyeIcon(true));
        setRevealText(tr("Masquer le mot de passe"));
    } else {
        m_passwordEdit->setEchoMode(QLineEdit::Password);
        m_revealAction->setIcon(eyeIcon(false));
        setRevealText(tr("Afficher le mot de passe"));
    }
}

void LoginDialog::setRevealText(const QString& text)
{
    // The eye is an icon only: its text is what a screen reader names it by.
    m_revealAction->setText(text);
    m_revealAction->setToolTip(text);
}

// Draws the eye at 18 px and 36 px with device pixel ratios 1 and 2, so the icon has a sharp
// pixmap for either screen density. Coordinates are written on an 18-unit grid and multiplied by
// a: two quadratic curves form the outline, a circle forms the pupil, and crossed adds a diagonal
// stroke. The colour is read at call time, so an icon keeps the colour it was drawn with.
QIcon LoginDialog::eyeIcon(bool crossed)
{
    QIcon icon;
    const QColor colour = UiStyleManager::instance().color(QStringLiteral("textMuted"));
    for (const int a : {1, 2}) {
        QPixmap pixmap(18 * a, 18 * a);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1.6 * a, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        QPainterPath outline(QPointF(1.5 * a, 9.0 * a));
        outline.quadTo(QPointF(9.0 * a, 2.5 * a), QPointF(16.5 * a, 9.0 * a));
        outline.quadTo(QPointF(9.0 * a, 15.5 * a), QPointF(1.5 * a, 9.0 * a));
        painter.drawPath(outline);
        painter.drawEllipse(QRectF(6.4 * a, 6.4 * a, 5.2 * a, 5.2 * a));
        if (crossed)
            painter.drawLine(QPointF(3.0 * a, 15.0 * a), QPointF(15.0 * a, 3.0 * a));
        painter.end();
        pixmap.setDevicePixelRatio(a);
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}
