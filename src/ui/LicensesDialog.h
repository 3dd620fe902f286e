#pragma once

#include <QDialog>

class QListWidget;
class QTextBrowser;

// The licence texts shipped in the resources, one per list entry.
class LicensesDialog : public QDialog {
    Q_OBJECT
public:
    explicit LicensesDialog(QWidget* parent = nullptr, const QString& directory = QStringLiteral(":/licenses"));

    // "00-Licence-Veltra-Exam.txt" is listed as "Licence Veltra Exam".
    static QString labelForFile(const QString& fileName);

    QListWidget* list() const { return m_list; }
    QTextBrowser* viewer() const { return m_viewer; }

private:
    void showEntry();

    QString m_directory;
    QListWidget* m_list = nullptr;
    QTextBrowser* m_viewer = nullptr;
};
