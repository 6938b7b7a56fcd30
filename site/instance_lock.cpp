/*
 * Holds InstanceLock's shared parts: release on destruction, and the lock file's name inside the
 * site folder.
 */
#include "site/instance_lock.h"

#include <QDir>

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::lockFilePath(const QString &folder)
{
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')) && !f.endsWith(QDir::separator()))
        f += QLatin1Char('/');
    return f + QStringLiteral("settings.ini.lock");
}
