#include "site/site_stop.h"
#include "site/engine_client_library.h"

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
    const QString text = problem.exists
        ? QStringLiteral("%1 %2 не используется: %3 — %4 (%5). Приложение будет закрыто.")
              .arg(name, subject, problem.path, problem.reason, problem.ownerAndMode())
        : QStringLiteral("%1 %2 не используется: %3 — %4. Приложение будет закрыто.")
              .arg(name, subject, problem.path, problem.reason);
    QString change;
    if (problem.reason.contains(QStringLiteral("по списку доступа")))
        change = QStringLiteral("Уберите из списка доступа %1 записи других пользователей и групп (setfacl -b), "
                                "либо укажите другой путь.")
                     .arg(problem.path);
    else if (problem.reason.startsWith(QStringLiteral("не существует")))
        change = QStringLiteral("Создайте эту папку сами (mkdir -m 700) или укажите путь в папке, куда не могут "
                                "писать другие пользователи.");
    else if (problem.isLink)
        change = QStringLiteral("Замените ссылку %1 самим файлом или папкой, либо укажите другой путь.").arg(problem.path);
    else
        change = QStringLiteral("Сделайте владельцем %1 себя или root (chown) и запретите запись группе и остальным "
                                "(chmod go-w), либо укажите другой путь.")
                     .arg(problem.path);
    return SiteStop{text,
                    QStringLiteral("Используются только файлы и папки, которые принадлежат вам или root и в которые "
                                   "не могут писать другие пользователи. ")
                        + change};
}
