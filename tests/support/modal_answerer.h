#pragma once
// Answers the program's modal message boxes during a test and records what they said.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QString detail; // the box's details («Подробности»), if any
};

class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    explicit ModalAnswerer(QObject *parent = nullptr);
    ~ModalAnswerer() override;

    QList<SeenBox> boxes;
    QStringList texts() const;
    void clear() { boxes.clear(); }
    // Called for modal widgets that are not message boxes (e.g. the save dialog). Return
    // true when the widget was handled.
    std::function<bool(QWidget *)> otherModal;
    // Called with each message box before it is answered, while it is still shown.
    std::function<void(QMessageBox *)> onBox;

private:
    void poll();
    QTimer m_timer;
};
