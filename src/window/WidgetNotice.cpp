/*
 * Queues messages and turns them into message boxes by two routes. show() only fills m_waiting and
 * arms a single-shot timer, whose timeout opens boxes without blocking; showWaitingNow() empties
 * the same queue with boxes that block. Both leave the queue untouched during a transaction and
 * skip a message whose box in m_open is still visible.
 */
#include "WidgetNotice.h"

#include "database/Connection.h"

#include <QMessageBox>
#include <algorithm>
#include <memory>
#include <utility>

namespace
{
// How soon to look again while the connection is still inside a unit of work.
constexpr int RetryMs = 200;
} // namespace

WidgetNotice::WidgetNotice(const Connection& connection, QWidget* parent)
    : m_connection(connection), m_parent(parent)
{
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &WidgetNotice::showWaiting);
}

void WidgetNotice::show(const QString& title, const QString& text)
{
    show(title, text, QString());
}

void WidgetNotice::show(const QString& title, const QString& text, const QString& details)
{
    const Message message{title, text, details};
    // Title, text and details must all match: the same text with different details counts as a
    // second notice.
    if (!m_waiting.contains(message))
        m_waiting << message;
    // A running timer is left alone, so a new message does not cut short a pending RetryMs wait.
    if (!m_showTimer.isActive())
        m_showTimer.start(0);
}

void WidgetNotice::showWaiting()
{
    if (m_connection.inTransaction()) {
        m_showTimer.start(RetryMs);
        return;
    }
    // WA_DeleteOnClose frees an answered box, which turns its QPointer null; such entries are
    // dropped here.
    m_open.removeIf([](const ShownBox& shown) { return !shown.box || !shown.box->isVisible(); });
    const QList<Message> waiting = std::exchange(m_waiting, {});
    for (const Message& message : waiting) {
        if (isOpen(message))
            continue;
        QMessageBox* box = makeBox(message);
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_open << ShownBox{message, box};
        box->open();
    }
}

void WidgetNotice::showWaitingNow()
{
    if (m_connection.inTransaction())
        return;
    m_showTimer.stop();
    // exec() runs a nested event loop in which show() may be called; emptying the queue first
    // keeps the loop's list unchanged.
    const QList<Message> waiting = std::exchange(m_waiting, {});
    for (const Message& message : waiting) {
        if (isOpen(message))
            continue;
        const std::unique_ptr<QMessageBox> box(makeBox(message));
        box->exec();
    }
}

bool WidgetNotice::isOpen(const Message& message) const
{
    return std::any_of(m_open.cbegin(), m_open.cend(), [&](const ShownBox& shown) {
        return shown.message == message && shown.box && shown.box->isVisible();
    });
}

QMessageBox* WidgetNotice::makeBox(const Message& message) const
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, message.title, message.text, QMessageBox::Ok, m_parent);
    if (!message.details.isEmpty())
        box->setDetailedText(message.details);
    return box;
}
