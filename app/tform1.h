#pragma once
// The main window. It holds the controls, the lists the subsystems hand to each other,
// the UDP endpoints and the database connection. Handlers stay thin: the work lives in
// the widget-free parts under link/, download/ and dbload/.
//
// Members are grouped by the .cpp that defines them:
//   app/tform1.cpp            window, mode switch, ShowControllerIp (the MAC field: app/mac_field.cpp)
//   app/tform1_startup.cpp    FormCreate, FormClose (the sequence itself: site/site_startup.cpp)
//   app/tform1_link.cpp       the controller link: IdUDPServer1UDPRead, SendCommandByIp,
//                             SendCommandByMac, EndRawSender (over ControllerLink)
//   app/tform1_download.cpp   Button2Click, Button4Click, WaitForResponse, Button6Click, BuildEventList
//   app/tform1_load.cpp       Button5Click (the run itself: dbload/load_run.cpp)
//   app/tform1_memory.cpp     what a session's end tells of the memory (dbload/memory_fill.cpp)
#include "app/status_line.h"
#include "app/mac_field.h"
#include "base/program_names.h"
#include "dbload/memory_fill.h"
#include "site/site_startup.h"
#include "ui_tform1.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;
class QTimer;
class FbDatabase;
struct LoadCounters;
struct PageLoop;
class Registry;
struct CaptureDevice;
class ControllerLink;

class TForm1 : public QWidget {
    Q_OBJECT
    // First member, so its lock is let go last, after the sockets and the database.
    SiteStartup m_startup;

public:
    // `site`: where settings.ini, its lock and the default database folder are, and the
    // program file's folder (the client library beside the program).
    TForm1(KeyVariant variant, const SiteFolder &site, QWidget *parent = nullptr);
    ~TForm1() override;

    KeyVariant variant() const { return m_variant; }
    const SiteFolder &site() const { return m_startup.site(); }

    // ---- start-up and close (app/tform1_startup.cpp) ----
    void FormCreate();
    // True when start-up asked the program to end (one of the four stop conditions).
    bool startupStopped() const { return m_startupStopped; }
    void FormClose();
    // True when another copy of the program runs from the same folder: this window bound no
    // port, and FormCreate stops before it touches settings.ini or the database.
    bool anotherCopyRunning() const { return m_startup.anotherCopyRunning(); }
    // Start-up seams for tests; unset, start-up asks the capture library, the system's
    // registry answers and the system's client library.
    std::function<std::optional<QList<CaptureDevice>>()> captureDeviceSource;
    std::shared_ptr<const Registry> registry;
    QString systemClientLibraryName = FbSystemClientLibraryName();

    // ---- controls, by their object names in tform1.ui ----
    // Read-only access for the window's own views (status, bars, fields) and for tests, which
    // click and type into them as the operator does. LabelStatus is the line under the progress
    // bars; ProgressBar1 counts the pages of a session, ProgressBar2 the records checked,
    // ProgressBar3 the events loaded.
    const Ui::TForm1 &controls() const { return *ui; }

    // ---- hidden lists and texts: filled by start-up and the download session only ----
    const QStringList &ComboBox2() const { return m_comboBox2; } // capture device name of each interface row
    const QStringList &ComboBox3() const { return m_comboBox3; } // IPv4 address (dotted) of each interface row
    const QStringList &ComboBox4() const { return m_comboBox4; } // stored ip of each controller row of edit1
    const QStringList &Memo3() const { return m_memo3; }         // RawRecordList
    const QStringList &Memo1() const { return m_memo1; }         // EventList
    // The controller (MAC text) the EventList was read from: the MAC field at the start of
    // the session that built it. Empty for a list no session built.
    const QString &Memo1Controller() const { return m_memo1Controller; }
    // Row of the chosen network interface in ComboBox1/ComboBox2/ComboBox3; -1 when none.
    int SelectedAdapterIndex() const { return m_selectedAdapterIndex; }
    QString DBAdvEdit1;    // database folder

    // ---- small handlers (app/tform1.cpp) ----
    void RadioButton1Click();
    void RadioButton2Click();
    void ComboBox1Change();
    // Key filter of the MAC field (app/mac_field.cpp): the character to insert, or QChar() to drop it.
    static QChar Edit1KeyPress(QChar typed);
    void edit1Change();
    void ShowControllerIp();

    // ---- controller link (app/tform1_link.cpp) ----
    void IdUDPServer1UDPRead(const QByteArray &datagram, const QHostAddress &sender);
    void SendCommandByIp(const QString &host, const QString &body);
    void SendCommandByMac(const QString &mac, const QString &body);
    // Ends the raw-frame helper, if one runs (session over, mode or interface changed, close).
    void EndRawSender();
    // The helper that MacMode starts: movrel-rawsend beside the program file. Empty means that
    // default; tests point it at the build folder.
    QString rawSendHelperPath;
    static QString defaultRawSendHelperPath();
    qint64 rawSenderProcessId() const; // 0 when no helper runs
    QUdpSocket *IdUDPServer1 = nullptr;   // listener on port 7714, IPv4
    QUdpSocket *IdUDPServer1V6 = nullptr; // listener on port 7714, IPv6
    QUdpSocket *mainUDP = nullptr;        // sender to port 7715
    // False when port 7714 could not be bound at start: no answer can arrive, and
    // listenerErrorText() says why in words for the operator.
    bool listenerActive() const;
    QString listenerErrorText() const;
    // The controller the last request went to; answers from any other address are dropped.
    // Null before the first request. A MacMode request also accepts the address Edit4 showed
    // then (the controller's stored address), as `lastRequestAlternative()`; null otherwise.
    const QHostAddress &lastRequestAddress() const;
    const QHostAddress &lastRequestAlternative() const;
    ControllerLink &link() const { return *m_link; }

