/*
 * Builds a modal dialog of fixed width that shows a logo chosen for the theme, the product name
 * and version, the publisher notice and rights line, a row of links to legal pages on the
 * publisher's site, and a contact line. Below these sit an action bar with a button that opens the
 * licences dialog and a default Close button. Everything is laid out once in the constructor, so
 * the logo and the link colour follow the theme that is active when the dialog is built.
 */
#include "ui/AboutDialog.h"

#include "core/AppInfo.h"
#include "ui/LicensesDialog.h"
#include "ui/PublisherInfo.h"
#include "ui/kit/BaseDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VeltraDialog"));
    setWindowTitle(tr("À propos de Veltra Exam"));
    setModal(true);
    setFixedWidth(460);

    // The root layout has no margins or spacing, so the body and the action bar meet edge to edge;
    // the body sets its own inner margins.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(28, 26, 28, 22);
    layout->setSpacing(6);

    m_logoLabel = new QLabel(body);
    // Only the variant "dark" picks the dark logo; any other variant name takes the light one.
    const bool dark = UiStyleManager::instance().variant() == QStringLiteral("dark");
    const QPixmap logo(dark ? QStringLiteral(":/images/logo_dark.png") : QStringLiteral(":/images/logo_light.png"));
    // When the resource is missing the pixmap is null, and the label stays empty but still takes
    // its place in the layout.
    if (!logo.isNull()) {
        // Scaling to 140 × ratio device pixels and then tagging the pixmap with that ratio keeps
        // it 140 logical pixels wide and sharp: at a ratio of 1.5 it is 210 device pixels.
        const qreal ratio = devicePixelRatioF();
        QPixmap scaled = logo.scaledToWidth(int(140 * ratio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        m_logoLabel->setPixmap(scaled);
    }
    layout->addWidget(m_logoLabel);
    layout->addSpacing(10);

    auto* name = new QLabel(tr("Veltra Exam"), body);
    name->setObjectName(QStringLiteral("DialogTitle"));
    layout->addWidget(name);

    auto* version = new QLabel(
        tr("Version %1 pour %2").arg(QString::fromLatin1(veltra::kAppVersion), QStringLiteral("Windows")), body);
    version->setProperty("role", QStringLiteral("muted"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version);
    layout->addSpacing(12);

    // French guillemets keep the name with them on one line.
    const QChar nbsp(0x00A0);
    const QString tradeName = QStringLiteral("«") + nbsp + publisher::tradeName() + nbsp + QStringLiteral("»");
    auto* notice = new QLabel(tr("Veltra Exam est édité par %1, sous le nom commercial %2, immatriculée %3.")
                                  .arg(publisher::name(), tradeName, publisher::registration()),
                              body);
    // Plain text keeps publisher values containing "<" or "&" from being read as markup.
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(notice);

    auto* rights = new QLabel(tr("© %1. Tous droits réservés. Ce logiciel est concédé sous licence ; les composants "
                                 "tiers qu'il contient restent soumis à leurs propres licences.")
                                  .arg(publisher::name()),
                              body);
    rights->setTextFormat(Qt::PlainText);
    rights->setWordWrap(true);
    rights->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(rights);
    layout->addSpacing(4);

    const QString colour = UiStyleManager::instance().color(QStringLiteral("accentText")).name();
    const QString base = publisher::websiteUrl();
    // The separator uses HTML entities because the links label is rich text.
    const QString separator = QStringLiteral(" &nbsp;·&nbsp; ");
    auto* links =
        new QLabel(legalLink(colour, base, QStringLiteral("/legal/mentions"), tr("Mentions légales")) + separator +
                       legalLink(colour, base, QStringLiteral("/legal/privacy"), tr("Confidentialité")) + separator +
                       legalLink(colour, base, QStringLiteral("/legal/cgu"), tr("Conditions d'utilisation")),
                   body);
    links->setTextFormat(Qt::RichText);
    links->setOpenExternalLinks(true);
    // Tab reaches each link and Enter opens it, as a click does.
    links->setTextInteractionFlags(Qt::TextBrowserInteraction);
    links->setFocusPolicy(Qt::StrongFocus);
    links->setAccessibleName(tr("Liens légaux"));
    links->setWordWrap(true);
    layout->addWidget(links);
    layout->addSpacing(6);

    auto* contact = new QLabel(tr("Contact : ") + publisher::contactEmail(), body);
    contact->setTextFormat(Qt::PlainText);
    contact->setProperty("role", QStringLiteral("caption"));
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(contact);
    root->addWidget(body);

    QHBoxLayout* actionsLayout = addDialogActionBar(this, root);
    auto* licenses = new QPushButton(tr("Licence et composants tiers"), this);
    licenses->setAutoDefault(false);
    actionsLayout->addWidget(licenses);
    actionsLayout->addStretch();
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setProperty("qstyle", QStringLiteral("primary"));
    close->setDefault(true);
    actionsLayout->addWidget(close);

    connect(licenses, &QPushButton::clicked, this, &AboutDialog::openLicenses);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Joins the base and the path with nothing checked in between, so a base that ends in a slash
// gives a double slash. Only the label is HTML-escaped; the colour and the address go into the
// markup as given.
QString AboutDialog::legalLink(const QString& colour, const QString& baseUrl, const QString& path, const QString& label)
{
    return QStringLiteral("<a style=\"color:%1; text-decoration:none\" href=\"%2%3\">%4</a>")
        .arg(colour, baseUrl, path, label.toHtmlEscaped());
}

void AboutDialog::openLicenses()
{
    // exec runs a nested modal loop and returns once the licences dialog closes; the dialog lives
    // on the stack and is destroyed on return.
    LicensesDialog dialog(this);
    dialog.exec();
}
