#pragma once

#include <QFont>
#include <QFrame>
#include <QJsonObject>
#include <QString>

class QLabel;
class QPushButton;

// One assigned exam on the dashboard. A card never changes after construction;
// the dashboard rebuilds its cards when the list changes.
class QcmCardWidget : public QFrame {
    Q_OBJECT
public:
    explicit QcmCardWidget(const QJsonObject& qcm, QWidget* parent = nullptr);

    QString qcmId() const { return m_qcmId; }
    QString title() const { return m_title; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QPushButton* startButton() const { return m_startButton; }

    // Width of the text column inside a card: clamped labels wrap at this width.
    static constexpr int kTextWidth = 264;

    // A label showing at most maxLines lines of text (the last one elided),
    // always maxLines high so that cards line up.
    static QLabel* makeClampedLabel(const QString& text, const QFont& font, int maxLines, const QString& objectName,
                                    QWidget* parent);
    static QLabel* makePill(const QString& text, const QString& tone, QWidget* parent);

signals:
    void startRequested(const QString& qcmId, const QString& title);

public slots:
    void onStartClicked();

private:
    void build();

    QJsonObject m_qcm;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_startButton = nullptr;
    QString m_qcmId;
    QString m_title;
};
