/*
 * Turns one exam's JSON object into a fixed-size dashboard card: difficulty and remaining-passage
 * pills, a clamped title and description, duration and question counts, a progress bar with its
 * percentage, and either a start button or a closing label. The constructor settles the id first,
 * then build() reads every other field through helpers that accept numbers sent as text and fall
 * back to a second key or a default. Clicking the start button emits startRequested with the id
 * and title.
 */
#include "ui/QcmCardWidget.h"

#include "core/JsonLogger.h"
#include "ui/HtmlEntities.h"
#include "ui/kit/AccessibleText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kComp = QStringLiteral("ui");

// A missing or non-string key gives an empty string; the value is trimmed before going through
// decodeHtmlEntities.
QString textOf(const QJsonObject& o, const QString& key)
{
    return decodeHtmlEntities(o.value(key).toString().trimmed());
}

// Only an empty result switches keys, so a title of only spaces falls through to topic.
QString firstText(const QJsonObject& o, const QString& key, const QString& fallbackKey)
{
    const QString text = textOf(o, key);
    return text.isEmpty() ? textOf(o, fallbackKey) : text;
}

// Whole numbers, also when a server sends them as text ("30").
int intOf(const QJsonValue& value, int fallback)
{
    // " 30 " gives 30 and "30a" gives the fallback; JSON numbers go through QJsonValue::toInt.
    if (value.isString()) {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? n : fallback;
    }
    return value.toInt(fallback);
}

// Same as intOf for fractions, with 0.0 as the only fallback: "42.5" gives 42.5, "n/a" gives 0.
double numberOf(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const double n = value.toString().trimmed().toDouble(&ok);
        return ok ? n : 0.0;
    }
    return value.toDouble(0.0);
}

// The first key when it gives at least 1, else the second.
int firstCount(const QJsonObject& o, const QString& key, const QString& fallbackKey)
{
    // Zero and negative values count as missing: estimated_minutes 0 with time_limit 30 gives 30;
    // both absent gives 0, which build() leaves unshown.
    const int n = intOf(o.value(key), 0);
    return n >= 1 ? n : intOf(o.value(fallbackKey), 0);
}

// A number gives its integer text (7 gives "7"), a string is trimmed, a bool gives "true" or
// "false"; null, arrays and objects give an empty id, which keeps the card from offering a start
// button.
QString idText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return QString::number(value.toInt(0));
    case QJsonValue::String:
        return value.toString().trimmed();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

// Compared lowercased, so "Avancé" and "AVANCÉ" both give danger; "Débutant" and any unknown level
// give success.
QString toneForDifficulty(const QString& difficulty)
{
    const QString d = difficulty.toLower();
    if (d == QStringLiteral("avancé"))
        return QStringLiteral("danger");
    if (d == QStringLiteral("intermédiaire"))
        return QStringLiteral("warning");
    return QStringLiteral("success");
}

} // namespace

QcmCardWidget::QcmCardWidget(const QJsonObject& qcm, QWidget* parent) : QFrame(parent), m_qcm(qcm)
{
    // qcm_id wins whenever present and not null, even as an empty string; only a null or absent
    // qcm_id falls back to id.
    QJsonValue rawId = m_qcm.value(QStringLiteral("qcm_id"));
    if (rawId.isNull() || rawId.isUndefined())
        rawId = m_qcm.value(QStringLiteral("id"));
    JsonLogger::debug(kComp, QStringLiteral("qcmCardInitRawId"),
                      {{QStringLiteral("rawType"), int(rawId.type())},
                       {QStringLiteral("isDouble"), rawId.isDouble()},
                       {QStringLiteral("isString"), rawId.isString()}});
    m_qcmId = idText(rawId);
    JsonLogger::debug(kComp, QStringLiteral("qcmCardFinalId"),
                      {{QStringLiteral("qcmId"), m_qcmId}, {QStringLiteral("isEmpty"), m_qcmId.isEmpty()}});

    setObjectName(QStringLiteral("QcmCard"));
    build();
}

