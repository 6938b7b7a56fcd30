#include "app/tform1.h"
#include "app/date_field.h"
#include "app/mac_field.h"
#include "app/message_boxes.h"
#include "app/tform1_accessibility.h"
#include "db/database.h"
#include "link/hex.h"
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "site/command_line.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

// The form's images live in the static library: register them before the form loads.
static void initFormResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {
const QColor kWorkAreaColour(226, 235, 250);
}

// Screen readers name each field and bar by its caption and read each counter with its
// caption; the progress bars have no caption on the form, so they are named by what they show.
static void NameControlsForAccessibility(Ui::TForm1 &ui)
{
    auto captionText = [](const QLabel *label) {
        QString t = label->text().trimmed();
        if (t.endsWith(QLatin1Char(':')))
            t.chop(1);
        return t;
    };
    const std::pair<QLabel *, QWidget *> captioned[] = {
        {ui.Label9, ui.ComboBox1},          {ui.Label1, ui.edit1},   {ui.Label5, ui.Edit4},
        {ui.Label4, ui.PlannerDatePicker2}, {ui.Label6, ui.PlannerDatePicker3},
        {ui.Label2, ui.Label7},             {ui.Label8, ui.Label12}, {ui.Label10, ui.Label11},
    };
    for (const auto &[caption, control] : captioned) {
        caption->setBuddy(control);
        if (!qobject_cast<QLabel *>(control))
            control->setAccessibleName(captionText(caption));
    }
    ui.edit1->lineEdit()->setAccessibleName(captionText(ui.Label1));
    ui.PlannerDatePicker2->lineEdit()->setAccessibleName(captionText(ui.Label4));
    ui.PlannerDatePicker3->lineEdit()->setAccessibleName(captionText(ui.Label6));
    ui.ProgressBar1->setAccessibleName(QStringLiteral("Чтение памяти контроллера"));
    ui.ProgressBar2->setAccessibleName(QStringLiteral("Проверка записей"));
    ui.ProgressBar3->setAccessibleName(QStringLiteral("Загрузка событий в БД"));
    ui.Image3->setAccessibleName(ApplicationTitle());
    // Empty while idle, so it needs a name of its own; with a text, the name goes on with it
    // (app/status_line.cpp).
    ui.LabelStatus->setAccessibleName(QStringLiteral("Состояние"));
}

