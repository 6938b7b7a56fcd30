// The generic error report: every handler runs through RunHandler, and an escaping error
// is shown with the application title, an error icon and a full stop where it belongs.
#include "base/program_names.h"
#include "app/message_boxes.h"
#include "support/modal_answerer.h"

#include <QTest>
#include <QWidget>

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    // The rows expect a full stop after a letter, digit or '/', and none after '.', '!' or ')'. An
    // empty text stays empty.
    void fullStop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Нет связи" << "Нет связи.";
        QTest::newRow("digit") << "Ошибка 7734" << "Ошибка 7734.";
        QTest::newRow("full stop kept") << "Done." << "Done.";
        QTest::newRow("exclamation sorts before") << "Ошибка!" << "Ошибка!";
        QTest::newRow("bracket sorts before") << "code (5)" << "code (5)";
        QTest::newRow("slash sorts after") << "C:/" << "C:/.";
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ErrorReportText(text), shown);
    }

    void handlerErrorsAreReported()
    {
        // The answerer records every box shown while it exists, with its text, caption and icon.
        ModalAnswerer answerer;
        QWidget parent;
        bool after = false;
        // The throw comes before after = true, so after staying false shows that RunHandler does
        // not go on with the handler.
        RunHandler(&parent, [&] {
            throw MovrelError(QStringLiteral("Файл не записан"));
            after = true;
        });
        QVERIFY(!after);
        RunHandler(&parent, [] { throw std::runtime_error("plain"); });
        // A handler that throws nothing shows no box, so only two boxes are counted.
        RunHandler(&parent, [] {});
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[0].text, QStringLiteral("Файл не записан."));
        QCOMPARE(answerer.boxes[0].caption, ApplicationTitle());
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        // A std::runtime_error is reported by its message, with the full stop added.
        QCOMPARE(answerer.boxes[1].text, QStringLiteral("plain."));
    }

    // ShowInfo uses the application title and no icon. ShowError uses its own caption and the
    // critical icon, and shows its text as given.
    void boxes()
    {
        ModalAnswerer answerer;
        ShowInfo(nullptr, QStringLiteral("Выполнено"));
        ShowError(nullptr, QStringLiteral("Ошибка открытия сетевого интерфейса!"));
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[0].caption, ApplicationTitle());
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(answerer.boxes[1].caption, QStringLiteral("Ошибка"));
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[1].text, QStringLiteral("Ошибка открытия сетевого интерфейса!"));
    }
};

QTEST_MAIN(TestErrorReport)
#include "tst_error_report.moc"
