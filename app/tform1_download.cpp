// The window's download handlers: the session, the test signal, the event list and its export.
#include "app/date_field.h"
#include "app/message_boxes.h"
#include "app/tform1.h"
#include "base/scope_exit.h"
#include "download/event_records.h"
#include "download/export_file.h"
#include "download/page_loop.h"
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "site/command_line.h"
#include "site/controller_id.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>

namespace {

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
        m_form->controls().Button2->setEnabled(true);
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

// The counters, progress bars and period of a new session, before its inputs are checked.
void TForm1::clearSessionView()
{
    m_pageProgress->setValue(0);
    m_checkProgress->setValue(0);
    for (QLabel *counter : {ui->Label7, ui->Label12, ui->Label11}) {
        counter->setText(QStringLiteral("0"));
        counter->adjustSize();
    }
    const QDateTime now = QDateTime::currentDateTime();
    ui->PlannerDatePicker2->setDateTime(now);
    ui->PlannerDatePicker3->setDateTime(now);
    ui->Button5->setEnabled(false);
    ui->Button6->setEnabled(false);
}

// The checks before a session; false when a box has told the operator what is missing.
bool TForm1::sessionInputsReady()
{
    if (ui->edit1->currentText().isEmpty()) {
        ShowInfo(this, QStringLiteral("Укажите MAC контроллера"));
        return false;
    }
    if (!m_badStoredIp.isEmpty() && ui->RadioButton2->isChecked()) {
        ShowError(this, BadStoredIpText(m_badStoredIp));
        return false;
    }
    if (ui->Edit4->text().isEmpty() && ui->RadioButton2->isChecked()) {
        ShowInfo(this, QStringLiteral("Укажите IP контроллера"));
        return false;
    }
    // A frame is addressed by the field's text: anything but a MAC would reach some other
    // controller, or every host of the wire.
    if (ui->RadioButton1->isChecked() && !IsControllerMacText(ui->edit1->currentText())) {
        ShowInfo(this, notAMacText(ui->edit1->currentText()));
        return false;
    }
    // Without the listener no answer can ever arrive: every page would time out.
    if (!listenerActive()) {
        ShowError(this, listenerErrorText());
        return false;
    }
    return true;
}

void TForm1::Button2Click()
{
    clearSessionView();
    if (!sessionInputsReady())
        return;
    // Told once the session is over and Button2 is back (app/tform1_memory.cpp).
    if (const std::optional<MemoryFill> fill = downloadSession())
        tellMemoryFill(*fill);
}

// The session itself; how full the memory was when it was read to the end.
std::optional<MemoryFill> TForm1::downloadSession()
{
    ui->Button2->setEnabled(false);
    m_memo3.clear();
    SessionScope scope(this, m_sessionRunning, m_closePending);
    // However the session ends, the bar shows the last page read.
    const ScopeExit lastPageShown([this] { m_pageProgress->flush(); });
    // Only the controller asked reaches the listener while the session runs.
    const ControllerLink::Session linkSession(*m_link);
    const PageLoopResult result = RunPageLoop(sessionLoop(), ResponseSlot, m_memo3);

    std::optional<MemoryFill> fill;
    if (result.outcome == PageLoopResult::Outcome::Completed) {
        BuildEventList();
        m_memo1Controller = result.controller;
        fill = sessionMemoryFill(result.controller);
    }
    if (!m_memo1.isEmpty()) {
        ui->Button5->setEnabled(true);
        ui->Button6->setEnabled(true);
    }
    return fill;
}

// The page loop as the window runs it: sends through the chosen transport, the progress bar
// and the status line at their pace (the last page at once), the box when a page gets no answer.
PageLoop TForm1::sessionLoop()
{
    PageLoop loop;
    // The events read now belong to the controller named at the start, whatever the field
    // shows later; under the site's own spelling of its id.
    loop.controller = controllerIdOf(ui->edit1->currentText());
    // The operator may switch the mode or edit the address during a wait: read them at each send.
    loop.send = [this](const QString &body) {
        if (ui->RadioButton1->isChecked())
            SendCommandByMac(ui->edit1->currentText(), body);
        else
            SendCommandByIp(ui->Edit4->text(), body);
    };
    const int firstPage = loop.firstPage, lastPage = loop.lastPage;
    const int pages = (lastPage - firstPage) / kPageStep + 1;
    // The page count at most every 100 ms, and the last page at once; the progress bar moves
    // with every page.
    loop.beforeSend = [this, firstPage, lastPage, pages](int address, bool resend) {
        const QString text = resend ? QStringLiteral("повтор запроса")
                                    : QStringLiteral("страница %1 из %2").arg((address - firstPage) / kPageStep + 1).arg(pages);
        if (address == lastPage && !resend)
            showStatus(text);
        else
            showStatusSoon(text);
    };
    loop.wait = [this] { WaitForResponse(); };
    loop.waitAtMost = [this](int milliseconds) { m_link->waitForAnswer(milliseconds); };
    loop.pageDone = [this, lastPage](int address) {
        if (address == lastPage)
            m_pageProgress->setValue(address);
        else
            m_pageProgress->setValueSoon(address);
    };
    loop.noAnswer = [this](int) {
        m_pageProgress->flush();
        showStatus(QString());
        ShowInfo(this, QStringLiteral("Контроллер не отвечает"));
    };
    return loop;
}

void TForm1::WaitForResponse()
{
    // The window stays live while it waits.
    m_link->waitForAnswer(m_responseWaitMs);
}

QString TForm1::controllerIdOf(const QString &fieldText) const
{
    QStringList ids;
    ids.reserve(ui->edit1->count());
    for (int i = 0; i < ui->edit1->count(); ++i)
        ids << ui->edit1->itemText(i);
    return SiteControllerId(fieldText, ids);
}

QString TForm1::notAMacText(const QString &fieldText)
{
    return QStringLiteral("«%1» — не MAC-адрес контроллера: нужно 12 шестнадцатеричных цифр. Ничего не отправлено.")
        .arg(fieldText);
}

void TForm1::Button4Click()
{
    const QString mac = ui->edit1->currentText();
    if (mac.size() != 12) {
        ShowInfo(this, QStringLiteral("Неверный MAC-адрес"));
        return;
    }
    if (ui->RadioButton1->isChecked()) {
        if (!IsControllerMacText(mac)) {
            ShowInfo(this, notAMacText(mac));
            return;
        }
        SendCommandByMac(mac, TestSignalBody);
        return;
    }
    if (!m_badStoredIp.isEmpty() && ui->RadioButton2->isChecked()) {
        ShowError(this, BadStoredIpText(m_badStoredIp));
        return;
    }
    if (ui->Edit4->text().isEmpty() && ui->RadioButton2->isChecked()) {
        ShowInfo(this, QStringLiteral("Укажите IP контроллера"));
        return;
    }
    SendCommandByIp(ui->Edit4->text(), TestSignalBody);
}

void TForm1::BuildEventList()
{
    // An empty RawRecordList (a whole memory without a single kept record) has no progress
    // to show; it ends like a list of which no line decodes.
    const bool haveLines = !m_memo3.isEmpty();
    // One line would make the range 0..0, which the bar draws as busy for ever: it gets 0..1
    // and is full once that line is checked.
    const bool oneLine = m_memo3.size() == 1;
    if (oneLine)
        ui->ProgressBar2->setRange(0, 1);
    else if (haveLines)
        ui->ProgressBar2->setMaximum(int(m_memo3.size() - 1));
    const EventPeriod period =
        BuildEventListCore(m_memo3, m_memo1, [this](qsizetype i) { m_checkProgress->setValueSoon(int(i)); });
    m_checkProgress->flush(); // the last line's
    if (oneLine)
        m_checkProgress->setValue(1);
    ui->Label7->setText(QString::number(m_memo1.size()));
    ui->Label7->adjustSize(); // the labels are sized to their text, which was "0"
    ui->PlannerDatePicker2->setDateTime(period.earliest.toDateTime());
    ui->PlannerDatePicker3->setDateTime(period.latest.toDateTime());
    if (!haveLines) {
        ui->Button5->setEnabled(false);
        ui->Button6->setEnabled(false);
    }
}

void TForm1::Button6Click()
{
    if (m_memo1.isEmpty())
        return;

    // Qt's own dialog rather than the desktop's, so that it looks the same everywhere.
    QFileDialog SaveDialog1(this);
    SaveDialog1.setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1.setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite); // an existing file is replaced without a question
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setOption(QFileDialog::HideNameFilterDetails); // the filter reads "text file *.txt"
    SaveDialog1.setNameFilter(QStringLiteral("text file *.txt (*.txt)"));
    SaveDialog1.setDefaultSuffix(QStringLiteral("txt"));
    // The program's current folder is the system's (it leaves its start folder at start): the
    // dialog opens where the last export went, else in the user's documents or home folder.
    QString folder = m_exportFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    SaveDialog1.setDirectory(folder);
    if (SaveDialog1.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = SaveDialog1.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    m_exportFolder = QFileInfo(chosen.first()).absolutePath();
    WriteEventListFile(chosen.first(), m_memo1);
    ShowInfo(this, QStringLiteral("Выполнено"));
}
