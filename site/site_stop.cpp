/*
 * Builds the texts that end start-up, each closing with the same sentence that the application
 * will be closed. UntrustedStop is the only one that returns a whole SiteStop: it puts together
 * the kind of entry, the path as given, the path of the entry at fault and its reason, then takes
 * the detail from UntrustedAdvice for the platform.
 */
#include "site/site_stop.h"
#include "site/engine_client_library.h"
#include "site/untrusted_advice.h"

#include <QDir>

QString NoInterfacesText()
{
    return QStringLiteral("Сетевые интерфейсы не найдены. Приложение будет закрыто.");
}

QString NoSettingsText()
{
    return QStringLiteral("Файл настроек не найден. Приложение будет закрыто.");
}

QString NoClientLibraryText()
{
    // The file name comes from kClientLibraryFile, so the text always names the library the engine
    // looks for.
    return QStringLiteral("Библиотека %1 не найдена. Приложение будет закрыто.").arg(QLatin1String(kClientLibraryFile));
}

QString NoDatabaseText()
{
    return QStringLiteral("Невозможно соединиться с базой данных. Приложение будет закрыто.");
}

QString AnotherCopyText(const QString &folder)
{
    return QStringLiteral("Программа уже запущена из этой папки (%1). Приложение будет закрыто.").arg(folder);
}

QString ForeignLockText(const QString &lockFile)
{
    return QStringLiteral("Файл блокировки %1 принадлежит другому пользователю и не открывается: возможно, программа "
                          "уже запущена из этой папки. Приложение будет закрыто.")
        .arg(lockFile);
}

SiteStop UntrustedStop(UntrustedWhat what, const QString &subject, const TrustProblem &problem)
{
    QString name;
    switch (what) {
    case UntrustedWhat::SiteFolder: name = QStringLiteral("Папка настроек"); break;
    case UntrustedWhat::Settings: name = QStringLiteral("Файл настроек"); break;
    case UntrustedWhat::SiteWideSettings: name = QStringLiteral("Общий файл настроек"); break;
    case UntrustedWhat::Database: name = QStringLiteral("Файл базы данных"); break;
    }
    // Native separators, so on Windows the operator sees backslashes in the path they gave.
    const QString shown = QDir::toNativeSeparators(subject);
    // Owner and mode are added only when the entry exists; for a missing entry the text stops at
    // the reason.
    const QString text = problem.exists
        ? QStringLiteral("%1 %2 не используется: %3 — %4 (%5). Приложение будет закрыто.")
              .arg(name, shown, problem.path, problem.reason, problem.ownerAndMode())
        : QStringLiteral("%1 %2 не используется: %3 — %4. Приложение будет закрыто.")
              .arg(name, shown, problem.path, problem.reason);
    return SiteStop{text, UntrustedAdvice(what, problem)};
}
