#include "app/mac_field.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

MacField::MacField(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setCompleter(nullptr); // no completion: what is typed is what goes in
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { limitEdit(); });
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { m_text = lineEdit()->text(); });
    // An editable combo box keeps the focus itself and hands keys and input-method text to
    // its line edit directly, so the filter sits on the combo box; on the line edit too, for
    // keys sent to it straight.
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
}

QChar MacField::acceptKey(QChar typed)
{
    const char16_t c = typed.unicode();
    if (c == 8 || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))
        return typed;
    if (c >= u'a' && c <= u'f')
        return QChar(char16_t(c - u'a' + u'A'));
    return QChar();
}

bool MacField::eventFilter(QObject *watched, QEvent *event)
{
    const bool field = watched == this || watched == lineEdit();
    if (field && !m_resending) {
        if (event->type() == QEvent::KeyPress && filterKey(watched, static_cast<QKeyEvent *>(event)))
            return true;
        if (event->type() == QEvent::InputMethod && filterInput(watched, static_cast<QInputMethodEvent *>(event)))
            return true;
    }
    return QComboBox::eventFilter(watched, event);
}

// A key typed into the field: true when it was dropped or sent on in upper case.
bool MacField::filterKey(QObject *watched, QKeyEvent *ke)
{
    const QString text = ke->text();
    // Keys that type no character (arrows, Home, Delete, Tab ...) keep their usual meaning.
    if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab || ke->key() == Qt::Key_Delete
        || ke->key() == Qt::Key_Backspace || text.isEmpty())
        return false;
    const QChar accepted = text.size() == 1 ? acceptKey(text[0]) : QChar();
    if (accepted.isNull())
        return true; // dropped: the field does not change
    const QLineEdit *edit = lineEdit();
    if (edit->text().size() - edit->selectedText().size() + 1 > kTypedLimit)
        return true; // no room: refused like a 13th character
    if (accepted == text[0])
        return false;
    QKeyEvent upper(QEvent::KeyPress, ke->key(), ke->modifiers(), QString(accepted), ke->isAutoRepeat(), ke->count());
    m_resending = true;
    QCoreApplication::sendEvent(watched, &upper);
    m_resending = false;
    return true;
}

// Text committed by an input method is typed text as well: each character goes through the
// same rule; the composition shown meanwhile is left alone.
bool MacField::filterInput(QObject *watched, QInputMethodEvent *ime)
{
    const QString commit = ime->commitString();
    QString kept;
    for (QChar c : commit) {
        const QChar accepted = c.unicode() == 8 ? QChar() : acceptKey(c);
        if (!accepted.isNull())
            kept += accepted;
    }
    if (kept == commit)
        return false;
    QInputMethodEvent filtered(ime->preeditString(), ime->attributes());
    filtered.setCommitString(kept, ime->replacementStart(), ime->replacementLength());
    m_resending = true;
    QCoreApplication::sendEvent(watched, &filtered);
    m_resending = false;
    return true;
}

// The operator changed the text (a paste by the context menu or the middle button, a drop,
// an input method's text): what went in beyond 12 characters is taken out again, the end of
// the inserted text first, as a field with a length limit would. Deleting from a longer text
// set by code stays possible.
void MacField::limitEdit()
{
    QLineEdit *edit = lineEdit();
    const QString now = edit->text();
    const QString &before = m_text; // the text before this change
    if (now.size() <= kTypedLimit)
        return;
    // The inserted part ends at the cursor; around it the text is as it was.
    qsizetype suffix = 0;
    while (suffix < before.size() && suffix < now.size() - edit->cursorPosition()
           && before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    qsizetype prefix = 0;
    while (prefix < before.size() - suffix && prefix < now.size() - suffix && before[prefix] == now[prefix])
        ++prefix;
    const qsizetype inserted = now.size() - suffix - prefix;
    const qsizetype kept = std::max<qsizetype>(0, kTypedLimit - (now.size() - inserted));
    if (inserted <= kept)
        return;
    edit->setSelection(int(prefix + kept), int(inserted - kept));
    edit->del();
}