void QcmCardWidget::build()
{
    // Compared trimmed and lowercased, so " Completed " counts as completed.
    const QString status = m_qcm.value(QStringLiteral("status")).toString().trimmed().toLower();
    const bool completed = status == QStringLiteral("completed");
    QString difficulty = textOf(m_qcm, QStringLiteral("difficulty"));
    if (difficulty.isEmpty())
        difficulty = QStringLiteral("Débutant");
    // An absent count defaults to 1, which shows no pill; the pill appears from 2 on.
    const int remaining = intOf(m_qcm.value(QStringLiteral("remaining_passages")), 1);
    m_title = firstText(m_qcm, QStringLiteral("title"), QStringLiteral("topic"));
    if (m_title.isEmpty())
        m_title = QStringLiteral("QCM sans titre");
    QString description = firstText(m_qcm, QStringLiteral("description"), QStringLiteral("summary"));
    // With neither description nor summary, a sentence from the lowercased title stands in:
    // "Réseaux" gives "QCM sur les réseaux".
    if (description.isEmpty())
        description = QStringLiteral("QCM sur les %1").arg(m_title.toLower());
    const int minutes = firstCount(m_qcm, QStringLiteral("estimated_minutes"), QStringLiteral("time_limit"));
    const int questions = firstCount(m_qcm, QStringLiteral("question_count"), QStringLiteral("questions_count"));

    // Rounded half away from zero, then kept within the bar's range; an
    // exam completed without a reported progress counts as done.
    const double progress = numberOf(m_qcm.value(QStringLiteral("progress")));
    // Examples: 42.5 gives 43, 150 gives 100, -3 gives 0; a completed exam reporting 0 or nothing
    // gives 100, one reporting 60 keeps 60.
    const int percent = completed && progress <= 0.0 ? 100 : int(std::clamp(std::round(progress), 0.0, 100.0));

    setFixedWidth(300);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("QcmCardHeader"));
    header->setFixedHeight(38);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    headerLayout->setSpacing(6);
    headerLayout->addWidget(makePill(difficulty, toneForDifficulty(difficulty), header), 0, Qt::AlignVCenter);
    headerLayout->addStretch();
    if (remaining > 1) {
        headerLayout->addWidget(makePill(QString::number(remaining) + QLatin1Char(' ') + tr("passages restants"),
                                         QStringLiteral("accent"), header),
                                0, Qt::AlignVCenter);
    }
    root->addWidget(header);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 14, 16, 16);
    bodyLayout->setSpacing(6);

    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    // Title two lines, description four; both keep that height when shorter, so the buttons of
    // neighbouring cards line up.
    m_titleLabel = makeClampedLabel(m_title, titleFont, 2, QStringLiteral("QcmCardTitle"), body);
    bodyLayout->addWidget(m_titleLabel);
    QFont descFont = font();
    descFont.setPixelSize(12);
    bodyLayout->addWidget(makeClampedLabel(description, descFont, 4, QStringLiteral("QcmCardDesc"), body));
    bodyLayout->addSpacing(6);

    auto* meta = new QWidget(body);
    meta->setFixedHeight(18);
    auto* metaLayout = new QHBoxLayout(meta);
    metaLayout->setContentsMargins(0, 0, 0, 0);
    metaLayout->setSpacing(5);
    // Duration and count show only from 1; the stretch between them pushes the count to the right
    // edge.
    if (minutes >= 1) {
        auto* duration = new QLabel(tr("%1 min").arg(minutes), meta);
        duration->setObjectName(QStringLiteral("QcmCardMeta"));
        metaLayout->addWidget(duration);
    }
    metaLayout->addStretch();
    if (questions >= 1) {
        auto* count = new QLabel(
            QString::number(questions) + QLatin1Char(' ') + (questions == 1 ? tr("question") : tr("questions")), meta);
        count->setObjectName(QStringLiteral("QcmCardMeta"));
        metaLayout->addWidget(count);
    }
    bodyLayout->addWidget(meta);

    auto* bar = new QProgressBar(body);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setValue(percent);
    // The tone property lets the style sheet colour a full bar apart.
    if (percent >= 100)
        bar->setProperty("tone", QStringLiteral("success"));
    bodyLayout->addWidget(bar);

    auto* progressLabel = new QLabel(tr("%1 % complété").arg(percent), body);
    progressLabel->setObjectName(QStringLiteral("QcmCardMeta"));
    bodyLayout->addWidget(progressLabel);
    bodyLayout->addSpacing(8);

    if (!completed && !m_qcmId.isEmpty()) {
        m_startButton = new QPushButton(tr("Commencer"), body);
        m_startButton->setProperty("qstyle", QStringLiteral("primary"));
        m_startButton->setCursor(Qt::PointingHandCursor);
        m_startButton->setFixedHeight(34);
        // Four cards say "Commencer": the name says which exam.
        accessibletext::describe(m_startButton, tr("Commencer l'examen %1").arg(m_title));
        connect(m_startButton, &QPushButton::clicked, this, &QcmCardWidget::onStartClicked);
        bodyLayout->addWidget(m_startButton);
    } else {
        // The label keeps the 34-pixel slot even when empty, so a card without a button keeps the
        // same height.
        auto* done = new QLabel(completed ? tr("Terminé") : QString(), body);
        done->setObjectName(QStringLiteral("QcmCardDone"));
        done->setFixedHeight(34);
        done->setAlignment(Qt::AlignCenter);
        bodyLayout->addWidget(done);
    }
    root->addWidget(body);

    // Polishing first applies the style sheet to fonts and margins, so the height read from
    // sizeHint matches what is drawn.
    ensurePolished();
    setFixedHeight(sizeHint().height());
}

