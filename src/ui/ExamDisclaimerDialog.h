#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QTextBrowser;

// The exam rules and the data-protection notice, accepted before each
// proctored exam by ticking both boxes and pressing "Commencer".
class ExamDisclaimerDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExamDisclaimerDialog(QWidget* parent = nullptr);

    bool isAccepted() const { return m_accepted; }

    QTextBrowser* browser() const { return m_browser; }
    QCheckBox* dataProcessingBox() const { return m_dataBox; }
    QCheckBox* rulesBox() const { return m_rulesBox; }
    QPushButton* acceptButton() const { return m_acceptButton; }

    // The notice with its time stamp, as HTML.
    static QString noticeHtml(const QString& timestamp);

public slots:
    void onTogglesChanged();
    void onAcceptClicked();

private:
    QTextBrowser* m_browser = nullptr;
    QCheckBox* m_dataBox = nullptr;
    QCheckBox* m_rulesBox = nullptr;
    QPushButton* m_acceptButton = nullptr;
    bool m_accepted = false;
};
