#pragma once
// One copy of the program per site folder (the folder of settings.ini). Two copies on one settings.ini and one
// database would overwrite each other's interface choice and fight over port 7714 and the
// embedded database, so the second one must end before it touches any of them.
//
// The lock is an flock() (LockFileEx on Windows) on a file beside settings.ini. The kernel drops it when the
// process ends however it ends, so a crash never leaves a stale lock behind. On Windows every
// copy also holds a mutex named after the site folder, which alone guards a folder where no
// lock file can be opened (settings.ini itself is never locked there: its locks are mandatory).
// Widget-free: a run without a window takes the same lock.
#include <QString>

class InstanceLock {
public:
    enum class State {
        Held,       // this process holds the folder
        HeldByOther, // another process holds it: this one must end
        Unavailable, // no lock file could be opened (read-only folder without one); runs unguarded
        Foreign,     // a lock file is there that this user cannot open (another user's): another
                     // copy may hold it, and no weaker lock stands in for it
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock of `folder` (the site folder, where settings.ini lives). Never waits.
    State acquire(const QString &folder);
    void release();
    State state() const { return m_state; }
    // The file the lock was taken on (or tried), and why it could not be opened.
    QString path() const { return m_path; }
    QString errorText() const { return m_error; }

    // The lock file of a site folder.
    static QString lockFilePath(const QString &folder);

private:
    qintptr m_fd = -1; // the lock file: a descriptor, or a HANDLE on Windows
    qintptr m_mutex = -1; // Windows: the site folder's mutex, a HANDLE
    QString m_mutexName;
    State m_state = State::Unavailable;
    QString m_path;
    QString m_error;
};
