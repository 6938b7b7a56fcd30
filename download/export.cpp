// The event list in the window, and its export to a text file.
#include "app/date_field.h"
#include "app/errors.h"
#include "app/tform1.h"
#include "download/event_records.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

void TForm1::BuildEventList()
{
    // An empty RawRecordList (a whole memory without a single kept record) has no progress
    // to show; it ends like a list of which no line decodes.
    const bool haveLines = !Memo3.isEmpty();
    if (haveLines)
        ProgressBar2->setMaximum(int(Memo3.size() - 1));
    const EventPeriod period =
        BuildEventListCore(Memo3, Memo1, [this](qsizetype i) { ProgressBar2->setValue(int(i)); });
    Label7->setText(QString::number(Memo1.size()));
    Label7->adjustSize(); // the labels are sized to their text, which was "0"
    PlannerDatePicker2->setDateTime(period.earliest.toDateTime());
    PlannerDatePicker3->setDateTime(period.latest.toDateTime());
    if (!haveLines) {
        Button5->setEnabled(false);
        Button6->setEnabled(false);
    }
}

namespace {

// Ends the export with `message` ("... \"%1\": %2", the path and the reason), the system's
// own words as detail: with the error number when it is the one behind them.
[[noreturn]] void fail(const QString &message, const QString &path, const QFileDevice &file)
{
    const int err = errno; // before anything else can change it
    const QString why = file.errorString();
    QString detail = why;
    if (err != 0 && QString::fromLocal8Bit(strerror(err)) == why)
        detail = QStringLiteral("%1 (errno %2)").arg(why).arg(err);
    throw MovrelError(message.arg(path, why), QStringLiteral("%1: %2").arg(path, detail));
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, file size limit) shows in write()'s count. Through
    // Qt's buffer it would be lost at commit(), which then reports a truncated file as saved.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, file);
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
}

// A device or pipe chosen as the target cannot be replaced by renaming; it is written in place.
void writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(QStringLiteral("Не удалось открыть файл \"%1\": %2"), path, file);
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
}

// A link is followed only when it leads somewhere and is not a trap: a dangling link would
// create a file wherever it points, and another user's link in a shared sticky folder (/tmp)
// may point at any file the operator (or root) can write.
void refuseUnsafeLink(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return;
    struct stat target {};
    if (::stat(name.constData(), &target) != 0)
        throw MovrelError(
            QStringLiteral("Файл \"%1\" не сохранён: это ссылка на файл, которого нет").arg(path));
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folder {};
    if (link.st_uid != ::geteuid() && ::stat(folderName.constData(), &folder) == 0 && (folder.st_mode & S_ISVTX))
        throw MovrelError(
            QStringLiteral("Файл \"%1\" не сохранён: это ссылка другого пользователя в общей папке").arg(path));
}

} // namespace

void TForm1::Button6Click()
{
    if (Memo1.isEmpty())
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
    if (SaveDialog1.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = SaveDialog1.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString path = chosen.first();

    refuseUnsafeLink(path);
    const QByteArray bytes = EventListFileBytes(Memo1);
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir())
        writeInPlace(path, bytes);
    else
        writeAtomically(path, bytes);
    ShowInfo(this, QStringLiteral("Выполнено"));
}
