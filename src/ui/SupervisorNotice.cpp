/*
 * Shows supervisor messages one at a time: post() displays a message at once when the notice is
 * hidden and idle, otherwise queues it. Each shown message starts a single-shot timer of
 * kMinShownMs; when it fires the next queued message replaces it, and an empty queue leaves the
 * current one up until Masquer hides it. The queue keeps at most kMaxQueued items, dropping and
 * counting the oldest, and the caption reports waiting and dropped messages.
 */
#include "ui/SupervisorNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A run of this many characters without a space gets a break opportunity,
// so that one endless word cannot widen the exam page.
constexpr int kLongestRun = 40;
const QChar kZeroWidthSpace(0x200B);
const QChar kEllipsis(0x2026);

} // namespace

SupervisorNotice::SupervisorNotice(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("SupervisorNotice"));
    setProperty("callout", QStringLiteral("info"));
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    m_heading = new QLabel(this);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setProperty("role", QStringLiteral("h3"));
    top->addWidget(m_heading, 1);
    m_dismiss = new QPushButton(tr("Masquer"), this);
    m_dismiss->setFocusPolicy(Qt::NoFocus);
    m_dismiss->setProperty("qstyle", QStringLiteral("ghost"));
    m_dismiss->setProperty("qsize", QStringLiteral("sm"));
    top->addWidget(m_dismiss, 0, Qt::AlignTop);
    layout->addLayout(top);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(m_text);
    m_pending = new QLabel(this);
    m_pending->setTextFormat(Qt::PlainText);
    m_pending->setProperty("role", QStringLiteral("caption"));
    m_pending->hide();
    layout->addWidget(m_pending);
    m_minimum = new QTimer(this);
    m_minimum->setSingleShot(true);
    m_minimum->setInterval(kMinShownMs);
    connect(m_minimum, &QTimer::timeout, this, &SupervisorNotice::onMinimumElapsed);
    connect(m_dismiss, &QPushButton::clicked, this, &SupervisorNotice::onDismiss);
    hide();
}

QString SupervisorNotice::displayText(const QString& message)
{
    QString out;
    out.reserve(qMin<qsizetype>(message.size(), kMaxChars + 1));
    int run = 0;
    int lines = 1;
    bool cut = false;
    for (const QChar c : message) {
        // Checked before each character, so a 600-character message passes whole and a 601st cuts;
        // inserted spaces and zero-width breaks count toward the limit.
        if (out.size() >= kMaxChars) {
            cut = true;
            break;
        }
        if (c == QLatin1Char('\n')) {
            // lines starts at 1, so seven newlines pass and the eighth cuts the text.
            if (lines >= kMaxLines) {
                cut = true;
                break;
            }
            ++lines;
            out += c;
            run = 0;
            continue;
        }
        // Tabs, other controls and format characters (direction overrides
        // included) would rearrange or hide what the candidate reads.
        const bool plain = c.isPrint() && c.category() != QChar::Other_Format;
        if (!plain || c.isSpace()) {
            // Runs of spaces, tabs and dropped characters become one space, never at the start or
            // right after a newline: a, two tabs, b gives "a b".
            if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')) && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char(' ');
            run = 0;
            continue;
        }
        // A 45-letter word gets a zero-width space before its 41st letter, and counting restarts
        // at 1.
        if (++run > kLongestRun) {
            out += kZeroWidthSpace;
            run = 1;
        }
        out += c;
    }
    out = out.trimmed();
    if (cut)
        out += kEllipsis;
    return out;
}

void SupervisorNotice::post(const QString& sender, const QString& message, const QDateTime& sentAt)
{
    const Item item{sender, message, sentAt};
    // While the notice is visible, a new message waits even after the minimum has passed; it then
    // appears on Masquer instead of replacing what is being read.
    if (isHidden() && !m_minimum->isActive()) {
        showItem(item);
        return;
    }
    // Beyond the queue, the oldest waiting message gives way: a flood never
    // holds up the newest words for minutes.
    if (m_queue.size() >= kMaxQueued) {
        m_queue.removeFirst();
        ++m_dropped;
    }
    m_queue.append(item);
    updatePending();
}

void SupervisorNotice::clear()
{
    m_queue.clear();
    // Stopping the timer lets the next post() show at once; the dropped and shown counters are
    // kept.
    m_minimum->stop();
    updatePending();
    hide();
}

void SupervisorNotice::showItem(const Item& item)
{
    const QString sender = item.sender.simplified().left(80);
    const QString who = sender.isEmpty() ? tr("Surveillant") : sender;
    // The sending time in local time, or the display time when none valid came.
    const QString when = item.sentAt.isValid() ? item.sentAt.toLocalTime().toString(QStringLiteral("HH:mm"))
                                               : QTime::currentTime().toString(QStringLiteral("HH:mm"));
    m_heading->setText(tr("Message de %1 à %2").arg(displayText(who), when));
    m_text->setText(displayText(item.text));
    ++m_shown;
    updatePending();
    show();
    m_minimum->start();
}

void SupervisorNotice::onMinimumElapsed()
{
    if (!m_queue.isEmpty())
        showItem(m_queue.takeFirst());
}

void SupervisorNotice::onDismiss()
{
    // The next one still waits its minimum turn: a click does not flush a burst.
    if (m_queue.isEmpty()) {
        m_minimum->stop();
        hide();
        return;
    }
    // A queue with no running timer comes from a post during an elapsed minimum; during the
    // minimum the click does nothing and the timer brings the next.
    if (!m_minimum->isActive())
        showItem(m_queue.takeFirst());
}

void SupervisorNotice::updatePending()
{
    const int waiting = int(m_queue.size());
    if (waiting == 0 && m_dropped == 0) {
        m_pending->hide();
        return;
    }
    // Three waiting and two dropped read "3 autres messages en attente (2 plus anciens non
    // affichés)".
    QString text = waiting == 1 ? tr("1 autre message en attente") : tr("%1 autres messages en attente").arg(waiting);
    if (m_dropped > 0)
        text += tr(" (%1 plus anciens non affichés)").arg(m_dropped);
    m_pending->setText(text);
    m_pending->show();
}