void QcmCardWidget::onStartClicked()
{
    JsonLogger::debug(kComp, QStringLiteral("qcmCardStartRequested"), {{QStringLiteral("qcmId"), m_qcmId}});
    emit startRequested(m_qcmId, m_title);
}

QLabel* QcmCardWidget::makeClampedLabel(const QString& text, const QFont& font, int maxLines, const QString& objectName,
                                        QWidget* parent)
{
    // simplified() turns every run of white space, newlines included, into one space before
    // layout.
    const QString simplified = text.simplified();
    const QFontMetrics metrics(font);

    QStringList lines;
    QTextLayout layout(simplified, font);
    layout.beginLayout();
    // Each pass lays out the next line at kTextWidth; the loop ends when the text runs out or
    // maxLines lines are collected.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(kTextWidth);
        // The last allowed line takes all remaining text and elides it to one width: with maxLines
        // 2, a three-line title shows line one whole and line two ending in an ellipsis.
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(simplified.mid(line.textStart()), Qt::ElideRight, kTextWidth));
            break;
        }
        // Earlier lines are cut at the layout's break and trimmed of the space where it broke.
        lines.append(simplified.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();

    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    // Joined with newlines and shown without word wrap, so the label keeps exactly the computed
    // breaks; this text differs from the simplified one whenever it spans two or more lines or was
    // elided, which is when the tool tip is set.
    label->setText(lines.join(QLatin1Char('\n')));
    label->setFont(font);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFixedHeight(maxLines * metrics.lineSpacing());
    // Tool tips guess rich text; server text must show as it is, so the
    // tip is plain text turned into its HTML form.
    if (label->text() != simplified)
        label->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    return label;
}

QLabel* QcmCardWidget::makePill(const QString& text, const QString& tone, QWidget* parent)
{
    // Plain text keeps server words from being read as markup; the pill and tone properties are
    // for the style sheet to select on.
    auto* pill = new QLabel(text, parent);
    pill->setTextFormat(Qt::PlainText);
    pill->setProperty("pill", true);
    pill->setProperty("tone", tone);
    pill->setAlignment(Qt::AlignCenter);
    return pill;
}
