/*
 * Counts screens added and removed, and clipboard changes that leave something to paste, between
 * start and stop. It also reports the current screen list in device pixels. start zeroes the
 * counters, connects to the application's screen signals and the clipboard, and empties the
 * clipboard; stop disconnects and empties it again. m_clearing keeps the watch's own clear from
 * counting as a change. m_cleared records whether the last clear left the clipboard without any
 * format.
 */
#include "lockdown/WorkstationWatch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

using veltra::platform::ClipboardFacts;
using veltra::platform::ScreenFacts;

WorkstationWatch::WorkstationWatch(QObject* parent) : QObject(parent) {}

ScreenFacts WorkstationWatch::currentScreens()
{
    ScreenFacts facts;
    // Without a QGuiApplication instance there are no screens to ask, so the list comes back
    // empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return facts;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Device pixels, as the system places the screens side by side.
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        // Each value is truncated, not rounded. At ratio 1.25, x 1280 gives 1600 and width 1366
        // gives 1707 (from 1707.5).
        facts.screens.push_back({screen->name().toStdString(), int(g.x() * ratio), int(g.y() * ratio),
                                 int(g.width() * ratio), int(g.height() * ratio)});
    }
    return facts;
}

void WorkstationWatch::start()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (m_watching || !app)
        return;
    m_watching = true;
    // The counters reset here and not in stop, so screenFacts and clipboardFacts keep the last
    // attempt's counts after it ends.
    m_added = m_removed = m_clipboardChanges = 0;
    connect(app, &QGuiApplication::screenAdded, this, &WorkstationWatch::onScreenAdded);
    connect(app, &QGuiApplication::screenRemoved, this, &WorkstationWatch::onScreenRemoved);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &WorkstationWatch::onClipboardChanged);
    clearClipboard();
}

void WorkstationWatch::stop()
{
    if (!m_watching)
        return;
    m_watching = false;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Drops every connection from the application to this object, which covers both screen
    // signals.
    disconnect(app, nullptr, this, nullptr);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        disconnect(clipboard, nullptr, this, nullptr);
    clearClipboard();
}

ScreenFacts WorkstationWatch::screenFacts() const
{
    ScreenFacts facts = currentScreens();
    facts.added = m_added;
    facts.removed = m_removed;
    return facts;
}

ClipboardFacts WorkstationWatch::clipboardFacts() const
{
    return ClipboardFacts{m_cleared, m_clipboardChanges};
}

void WorkstationWatch::onScreenAdded(QScreen*)
{
    ++m_added;
    emit screensChanged();
}

void WorkstationWatch::onScreenRemoved(QScreen*)
{
    ++m_removed;
    emit screensChanged();
}

void WorkstationWatch::onClipboardChanged()
{
    // Changes outside a watch, or caused by clearClipboard itself, are not counted.
    if (m_clearing || !m_watching)
        return;
    // Another program emptying the clipboard puts nothing in reach; only
    // something to paste counts. The formats say so without reading the data.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || data->formats().isEmpty())
        return;
    ++m_clipboardChanges;
    emit clipboardChanged(m_clipboardChanges);
}

void WorkstationWatch::clearClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // The flag covers a dataChanged emitted while clear() runs. One delivered after the flag drops
    // finds no formats on an emptied clipboard and is discarded below as well.
    m_clearing = true;
    clipboard->clear();
    m_clearing = false;
    const QMimeData* data = clipboard->mimeData();
    // True when no data or no format remains after the clear.
    m_cleared = !data || data->formats().isEmpty();
}
