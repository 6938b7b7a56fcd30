#include "app/date_field.h"
#include "app/errors.h"
#include "app/fb_client.h"
#include "app/tform1.h"
#include "dbload/controller_load_lock.h"
#include "dbload/key_variant.h"
#include "download/event_records.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <optional>

namespace {

// The database column has no time zone, and neither has a controller's clock: the layer
// stores the calendar fields as given. A UTC-spec value carries them without any local-time
// conversion, so an event inside a daylight-saving gap keeps its time (and no time-zone
// lookup is paid per event).
QDateTime timestampOf(const EventTime &t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

// Bounds of a day on the events' time line.
EventTime dayStart(const QDate &d)
{
    return EventTime{d.year(), d.month(), d.day(), 0, 0, 0};
}
EventTime dayEnd(const QDate &d)
{
    return EventTime{d.year(), d.month(), d.day(), 23, 59, 59};
}

// The three statements of the run's key variant, prepared when the first event of the
// period needs them and kept for the rest of the run.
struct LoadStatements {
    LoadStatements(FbDatabase &db, const KeyVariantSql &sql)
        : duplicate(db, sql.duplicateQuery), keyHolder(db, sql.keyHolderQuery), insert(db, sql.insert)
    {
    }
    FbStatement duplicate;
    FbStatement keyHolder;
    FbStatement insert;
};

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_f;
};

// Refreshing the counters costs far more than checking a duplicate; the window is
// brought up to date a few times a second and when the run ends.
constexpr qint64 kDisplayIntervalMs = 60;

} // namespace

