/*
 * Routes each datagram the shared listener reads to the session whose sender list holds its
 * source, and keeps the listener's allowed-sender filter equal to the union of all sessions'
 * senders; every add and remove rebuilds that filter.
 */
#include "link/answer_router.h"
#include "link/controller_link.h"

#include <QMetaObject>

AnswerRouter::AnswerRouter(ControllerLink &listener) : m_listener(listener)
{
    m_listener.datagramHandler = [this](const QByteArray &datagram, const QHostAddress &sender) {
        route(datagram, sender);
    };
    updateFilter();
    // Done after the filter is set to the empty list, so datagrams queued before the router took
    // over are dropped rather than routed.
    m_listener.discardQueuedDatagrams();
}

AnswerRouter::~AnswerRouter()
{
    // Unhooked first, so no datagram is routed through a destroyed router.
    m_listener.datagramHandler = nullptr;
    m_listener.clearAllowedSenders();
}

void AnswerRouter::add(ControllerLink *session, const QList<QHostAddress> &senders)
{
    m_entries.append(Entry{session, senders});
    updateFilter();
}

void AnswerRouter::remove(ControllerLink *session)
{
    // Removes every entry of that session, should it have been added more than once.
    m_entries.removeIf([session](const Entry &e) { return e.session == session; });
    updateFilter();
}

bool AnswerRouter::overlaps(const QList<QHostAddress> &senders) const
{
    for (const Entry &e : m_entries) {
        for (const QHostAddress &a : e.senders) {
            for (const QHostAddress &b : senders) {
                if (ControllerLink::IsSameSender(a, b))
                    return true;
            }
        }
    }
    return false;
}

void AnswerRouter::updateFilter()
{
    QList<QHostAddress> allowed;
    for (const Entry &e : std::as_const(m_entries))
        allowed += e.senders;
    m_listener.setAllowedSenders(allowed);
}

void AnswerRouter::route(const QByteArray &datagram, const QHostAddress &sender)
{
    for (const Entry &e : std::as_const(m_entries)) {
        for (const QHostAddress &a : e.senders) {
            if (!ControllerLink::IsSameSender(sender, a))
                continue;
            // Runs on the session's thread, while its wait serves events. A late answer that
            // finds the link already asking its next controller fails that link's own check.
            ControllerLink *session = e.session;
            QMetaObject::invokeMethod(
                session, [session, datagram, sender] { session->takeAnswer(datagram, sender); }, Qt::QueuedConnection);
            // The first matching entry wins; overlaps() lets callers keep two entries from
            // matching the same sender.
            return;
        }
    }
}
