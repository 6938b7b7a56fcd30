#include "app/mac_field.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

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

QString MacField::acceptText(const QString &text)
{
    QString kept;
    for (QChar c : text) {
        const QChar accepted = c.unicode() == 8 ? QChar() : acceptKey(c);
        if (!accepted.isNull())
            kept += accepted;
    }
    return kept;
}

// A key typed into the field: true when it was dropped, pasted here, or sent on in upper case.
bool MacField::filterKey(QObject *watched, QKeyEvent *ke)
{
    // The editing keys keep the line edit's meaning (Ctrl+A arrives as the character \x01,
    // Ctrl+C as \x03): they are known by their key sequence, not by the character. A paste
    // goes in as typing would.
    if (ke->matches(QKeySequence::Paste)) {
        pasteFiltered();
        return true;
    }
    for (const QKeySequence::StandardKey editing : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,
                                                    QKeySequence::Undo, QKeySequence::Redo}) {
        if (ke->matches(editing))
            return false;
    }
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
    const QString kept = acceptText(commit);
    if (kept == commit)
        return false;
    QInputMethodEvent filtered(ime->preeditString(), ime->attributes());
    filtered.setCommitString(kept, ime->replacementStart(), ime->replacementLength());
    m_resending = true;
    QCoreApplication::sendEvent(watched, &filtered);
    m_resending = false;
    return true;
}

// The clipboard's text as typed: its hex digits in upper case, as many as there is room for
// beside the text that stays; one step for undo.
void MacField::pasteFiltered()
{
    QLineEdit *edit = lineEdit();
    const qsizetype room = std::max<qsizetype>(0, kTypedLimit - (edit->text().size() - edit->selectedText().size()));
    const QString kept = acceptText(QGuiApplication::clipboard()->text(QClipboard::Clipboard)).left(room);
    if (!kept.isEmpty())
        edit->insert(kept);
}

// The operator changed the text another way (a paste by the context menu or the middle
// button, a drop, an input method's text): what went in is held to the typing rule, its
// characters and the 12 of them, the end of the inserted text taken out first, as a field
// with a length limit would. Deleting from a longer text set by code stays possible.
void MacField::limitEdit()
{
    if (m_limiting)
        return;
    QLineEdit *edit = lineEdit();
    const QString now = edit->text();
    const QString &before = m_text; // the text before this change
    // The inserted part ends at the cursor; around it the text is as it was.
    qsizetype suffix = 0;
    while (suffix < before.size() && suffix < now.size() - edit->cursorPosition()
           && before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    qsizetype prefix = 0;
    while (prefix < before.size() - suffix && prefix < now.size() - suffix && before[prefix] == now[prefix])
        ++prefix;
    const QString inserted = now.mid(prefix, now.size() - suffix - prefix);
    const qsizetype room = std::max<qsizetype>(0, kTypedLimit - (now.size() - inserted.size()));
    const QString kept = acceptText(inserted).left(room);
    if (kept == inserted)
        return;
    m_limiting = true;
    edit->setSelection(int(prefix), int(inserted.size()));
    if (kept.isEmpty())
        edit->del();
    else
        edit->insert(kept);
    m_limiting = false;
}
