#include "ui/kit/ToastManager.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int kMarginLeft = 16;
constexpr int kMarginTop = 10;
constexpr int kMarginRight = 18;
constexpr int kMarginBottom = 10;
constexpr int kMaxWidth = 460;
constexpr int kBottomOffset = 88;
constexpr int kFadeInMs = 160;
constexpr int kFadeOutMs = 200;
} // namespace

ToastManager& ToastManager::instance()
{
    static ToastManager* manager = new ToastManager;
    return *manager;
}

void ToastManager::setHost(QWidget* window)
{
    if (m_host == window)
        return;
    if (m_host)
        m_host->removeEventFilter(this);
    m_host = window;
    if (m_host)
        m_host->installEventFilter(this);
}

void ToastManager::show(const QString& text)
{
    show(text, ToastOptions());
}

void ToastManager::show(const QString& text, const ToastOptions& options)
{
    if (!m_host)
        return;
    m_queue.append({text, options.durationMs, options.variant});
    // A toast whose host went away mid-display never finished its fade-out.
    if (!m_showing || !m_current)
        showNext();
}

void ToastManager::showNext()
{
    if (m_queue.isEmpty() || !m_host) {
        m_showing = false;
        return;
    }
    m_showing = true;
    const Toast toast = m_queue.takeFirst();

    auto* frame = new QFrame(m_host);
    frame->setObjectName(QStringLiteral("QvtToast"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!toast.variant.isEmpty())
        frame->setProperty("variant", toast.variant);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);
    auto* label = new QLabel(toast.text, frame);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    m_current = frame;
    reposition();
    frame->show();

    auto* effect = new QGraphicsOpacityEffect(frame);
    effect->setOpacity(0.0);
    frame->setGraphicsEffect(effect);
    auto* fadeIn = new QPropertyAnimation(effect, "opacity", frame);
    fadeIn->setDuration(kFadeInMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);

    // The display time counts from the start of the fade-in.
    const int duration = toast.durationMs > 0 ? toast.durationMs : 3000;
    QTimer::singleShot(duration, frame, [this, frame, effect]() {
        auto* fadeOut = new QPropertyAnimation(effect, "opacity", frame);
        fadeOut->setDuration(kFadeOutMs);
        fadeOut->setStartValue(effect->opacity());
        fadeOut->setEndValue(0.0);
        connect(fadeOut, &QPropertyAnimation::finished, this, [this, frame]() {
            frame->hide();
            frame->deleteLater();
            if (m_current == frame)
                m_current = nullptr;
            showNext();
        });
        fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void ToastManager::reposition()
{
    if (!m_host || !m_current)
        return;
    QFrame* frame = m_current;
    const int maxWidth = std::min(kMaxWidth, m_host->width() - 48);
    // The sheet's font must be in place before the text is measured.
    frame->ensurePolished();
    const auto* label = frame->findChild<QLabel*>();
    const int textWidth = label ? QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2 : 200;
    frame->setFixedWidth(std::min(maxWidth, textWidth + kMarginLeft + kMarginRight + 4));
    frame->adjustSize();
    frame->move((m_host->width() - frame->width()) / 2, m_host->height() - frame->height() - kBottomOffset);
    frame->raise();
}

bool ToastManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        reposition();
    return false;
}
