#include "app/date_field.h"
#include "app/message_boxes.h"
#include "app/tform1.h"
#include "base/scope_exit.h"
#include "db/database.h"
#include "dbload/load_run.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

// Loading the events of the chosen period into the database (dbload/load_run.cpp).
void TForm1::Button5Click()
{
    const LoadRequest request{{}, ui->PlannerDatePicker2->date(), ui->PlannerDatePicker3->date(), m_memo1Controller,
                              controllerIdOf(ui->edit1->currentText()), m_memo1};
    if (const std::optional<QString> refused = LoadRun::refusal(request)) {
        ShowInfo(this, *refused);
        return;
    }
    if (!loadPeriodReadable())
        return;

    // Marks the run (handlers reached meanwhile start nothing) and empties the status line
    // however it ends.
    const LoadRunScope running(this);
    ui->Label11->setText(QStringLiteral("0"));
    ui->Label12->setText(QStringLiteral("0"));
    ui->ProgressBar3->setValue(0);
    ui->ProgressBar3->setMaximum(static_cast<int>(request.lineCount()));

    const QList<QPushButton *> runButtons{ui->Button5, ui->Button6, ui->Button2};
    for (QPushButton *b : runButtons) {
        b->setEnabled(false);
        b->repaint();
    }
    ScopeExit enableAgain([&] {
        for (QPushButton *b : runButtons)
            b->setEnabled(true);
    });
    LoadRun(pFIBDatabase12.get(), variant()).run(request, [this](const LoadCounters &c) { showLoadCounters(c); });
    showStatus(QString());
    ShowInfo(this, QStringLiteral("Выполнено"));
}

// A bound that cannot be read would widen the period to every event or load nothing.
bool TForm1::loadPeriodReadable()
{
    for (const auto &[picker, caption] : {std::pair{ui->PlannerDatePicker2, ui->Label4}, std::pair{ui->PlannerDatePicker3, ui->Label6}}) {
        if (picker->isUnreadable()) {
            QString name = caption->text();
            if (name.endsWith(QLatin1Char(':')))
                name.chop(1);
            ShowInfo(this, QStringLiteral("Поле «%1» содержит «%2», это не дата. Ничего не загружено.")
                               .arg(name, picker->text().trimmed()));
            picker->lineEdit()->setFocus();
            return false;
        }
    }
    return true;
}

// The run holds the window's thread; the window is repainted here without handling any
// input, so the operator sees the counters move and nothing else can start.
void TForm1::showLoadCounters(const LoadCounters &counters)
{
    ui->Label11->setText(QString::number(counters.loaded));
    ui->Label11->adjustSize();
    ui->Label12->setText(QString::number(counters.duplicates));
    ui->Label12->adjustSize();
    ui->ProgressBar3->setValue(counters.lines);
    showStatus(QStringLiteral("загрузка: %1 из %2").arg(counters.lines).arg(ui->ProgressBar3->maximum()));
    ui->Label11->repaint();
    ui->Label12->repaint();
    ui->ProgressBar3->repaint();
    // Paint, move and timer events go on; input waits until the run is over.
    keepWindowAlive();
}