// Loading the events of the chosen period into the database. Each new event is committed
// on its own, so an error ends the run without undoing what was stored before it.
void TForm1::Button5Click()
{
    // Events belong to the controller they were read from; storing them under whatever the
    // MAC field shows now would file them under another controller.
    const QString field = edit1->currentText();
    const QString dvs = Memo1Controller.isEmpty() ? field : Memo1Controller;
    if (dvs != field) {
        ShowInfo(this, QStringLiteral("События считаны из контроллера %1, а в поле MAC указан «%2». "
                                      "Выберите контроллер %1 или считайте события заново. Ничего не загружено.")
                           .arg(Memo1Controller, field));
        return;
    }
    // A bound that cannot be read would widen the period to every event or load nothing.
    for (const auto &[picker, caption] : {std::pair{PlannerDatePicker2, Label4}, std::pair{PlannerDatePicker3, Label6}}) {
        if (picker->isUnreadable()) {
            QString name = caption->text();
            if (name.endsWith(QLatin1Char(':')))
                name.chop(1);
            ShowInfo(this, QStringLiteral("Поле «%1» содержит «%2», это не дата. Ничего не загружено.")
                               .arg(name, picker->text().trimmed()));
            picker->lineEdit()->setFocus();
            return;
        }
    }

    const QStringList lines = Memo1;
    const int n = static_cast<int>(lines.size());
    const LoadRunScope running(this);

    int loaded = 0;
    int duplicates = 0;
    int progress = 0;
    Label11->setText(QStringLiteral("0"));
    Label12->setText(QStringLiteral("0"));
    ProgressBar3->setValue(0);
    ProgressBar3->setMaximum(n);

    // The run holds the window's thread; the window is repainted here without handling
    // any input, so the operator sees the counters move and nothing else can start.
    auto showCounters = [&] {
        Label11->setText(QString::number(loaded));
        Label11->adjustSize();
        Label12->setText(QString::number(duplicates));
        Label12->adjustSize();
        ProgressBar3->setValue(progress);
        showStatus(QStringLiteral("загрузка: %1 из %2").arg(progress).arg(n));
        Label11->repaint();
        Label12->repaint();
        ProgressBar3->repaint();
    };

    const QList<QPushButton *> runButtons{Button5, Button6, Button2};
    for (QPushButton *b : runButtons) {
        b->setEnabled(false);
        b->repaint();
    }
    ScopeExit enableAgain([&] {
        for (QPushButton *b : runButtons)
            b->setEnabled(true);
    });
    // On an error the counters show the last line completed, before the report appears.
    std::optional<ScopeExit<decltype(showCounters)>> showOnExit;
    showOnExit.emplace(showCounters);

    // Event times are whole seconds, so the last second of the end day is the end's 23:59:59.999.
    // An empty field reads as the zero date, before every event.
    const QDate zeroDay = ZeroDateTime().date();
    const QDate first = PlannerDatePicker2->date(), last = PlannerDatePicker3->date();
    const int64_t start = dayStart(first.isValid() ? first : zeroDay).key();
    const int64_t end = dayEnd(last.isValid() ? last : zeroDay).key();
    const KeyVariant keys = variant();
    const bool eightByte = keys == KeyVariant::EightByte;

    ControllerLoadLock controllerLock; // one run per controller across workstations
    std::unique_ptr<LoadStatements> st;
    QElapsedTimer sinceShown;
    sinceShown.start();

    for (int i = 0; i < n; ++i) {
        const std::optional<EventTime> t = DecodeEventTime(lines[i]);
        if (!t)
            continue;
        const int64_t when = t->key();
        if (when >= start && when <= end) {
            if (!st) {
                if (!pFIBDatabase12 || !pFIBDatabase12->isConnected())
                    throw MovrelError(QStringLiteral("Нет соединения с базой данных"));
                controllerLock.acquireForRun(*pFIBDatabase12, dvs);
                st = std::make_unique<LoadStatements>(*pFIBDatabase12, SqlOf(keys));
            }
            const EventLineFields f = DeriveEventLineFields(lines[i]);
            const QDateTime dt = timestampOf(*t);

            FbStatement &dup = st->duplicate;
            dup.setText(QStringLiteral("dvs"), dvs);
            dup.setText(QStringLiteral("uid"), f.uid);
            if (eightByte)
                dup.setInt64(QStringLiteral("ekey"), f.keyValue);
            dup.setTimestamp(QStringLiteral("dt"), dt);
            dup.setInt32(QStringLiteral("evn"), f.evn);
            dup.setInt32(QStringLiteral("evnh"), f.evnh);
            if (dup.firstRow()) {
                ++duplicates;
            } else {
                QString usr = QStringLiteral("0");
                if (f.uid != NoKeyUid()) {
                    FbStatement &holder = st->keyHolder;
                    if (eightByte)
                        holder.setInt64(QStringLiteral("st"), f.keyValue);
                    else
                        holder.setText(QStringLiteral("st"), FormatKeyNumber(f.uid));
                    holder.setTimestamp(QStringLiteral("chd"), dt);
                    if (holder.firstRow())
                        usr = holder.isNull(0) ? QString() : holder.text(0);
                }

                FbStatement &ins = st->insert;
                ins.setTimestamp(QStringLiteral("dt"), dt);
                ins.setText(QStringLiteral("dvs"), dvs);
                ins.setInt32(QStringLiteral("evn"), f.evn);
                ins.setInt32(QStringLiteral("evnh"), f.evnh);
                ins.setText(QStringLiteral("uid"), f.uid);
                ins.setInt64(QStringLiteral("idh"), 0);
                ins.setInt64(QStringLiteral("usr"), StrToInt64OrZero(usr));
                if (eightByte) {
                    ins.setInt64(QStringLiteral("ekey"), f.keyValue);
                    ins.setText(QStringLiteral("ekeyh"), f.eightByteKeyText());
                }
                ins.execute();
                try {
                    pFIBDatabase12->commit();
                } catch (...) {
                    // The insert must not stay pending: the next run would take it for a
                    // duplicate, and the end of the program would drop it.
                    pFIBDatabase12->rollback();
                    throw;
                }
                ++loaded;
            }
        }
        progress = i + 1;
        if (sinceShown.elapsed() >= kDisplayIntervalMs) {
            showCounters();
            keepWindowAlive();
            sinceShown.restart();
        }
    }

    controllerLock.release();
    showOnExit.reset();
    showStatus(QString());
    ShowInfo(this, QStringLiteral("Выполнено"));
}
