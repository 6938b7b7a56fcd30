#pragma once
// One start-up for the window and for --collect: the one-copy lock, the network interfaces,
// settings.ini, the client library, the connection and the controller list, in that order.
// It returns what it found, or the stop that ends the program with its text (and, in its
// details, the settings.ini read); the window shows a stop as an error box, --collect
// prints it. Widget-free.
#include "base/file_trust.h"
#include "db/client_library.h"
#include "link/capture_devices.h"
#include "site/instance_lock.h"
#include "site/site_database.h"
#include "site/site_folder.h"
#include "site/site_stop.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FbDatabase;
class Registry;

// Trims leading and trailing blanks and control characters, as device names are stored.
QString TrimControl(const QString &text);

// One row of the interface list: one IPv4 address of a capture device.
struct InterfaceRow {
    QString device;  // the capture device's name, trimmed (the window's ComboBox2)
    QString address; // the address, dotted (ComboBox3)
    QString display; // "[address] friendly name or description" (ComboBox1)
};

// The interface lists as the capture library gives them, in its order.
struct InterfaceList {
    QList<InterfaceRow> rows;
    QStringList devices; // every device's trimmed name, with or without an IPv4 address
};

// The row chosen for `saved` (the interface of settings.ini, or one asked for): the last row
// of that device; without one, the first row whose address does not start with 0, else row 0;
// -1 when there are no rows.
int ChooseInterfaceRow(const QList<InterfaceRow> &rows, const QString &saved);
// The last row of `device`; -1 when it has none.
int LastRowOfDevice(const QList<InterfaceRow> &rows, const QString &device);

struct SiteStartupResult {
    std::optional<SiteStop> stop;
    // Another step's error (settings.ini unwritable, the controller query failed): the
    // sequence ended at that step, with what the earlier steps found.
    std::exception_ptr error;
    bool interfacesListed = false;
    InterfaceList interfaces;
    int chosenInterface = -1;
    QString savedInterface;  // settings.ini's interface, as read
    // The client library, the database folder and file, as far as start-up got; it makes
    // another attachment the same way (a collection that loads several controllers side by side).
    SiteDatabase siteDatabase;
    std::unique_ptr<FbDatabase> database;
    bool controllersListed = false;
    QList<ControllerRow> controllers;
};

class SiteStartup {
public:
    enum class Mode {
        Window,  // lists the interfaces (a stop when it cannot) and writes settings.ini's defaults
        Collect, // lists the interfaces only when asked (interfaceList()) and writes nothing
    };
    SiteStartup(SiteFolder site, Mode mode);

    // The seams a test may set; unset, the capture library, the system's registry answers
    // and the system's client library are used.
    std::function<std::optional<QList<CaptureDevice>>()> captureDeviceSource;
    std::shared_ptr<const Registry> registry;
    QString systemClientLibraryName = FbSystemClientLibraryName();

    const SiteFolder &site() const { return m_site; }

    // The first step, taken before the port is bound: the user's folder made and filled on
    // first start, then the one-copy lock of the site folder. An error making the folder is
    // kept for run() to report.
    InstanceLock::State takeLock();
    bool anotherCopyRunning() const { return m_lock.state() == InstanceLock::State::HeldByOther; }

    // The rest of the sequence; takes the lock first when takeLock() was not called.
    // Never throws: a stop or an error ends it, noted in the result.
    SiteStartupResult run();

    // The capture library's interfaces, listed once; nullopt when it lists none.
    const std::optional<InterfaceList> &interfaceList();

    // Stores the operator's interface, only when settings.ini does not hold it already: an
    // installed settings.ini the operator may not change is then not written at every close.
    // Nothing is stored when start-up did not get as far as settings.ini.
    void storeInterface(const QString &device);

private:
    void runSteps(SiteStartupResult &found);
    // After a stop: a settings.ini this start made (the site-wide copy, the interface, the
    // default DB_path) is removed, so the next start copies the site-wide file again; one that
    // was there before is put back as it was.
    void undoStartupWrites();
    SiteStop stopWithSettings(const QString &text, const QString &detail = QString()) const;
    const Registry &registryToUse();

    SiteFolder m_site;
    Mode m_mode;
    InstanceLock m_lock;
    bool m_lockTaken = false;
    bool m_settingsReached = false; // the window's start-up got as far as reading settings.ini
    bool m_settingsCopied = false;  // takeLock() copied the site-wide file in
    bool m_settingsExisted = true;  // settings.ini was there before this start
    std::optional<QByteArray> m_settingsBefore; // its bytes then, when they could be read
    std::exception_ptr m_prepareError;
    std::optional<SiteStop> m_untrusted; // the site folder, settings.ini or the site-wide file
    std::shared_ptr<const Registry> m_systemRegistry;
    std::optional<std::optional<InterfaceList>> m_interfaces;
};
