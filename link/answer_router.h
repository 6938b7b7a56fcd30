#pragma once
// One listener for several download sessions at once: every datagram that reaches port 7714
// goes to the session whose controller sent it (the same address exactly, within its
// family), and the listener's kernel filter lets through the controllers of the sessions
// running, and nobody else. Each session keeps its own link (sender, slot, sender check,
// raw-frame helper) on a thread of its own; the router hands a datagram over to that link's
// thread, where the link's own check takes it or not, as the window's listener does.
//
// The router lives on the listener's thread: add(), remove() and the routing all run there.
#include <QHostAddress>
#include <QList>

class ControllerLink;

class AnswerRouter {
public:
    // Takes over the listener's datagrams (its handler is put back by the destructor) and
    // closes its filter to everybody until a session is added; what waits in its queue is
    // dropped.
    explicit AnswerRouter(ControllerLink &listener);
    ~AnswerRouter();
    AnswerRouter(const AnswerRouter &) = delete;
    AnswerRouter &operator=(const AnswerRouter &) = delete;

    // From now on the answers from `senders` go to `session` (a link on another thread, or
    // on this one). The filter is open to them when this returns.
    void add(ControllerLink *session, const QList<QHostAddress> &senders);
    void remove(ControllerLink *session);
    // Whether one of `senders` belongs to a session added: two sessions must not share an
    // address, or their answers could not be told apart.
    bool overlaps(const QList<QHostAddress> &senders) const;

    // Called for every datagram the listener reads.
    void route(const QByteArray &datagram, const QHostAddress &sender);

private:
    struct Entry {
        ControllerLink *session;
        QList<QHostAddress> senders;
    };
    void updateFilter();

    ControllerLink &m_listener;
    QList<Entry> m_entries;
};
