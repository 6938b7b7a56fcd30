/*
 * Gives the POSIX advice for a refused file or folder: a fixed sentence stating the ownership
 * rule, then one change picked from the problem.
 */
#include "site/untrusted_advice.h"

QString UntrustedAdvice(UntrustedWhat, const TrustProblem &problem)
{
    QString change;
    // The tests run in order and match the reason's wording: access-list wording first, then a
    // missing folder, then a link. Anything else gets the chown and chmod advice.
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
    // The rule sentence ends with a blank so the change can follow it directly.
    return QStringLiteral("Используются только файлы и папки, которые принадлежат вам или root и в которые "
                          "не могут писать другие пользователи. ")
        + change;
}
