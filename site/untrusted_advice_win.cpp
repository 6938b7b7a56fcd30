#include "site/untrusted_advice.h"
#include "base/access_list_win.h"

// The commands an administrator runs (icacls names accounts by SID with "*", whatever the
// system's language): an owner who may not own it replaced by the Administrators group, the
// other accounts' entries removed, and a list of its own that inherits nothing. The site-wide
// settings are the administrator's: every user reads them, only administrators write them.
QString UntrustedAdvice(UntrustedWhat what, const TrustProblem &problem)
{
    const QString rules = QStringLiteral("Используются только файлы и папки, владелец которых — вы, SYSTEM или "
                                         "администраторы и которые не могут изменять другие пользователи. ");
    if (problem.isLink)
        return rules + QStringLiteral("Замените ссылку %1 самим файлом или папкой, либо укажите другой путь.").arg(problem.path);
    if (!problem.exists)
        return rules + QStringLiteral("Укажите другой путь.");
    const QString quoted = QLatin1Char('"') + problem.path + QLatin1Char('"');
    const QString inherit = problem.isFolder ? QStringLiteral("(OI)(CI)") : QString();
    const QString reader = what == UntrustedWhat::SiteWideSettings
        ? QStringLiteral("*S-1-5-32-545:%1RX").arg(inherit)
        : QStringLiteral("*%1:%2F").arg(SidText(CurrentUserSid()), inherit);
    QStringList commands;
    if (!problem.writerSids.isEmpty() && problem.writerSids.first() == problem.ownerSid)
        commands << QStringLiteral("icacls %1 /setowner *S-1-5-32-544").arg(quoted);
    QStringList removed;
    for (const QString &sid : problem.writerSids)
        removed << QLatin1Char('*') + sid;
    if (!removed.isEmpty())
        commands << QStringLiteral("icacls %1 /remove:g %2").arg(quoted, removed.join(QLatin1Char(' ')));
    commands << QStringLiteral("icacls %1 /inheritance:r /grant:r *S-1-5-18:%2F *S-1-5-32-544:%2F %3")
                    .arg(quoted, inherit, reader);
    return rules
        + QStringLiteral("Администратор исправляет права так (в командной строке администратора), либо укажите "
                         "другой путь:\n")
        + commands.join(QLatin1Char('\n'));
}
