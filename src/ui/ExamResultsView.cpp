/*
 * Shows the outcome of a submitted exam on a centred card: a score line, a percentage, a progress
 * bar whose tone follows the percentage, the correct-answer count and the time spent. showResults
 * fills every field from a results object, and clearResults returns them to the neutral
 * dash-and-empty state. showPending clears first and then puts a waiting message in the percentage
 * line. The back button only re-emits backToDashboard.
 */
#include "ui/ExamResultsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

ExamResultsView::ExamResultsView(QWidget* parent) : QWidget(parent)
{
    m_rootLayout = new QVBoxLayout(this);
    m_rootLayout->setContentsMargins(32, 32, 32, 32);
    // Stretch 1 above and 2 below the card row: one third of the spare height goes above and two
    // thirds below, so the card sits above the middle.
    m_rootLayout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* card = new QFrame(this);
    card->setProperty("card", true);
    card->setMaximumWidth(520);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Side stretches of 1 against the card's 100 let the card take nearly all the width up to its
    // 520 cap, and the rest is split evenly to centre it.
    row->addWidget(card, 100);
    row->addStretch(1);
    m_rootLayout->addLayout(row);
    m_rootLayout->addStretch(2);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(8);
    // Centres a label, sets its role property when one is given and adds it to the card. With
    // nullptr no role is set; the score label is styled through its object name instead.
    const auto centred = [&](QLabel* label, const char* role) {
        label->setAlignment(Qt::AlignCenter);
        if (role)
            label->setProperty("role", QString::fromLatin1(role));
        layout->addWidget(label);
        return label;
    };
    m_headingLabel = centred(new QLabel(tr("RÉSULTATS DE L'EXAMEN"), card), "overline");
    // An en dash as placeholder, the same text that clearResults restores.
    m_scoreLabel = centred(new QLabel(QString(QChar(0x2013)), card), nullptr);
    m_scoreLabel->setObjectName(QStringLiteral("ScoreValue"));
    m_percentageLabel = centred(new QLabel(card), "muted");
    layout->addSpacing(8);
    m_progressBar = new QProgressBar(card);
    // The range 0 to 100 matches the clamped whole percentage that showResults writes.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setProperty("size", QStringLiteral("lg"));
    layout->addWidget(m_progressBar);
    layout->addSpacing(8);
    m_correctLabel = centred(new QLabel(card), "muted");
    m_timeLabel = centred(new QLabel(card), "caption");
    layout->addSpacing(16);
    m_backButton = new QPushButton(tr("Retour aux examens"), card);
    m_backButton->setProperty("qstyle", QStringLiteral("primary"));
    m_backButton->setProperty("qsize", QStringLiteral("lg"));
    layout->addWidget(m_backButton, 0, Qt::AlignHCenter);
    connect(m_backButton, &QPushButton::clicked, this, &ExamResultsView::onBackToDashboardClicked);
}

// The thresholds are inclusive. For example, 80 gives success, 79.9 gives warning, 60 gives
// warning and 59.99 gives danger.
QString ExamResultsView::toneForPercentage(double percentage)
{
    if (percentage >= 80)
        return QStringLiteral("success");
    if (percentage >= 60)
        return QStringLiteral("warning");
    return QStringLiteral("danger");
}

void ExamResultsView::showResults(const QJsonObject& results)
{
    // Missing or non-numeric fields read as 0, so an empty object shows "0 / 0", "0 %" and "0 min
    // 00 s".
    const int score = results.value(QStringLiteral("score")).toInt(0);
    const int total = results.value(QStringLiteral("totalQuestions")).toInt(0);
    const double percentage = results.value(QStringLiteral("percentage")).toDouble(0);
    const int correct = results.value(QStringLiteral("correctAnswers")).toInt(0);
    const int timeSpent = results.value(QStringLiteral("timeSpent")).toInt(0);

    m_scoreLabel->setText(QStringLiteral("%1 / %2").arg(score).arg(total));
    // Shown with no decimals, so 66.7 is displayed as 67 %.
    m_percentageLabel->setText(tr("%1 % de bonnes réponses").arg(percentage, 0, 'f', 0));
    // The singular is used for 0, 1 and -1; the plural is used from 2 upward.
    const QString noun = std::abs(correct) < 2 ? tr("réponse correcte") : tr("réponses correctes");
    m_correctLabel->setText(tr("%1 sur %2").arg(QString::number(correct) + QLatin1Char(' ') + noun).arg(total));
    // Seconds are split into minutes and zero-padded seconds. For example, 125 becomes "2 min 05
    // s".
    m_timeLabel->setText(
        tr("Temps passé : %1 min %2 s").arg(timeSpent / 60).arg(timeSpent % 60, 2, 10, QLatin1Char('0')));

    // The bar truncates instead of rounding and is clamped. For example, 66.7 gives 66, 120 gives
    // 100 and -5 gives 0.
    m_progressBar->setValue(qBound(0, int(percentage), 100));
    m_progressBar->setProperty("tone", toneForPercentage(percentage));
    // A changed dynamic property does not restyle the widget on its own; unpolish followed by
    // polish re-applies the style sheet rules that select on tone.
    m_progressBar->style()->unpolish(m_progressBar);
    m_progressBar->style()->polish(m_progressBar);
}

void ExamResultsView::clearResults()
{
    m_scoreLabel->setText(QString(QChar(0x2013)));
    m_percentageLabel->clear();
    m_correctLabel->clear();
    m_timeLabel->clear();
    m_progressBar->setValue(0);
    // An invalid QVariant removes the tone property, so no tone rule matches until showResults
    // sets one again.
    m_progressBar->setProperty("tone", QVariant());
    m_progressBar->style()->unpolish(m_progressBar);
    m_progressBar->style()->polish(m_progressBar);
}

void ExamResultsView::showPending()
{
    // Cleared first, so no earlier score remains next to the pending message.
    clearResults();
    m_percentageLabel->setText(tr("Vos réponses sont enregistrées sur ce poste et seront envoyées dès que le serveur "
                                  "sera joignable. Le score apparaîtra ensuite dans votre historique."));
    m_percentageLabel->setWordWrap(true);
}

void ExamResultsView::onBackToDashboardClicked()
{
    emit backToDashboard();
}
