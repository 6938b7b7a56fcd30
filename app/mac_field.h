#pragma once
// The MAC field: an editable list of the site's controllers. What the operator types or
// pastes is a controller's MAC: hex digits only, lower case taken as upper case, at most 12
// characters. An id set from the list or by start-up is shown whole (a 14-character id, a
// CHAR(16) id with its blanks), so the field has no length limit of its own, which would cut
// those too.
#include <QComboBox>

class QKeyEvent;
class QInputMethodEvent;

class MacField : public QComboBox {
    Q_OBJECT
public:
    explicit MacField(QWidget *parent = nullptr);

    // What the operator may type or paste into the field.
    static constexpr int kTypedLimit = 12;
    // The key filter: the character a typed one goes in as, or QChar() when it is dropped.
    static QChar acceptKey(QChar typed);
    // The characters of `text` that the key filter lets in, as it lets them in.
    static QString acceptText(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool filterKey(QObject *watched, QKeyEvent *ke);
    bool filterInput(QObject *watched, QInputMethodEvent *ime);
    void limitEdit();
    void pasteFiltered();

    bool m_resending = false; // a filtered event on its way to the field passes unfiltered
    QString m_text;           // the text as the last change left it
    bool m_limiting = false;  // limitEdit's own change of the text
};
