// The download session (every page of the controller's event memory) and the test signal.
#include "app/date_field.h"
#include "app/errors.h"
#include "app/tform1.h"
#include "download/event_records.h"
#include "link/command_packet.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

constexpr int kFirstPage = 0;
constexpr int kLastPage = 0x2FFE;
constexpr int kPageStep = 2;
constexpr int kRecordsPerPage = 32;
constexpr int kRecordDigits = 32;

// Whatever way a session ends (completed, aborted, or an error raised by a transport),
// the operator gets Button2 back, and a close asked for during the session happens now.
class SessionScope {
public:
    SessionScope(TForm1 *form, bool &running, bool &closePending)
        : m_form(form), m_running(running), m_closePending(closePending)
    {
        m_running = true;
    }
    ~SessionScope()
    {
        m_running = false;
        ResponseSlot.RequiredPage = -1; // between sessions every answer is judged alike
        // The raw-frame helper lives for one session, whatever its outcome.
        m_form->EndRawSender();
        m_form->Button2->setEnabled(true);
        m_form->showStatus(QString());
        if (m_closePending) {
            m_closePending = false;
            // After the session's own handler and its box, if any, have finished.
            m_form->closeWhenIdle();
        }
    }
    SessionScope(const SessionScope &) = delete;
    SessionScope &operator=(const SessionScope &) = delete;

private:
    TForm1 *m_form;
    bool &m_running;
    bool &m_closePending;
};

} // namespace

void TForm1::Button2Click()
{
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    for (QLabel *counter : {Label7, Label12, Label11}) {
        counter->setText(QStringLiteral("0"));
        counter->adjustSize();
    }
    const QDateTime now = QDateTime::currentDateTime();
    PlannerDatePicker2->setDateTime(now);
    PlannerDatePicker3->setDateTime(now);
    Button5->setEnabled(false);
    Button6->setEnabled(false);

    if (edit1->currentText().isEmpty()) {
        ShowInfo(this, QStringLiteral("Укажите MAC контроллера"));
        return;
    }
    if (Edit4->text().isEmpty() && RadioButton2->isChecked()) {
        ShowInfo(this, QStringLiteral("Укажите IP контроллера"));
        return;
    }
    // Without the listener no answer can ever arrive: every page would time out.
    if (!listenerActive()) {
        ShowError(this, listenerErrorText());
        return;
    }

    Button2->setEnabled(false);
    Memo3.clear();
    SessionScope scope(this, m_sessionRunning, m_closePending);
    // The events read now belong to the controller named at the start, whatever the field
    // shows later.
    const QString controller = edit1->currentText();

    // The operator may switch the mode or edit the address during a wait: read them at each send.
    auto send = [this](const QString &body) {
        if (RadioButton1->isChecked())
            SendCommandByMac(edit1->currentText(), body);
        else
            SendCommandByIp(Edit4->text(), body);
    };

    // A controller that repeats the page address in its answers to the first two pages is
    // held to it for the rest of the session: a late or doubled answer then cannot be taken
    // for the next page. Others are matched by order of arrival.
    ResponseSlot.RequiredPage = -1;
    bool echoes = true;
    bool aborted = false;
    for (int address = kFirstPage; address <= kLastPage; address += kPageStep) {
        const QString body = ReadPageBody(address);
        ResponseSlot.ResponseArrived = 0;
        ResponseSlot.RequiredPage = echoes && address > kFirstPage + kPageStep ? address : -1;
        showStatus(QStringLiteral("страница %1 из %2").arg(address / kPageStep + 1).arg(kLastPage / kPageStep + 1));
        send(body);
        WaitForResponse();
        if (!ResponseSlot.ResponseArrived) {
            // One resend; an answer to the first request that turns up now counts as well.
            showStatus(QStringLiteral("повтор запроса"));
            send(body);
            WaitForResponse();
            if (!ResponseSlot.ResponseArrived) {
                showStatus(QString());
                ShowInfo(this, QStringLiteral("Контроллер не отвечает"));
                aborted = true;
                break;
            }
        }
        if (address <= kFirstPage + kPageStep && ResponseSlot.EchoedPage != address)
            echoes = false;
        const QStringView data(ResponseSlot.ResponseText);
        for (int k = 0; k < kRecordsPerPage; ++k) {
            const qsizetype from = qsizetype(k) * kRecordDigits;
            if (from >= data.size())
                break; // the rest of a short answer gives empty slices, which are never kept
            const QStringView slice = data.mid(from, std::min<qsizetype>(kRecordDigits, data.size() - from));
            if (AcceptRawRecord(slice))
                Memo3.append(slice.toString());
        }
        ProgressBar1->setValue(address);
    }

    if (!aborted) {
        BuildEventList();
        Memo1Controller = controller;
    }
    if (!Memo1.isEmpty()) {
        Button5->setEnabled(true);
        Button6->setEnabled(true);
    }
}

void TForm1::WaitForResponse()
{
    // Sleeps in the event loop until the answer handler has run or the time is up; the window
    // stays live meanwhile. Measured on a monotonic clock, so a change of the wall clock
    // neither cuts a wait short nor stretches it.
    const QDeadlineTimer deadline(m_responseWaitMs, Qt::PreciseTimer);
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (!ResponseSlot.ResponseArrived) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void TForm1::Button4Click()
{
    const QString mac = edit1->currentText();
    if (mac.size() != 12) {
        ShowInfo(this, QStringLiteral("Неверный MAC-адрес"));
        return;
    }
    if (RadioButton1->isChecked()) {
        SendCommandByMac(mac, TestSignalBody);
        return;
    }
    if (Edit4->text().isEmpty() && RadioButton2->isChecked()) {
        ShowInfo(this, QStringLiteral("Укажите IP контроллера"));
        return;
    }
    SendCommandByIp(Edit4->text(), TestSignalBody);
}
