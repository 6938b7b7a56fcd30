/*
 * Polls every 5 ms, from the event loop, for the active modal widget. A visible message box has
 * its caption, text, icon and details appended to boxes, is handed to onBox, and is then closed
 * with done(Ok). Any other modal widget goes to otherModal, whose result is ignored.
 */
#include "modal_answerer.h"

#include <QApplication>
#include <QPushButton>

ModalAnswerer::ModalAnswerer(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

QStringList ModalAnswerer::texts() const
{
    QStringList out;
    for (const SeenBox &b : boxes)
        out << b.text;
    return out;
}

void ModalAnswerer::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    if (!w)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        if (!box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->detailedText()});
        if (onBox)
            onBox(box);
        box->done(QMessageBox::Ok);
        return;
    }
    if (otherModal)
        otherModal(w);
}
