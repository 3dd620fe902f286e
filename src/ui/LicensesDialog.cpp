/*
 * Lists each file of a directory, in name order, under a cleaned-up label and shows the selected
 * file's contents as plain UTF-8 text. The constructor connects the selection signal before
 * selecting the first row, so that file's text is visible when the dialog opens.
 */
#include "ui/LicensesDialog.h"

#include "ui/kit/BaseDialog.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

LicensesDialog::LicensesDialog(QWidget* parent, const QString& directory) : QDialog(parent), m_directory(directory)
{
    setObjectName(QStringLiteral("VeltraDialog"));
    setWindowTitle(tr("Licence et composants tiers"));
    setModal(true);
    resize(860, 560);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QWidget(this);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    m_list = new QListWidget(body);
    m_list->setObjectName(QStringLiteral("LicenseList"));
    m_list->setFixedWidth(220);
    layout->addWidget(m_list);
    m_viewer = new QTextBrowser(body);
    m_viewer->setOpenLinks(false);
    m_viewer->setLineWrapMode(QTextEdit::WidgetWidth);
    layout->addWidget(m_viewer, 1);
    root->addWidget(body, 1);

    // Name order means numeric prefixes decide the list order.
    const QStringList files = QDir(m_directory).entryList(QDir::Files, QDir::Name);
    for (const QString& file : files) {
        auto* item = new QListWidgetItem(labelForFile(file), m_list);
        // The real file name is kept under UserRole because the label has lost its prefix and
        // extension.
        item->setData(Qt::UserRole, file);
    }
    // Connected before setCurrentRow(0) so the initial selection also loads the text; an empty
    // directory leaves the viewer blank.
    connect(m_list, &QListWidget::currentItemChanged, this, &LicensesDialog::showEntry);
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);

    QHBoxLayout* actionsLayout = addDialogActionBar(this, root);
    actionsLayout->addStretch();
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setProperty("qstyle", QStringLiteral("primary"));
    close->setDefault(true);
    actionsLayout->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

QString LicensesDialog::labelForFile(const QString& fileName)
{
    // Only a trailing ".txt" and leading digits followed by a dash are removed, and every other
    // dash becomes a space: "03-Some-Text.txt" → "Some Text".
    static const QRegularExpression extension(QStringLiteral("\\.txt$"));
    static const QRegularExpression order(QStringLiteral("^\\d+-"));
    QString label = fileName;
    label.remove(extension);
    label.remove(order);
    label.replace(QLatin1Char('-'), QLatin1Char(' '));
    return label;
}

// With no current item, or a file that cannot be opened, the previous text stays in the viewer.
void LicensesDialog::showEntry()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    QFile file(m_directory + QLatin1Char('/') + item->data(Qt::UserRole).toString());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Plain text, so any markup in a licence file is shown literally.
    m_viewer->setPlainText(QString::fromUtf8(file.readAll()));
}
