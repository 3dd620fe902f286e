#pragma once

#include <QDialog>

class QLabel;

// Product name, version, publisher, legal links and the way to the licences.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // One HTML link: colour is a #rrggbb name, label is plain text.
    static QString legalLink(const QString& colour, const QString& baseUrl, const QString& path, const QString& label);

    QLabel* logoLabel() const { return m_logoLabel; }

private:
    void openLicenses();

    QLabel* m_logoLabel = nullptr;
};