TForm1::TForm1(KeyVariant variant, const SiteFolder &site, QWidget *parent)
    : QWidget(parent), m_startup(site, SiteStartup::Mode::Window), m_link(new ControllerLink(ResponseSlot, this)),
      ui(std::make_unique<Ui::TForm1>()), m_variant(variant)
{

    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    setFont(font);

    initFormResources();
    ui->setupUi(this);

    setWindowTitle(WindowCaption(m_variant));
    setWindowIcon(QIcon(QStringLiteral(":/images/movrel.png")));
    // Fixed single border: minimise and close only, no resizing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(411, 643);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWorkAreaColour);
    setPalette(pal);
    setAutoFillBackground(true);

    for (QLabel *l : {ui->Label9, ui->Label1, ui->Label5, ui->Label2, ui->Label7, ui->Label4, ui->Label6, ui->Label8, ui->Label12, ui->Label10, ui->Label11})
        l->adjustSize();
    NameControlsForAccessibility(*ui);

    ui->Label5->hide();
    ui->Edit4->hide();
    for (QProgressBar *bar : {ui->ProgressBar1, ui->ProgressBar2, ui->ProgressBar3})
        ThrottleAccessibleValueNotices(bar);

    m_statusLine = new StatusLine(ui->LabelStatus, this);
    m_pageProgress = new PacedProgress(ui->ProgressBar1, this);
    m_checkProgress = new PacedProgress(ui->ProgressBar2, this);
    ui->ProgressBar1->setRange(0, 12286);

    // Only the checked radio button is a Tab stop, as in a Windows dialog.
    auto radioTabStops = [this] {
        ui->RadioButton1->setFocusPolicy(ui->RadioButton1->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        ui->RadioButton2->setFocusPolicy(ui->RadioButton2->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    radioTabStops();
    connect(ui->RadioButton1, &QRadioButton::toggled, this, radioTabStops);
    connect(ui->RadioButton1, &QRadioButton::toggled, this, [this] { RunHandler(this, [this] { RadioButton1Click(); }); });
    connect(ui->RadioButton2, &QRadioButton::toggled, this, [this] { RunHandler(this, [this] { RadioButton2Click(); }); });
    connect(ui->ComboBox1, &QComboBox::activated, this, [this] { RunHandler(this, [this] { ComboBox1Change(); }); });
    connect(ui->edit1, &QComboBox::editTextChanged, this, [this] { RunHandler(this, [this] { edit1Change(); }); });
    // A pick that leaves the text as it was (the operator typed the entry's MAC first) still
    // has to show the entry's stored address.
    connect(ui->edit1, &QComboBox::activated, this, [this] { RunHandler(this, [this] { edit1Change(); }); });
    // Nothing starts while a loading run holds the thread: the window lets timers and socket
    // notifiers run then, and a click that gets through that way must not nest a second operation.
    connect(ui->Button4, &QPushButton::clicked, this, [this] { if (!m_loadRunning) RunHandler(this, [this] { Button4Click(); }); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { if (!m_loadRunning) RunHandler(this, [this] { Button2Click(); }); });
    connect(ui->Button5, &QPushButton::clicked, this, [this] { if (!m_loadRunning) RunHandler(this, [this] { Button5Click(); }); });
    connect(ui->Button6, &QPushButton::clicked, this, [this] { if (!m_loadRunning) RunHandler(this, [this] { Button6Click(); }); });

    // The first control of the Tab order that can take the focus (Edit4 is hidden).
    ui->Button4->setFocus();

    // One copy per site folder: a second copy binds no port and stops in FormCreate.
    if (m_startup.takeLock() != InstanceLock::State::HeldByOther)
        setupUdp();
}

TForm1::~TForm1()
{
    EndRawSender();
    closeUdp();
}

void TForm1::RadioButton1Click()
{
    if (!ui->RadioButton1->isChecked())
        return;
    ui->Label9->show();
    ui->ComboBox1->show();
    ui->Label5->hide();
    ui->Edit4->hide();
}

void TForm1::RadioButton2Click()
{
    if (!ui->RadioButton2->isChecked())
        return;
    EndRawSender(); // IpMode needs no raw frames
    ui->Label9->hide();
    ui->ComboBox1->hide();
    ui->Label5->show();
    ui->Edit4->show();
}

void TForm1::ComboBox1Change()
{
    m_selectedAdapterIndex = ui->ComboBox1->currentIndex();
    EndRawSender(); // the next MacMode send opens the interface now chosen
}

QChar TForm1::Edit1KeyPress(QChar typed)
{
    return MacField::acceptKey(typed);
}

void TForm1::edit1Change()
{
    ShowControllerIp();
}

void TForm1::ShowControllerIp()
{
    // A list entry counts as selected only while the field still shows it: typing over a
    // picked controller deselects it, as the operator expects.
    int i = ui->edit1->currentIndex();
    if (i >= 0 && ui->edit1->itemText(i) != ui->edit1->currentText())
        i = -1;
    const QString s = (i >= 0 && i < m_comboBox4.size()) ? m_comboBox4.at(i) : QString();
    // A stored address that is not 8 hex digits is never made into a host name: the
    // controller is refused when asked by IP, naming the value.
    m_badStoredIp.clear();
    if (!s.isEmpty() && !IsStoredIpText(s)) {
        m_badStoredIp = s;
        ui->Edit4->clear();
    } else if (!s.isEmpty())
        ui->Edit4->setText(HexIpToDotted(s));
    else if (ui->edit1->currentText().size() == 12)
        ui->Edit4->setText(ControllerIpFromMac(ui->edit1->currentText()));
}

void TForm1::showStatus(const QString &text)
{
    m_statusLine->show(text);
}

// A download asks thousands of pages a second; every change of the line is a repaint and an
// accessibility event: the line follows at StatusLine's pace.
void TForm1::showStatusSoon(const QString &text)
{
    m_statusLine->showSoon(text);
}

QString TForm1::statusText() const
{
    return m_statusLine->text();
}

void TForm1::keepWindowAlive()
{
    // Paint, expose, move and the window manager's pings and close requests are handled;
    // keys and mouse clicks wait in the queue. They reach the window only after the run,
    // when its closing box blocks the window, so none of them acts on it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::closeWhenIdle()
{
    QTimer::singleShot(0, this, [this] {
        // A box still open (the run's "Выполнено", an error report) is answered first.
        if (m_sessionRunning || m_loadRunning || QApplication::activeModalWidget()) {
            QTimer::singleShot(50, this, [this] { closeWhenIdle(); });
            return;
        }
        close();
    });
}

TForm1::LoadRunScope::LoadRunScope(TForm1 *form) : m_form(form)
{
    m_form->m_loadRunning = true;
}

TForm1::LoadRunScope::~LoadRunScope()
{
    m_form->m_loadRunning = false;
    m_form->showStatus(QString());
    if (m_form->m_closePending) {
        m_form->m_closePending = false;
        m_form->closeWhenIdle();
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_sessionRunning || m_loadRunning) {
        // The session or the run finishes first; the window closes when it has ended.
        m_closePending = true;
        event->ignore();
        return;
    }
    EndRawSender();
    RunHandler(this, [this] { FormClose(); });
    event->accept();
}