    // ---- download (download/) ----
    void Button2Click();
    void Button4Click();
    void Button6Click();
    void BuildEventList();  // Memo3 -> Memo1, Label7, the period pickers
    void WaitForResponse();
    // For tests only: shortens the wait per attempt (5000 ms in the program).
    void setResponseWaitForTests(int milliseconds) { m_responseWaitMs = milliseconds; }
    bool sessionRunning() const { return m_sessionRunning; }
    // The controller the MAC field names, spelt as fb_dvs spells it (the ids of edit1's list).
    QString controllerIdOf(const QString &fieldText) const;
    // The box that refuses a raw frame to a MAC field text that is no controller's MAC.
    static QString notAMacText(const QString &fieldText);
    // The status line after a session read the whole memory, and the box naming the events
    // the controller may have overwritten before they were collected (app/tform1_memory.cpp).
    static QString memoryFillText(int records);
    static QString overwrittenText(const QString &controller, const OverwrittenPeriod &period);

    // ---- database (app/tform1_startup.cpp, app/tform1_load.cpp) ----
    void Button5Click();
    bool loadRunning() const { return m_loadRunning; }
    // Marks a loading run for as long as it lives. A close asked for meanwhile waits for the
    // run's end; the status line is emptied when it ends, however it ends.
    class LoadRunScope {
    public:
        explicit LoadRunScope(TForm1 *form);
        ~LoadRunScope();
        LoadRunScope(const LoadRunScope &) = delete;
        LoadRunScope &operator=(const LoadRunScope &) = delete;

    private:
        TForm1 *m_form;
    };

    // ---- operator feedback (app/tform1.cpp) ----
    // The status line under the progress bars; the empty text when nothing is awaited.
    void showStatus(const QString &text);
    // The same, at most every kStatusIntervalMs: for texts that follow each other fast.
    void showStatusSoon(const QString &text);
    static constexpr qint64 kStatusIntervalMs = StatusLine::kIntervalMs;
    QString statusText() const;
    // Lets the window repaint, move and answer the desktop's pings while a loading run holds
    // the thread. Input (keys, mouse) stays queued until the run ends; called a few times a
    // second, at the counters' cadence.
    void keepWindowAlive();
    // Closes the window once no handler and no box is in the way any more (a close asked for
    // during a download session or a loading run).
    void closeWhenIdle();
    std::unique_ptr<FbDatabase> pFIBDatabase12;

private:
    // What start-up found, into the window's lists and fields (app/tform1_startup.cpp).
    void applyStartup(SiteStartupResult &found);
    // The loading run's window part (app/tform1_load.cpp).
    bool loadPeriodReadable();
    void showLoadCounters(const LoadCounters &counters);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setupUdp();   // app/tform1_link.cpp
    void closeUdp();   // app/tform1_link.cpp
    void showListenerBox(); // app/tform1_link.cpp
    QString m_listenerBox;  // why port 7714 could not be bound, until the operator is told
    bool m_startupRunning = false; // FormCreate runs: its boxes come first
    void clearSessionView();    // app/tform1_download.cpp
    bool sessionInputsReady();  // app/tform1_download.cpp
    PageLoop sessionLoop();     // app/tform1_download.cpp
    std::optional<MemoryFill> downloadSession(); // app/tform1_download.cpp
    // The memory a session read to the end: its records, and what the site lacks of it
    // (app/tform1_memory.cpp).
    MemoryFill sessionMemoryFill(const QString &controller);
    void tellMemoryFill(const MemoryFill &fill);
    ControllerLink *m_link; // child of the window

    std::unique_ptr<Ui::TForm1> ui;
    KeyVariant m_variant;
    QStringList m_comboBox2, m_comboBox3, m_comboBox4, m_memo3, m_memo1;
    QString m_memo1Controller;
    QString m_exportFolder; // the folder of this run's last export, where the next save dialog opens
    int m_selectedAdapterIndex = -1;
    bool m_startupStopped = false;
    bool m_sessionRunning = false; // a download session is pumping events
    QString m_badStoredIp;         // the chosen controller's stored ip when it is not 8 hex digits
    bool m_closePending = false;   // the operator asked to close during a session or a run
    bool m_loadRunning = false;    // a loading run holds the thread (dbload/)
    int m_responseWaitMs = 5000;   // wait per attempt of a page request (download/)
    StatusLine *m_statusLine = nullptr;
    PacedProgress *m_pageProgress = nullptr;  // ProgressBar1: the pages of a session
    PacedProgress *m_checkProgress = nullptr; // ProgressBar2: the records checked for the event list
};
