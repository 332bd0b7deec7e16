#pragma once

#include "host/Notice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QMessageBox;
class Connection;

// The window's way to tell the user: a message box over the window; technical details stay
// behind the box's details button. A notice is said while a read or a save still holds its
// unit of work (and with it the import lock or the database's write lock), so it is kept
// and shown from the event loop once the connection has no transaction open, in a box that
// does not wait for the clerk: an unanswered box must not keep the lock from other
// workstations and writers. A message told again before the clerk has seen it, or while
// its box is still open, shows once.
class WidgetNotice : public QObject, public Notice
{
    Q_OBJECT
  public:
    WidgetNotice(const Connection& connection, QWidget* parent);
    void show(const QString& title, const QString& text) override;
    void show(const QString& title, const QString& text, const QString& details) override;

    // Shows what is still waiting and waits for each answer; for the window's last words
    // as it closes, when no unit of work is left open.
    void showWaitingNow();

  private:
    struct Message {
        QString title;
        QString text;
        QString details;
        bool operator==(const Message&) const = default;
    };
    struct ShownBox {
        Message message;
        QPointer<QMessageBox> box;
    };
    void showWaiting();
    bool isOpen(const Message& message) const;
    QMessageBox* makeBox(const Message& message) const;

    const Connection& m_connection;
    QPointer<QWidget> m_parent;
    QList<Message> m_waiting;
    QList<ShownBox> m_open;
    QTimer m_showTimer;
};
