// The window tests' mouse click refuses what the operator could not click: a hidden, a
// disabled or a covered button, or one under a modal box, is never clicked and fails the step.
#include "support/form_fixture.h"

#include "app/date_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class OperatorClickTest : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatTheOperatorCannotClick_data()
    {
        QTest::addColumn<QString>("state");
        // The test does not read the text of rows that expect the click to be given; for the other
        // rows it is compared only as a prefix of the reason that ClickOn returns.
        QTest::addColumn<QString>("refusal"); // part of the reason given; empty: the click is given
        QTest::newRow("shown and free") << "free" << "";
        QTest::newRow("hidden") << "hidden" << "Target is not visible";
        QTest::newRow("window not shown") << "no window" << "Target is not visible";
        QTest::newRow("disabled") << "disabled" << "Target is not enabled";
        QTest::newRow("under a modal box") << "modal box" << "Target is under the modal";
        // The refusal names the widget found at the Target's centre by its objectName, so it has
        // to match the names set on the cover and on the front window.
        QTest::newRow("covered by another widget") << "covered" << "Target is covered at its centre by Cover";
        QTest::newRow("under another window") << "other window" << "Target is covered at its centre by Front";
    }
    void refusesWhatTheOperatorCannotClick()
    {
        QFETCH(QString, state);
        QFETCH(QString, refusal);
        QWidget window;
        window.setObjectName(QStringLiteral("Window"));
        window.resize(300, 200);
        auto *layout = new QVBoxLayout(&window);
        auto *target = new QPushButton(QStringLiteral("Target"), &window);
        target->setObjectName(QStringLiteral("Target"));
        layout->addWidget(target);
        layout->addWidget(new QPushButton(QStringLiteral("Other"), &window));
        // Each emitted clicked signal is counted, so the test can tell whether a refused step
        // really sent nothing.
        int clicks = 0;
        connect(target, &QPushButton::clicked, this, [&] { ++clicks; });
        // In the "no window" row the window is never shown, so the Target is not visible even
        // though it was never hidden itself.
        if (state != QLatin1String("no window")) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        // The box, cover and front window are built for every row, but only the branch for the
        // row's state shows one of them; the front window has no parent, so it is a separate
        // top-level window.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Box"), QStringLiteral("A box over the window"),
                        QMessageBox::Ok, &window);
        QLabel cover(QStringLiteral("over it"), &window);
        QWidget front;
        front.setObjectName(QStringLiteral("Front"));
        cover.setObjectName(QStringLiteral("Cover"));
        if (state == QLatin1String("hidden")) {
            target->hide();
        } else if (state == QLatin1String("disabled")) {
            target->setEnabled(false);
        } else if (state == QLatin1String("modal box")) {
            // Application modality blocks the whole window, and checking activeModalWidget makes
            // sure the box really holds the modal state before the click is tried.
            box.setWindowModality(Qt::ApplicationModal);
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QCOMPARE(QApplication::activeModalWidget(), &box);
        } else if (state == QLatin1String("other window")) {
            // The front window takes the window's own geometry, so it lies over the Target's
            // centre whatever the Target's place in the layout.
            front.setGeometry(window.geometry());
            front.show();
            QVERIFY(QTest::qWaitForWindowExposed(&front));
        } else if (state == QLatin1String("covered")) {
            // The filled background makes the label opaque. Its rectangle is the Target's
            // rectangle grown by 4 px on every side, so (x, y, w, h) becomes (x-4, y-4, w+8, h+8)
            // and the centre is covered. raise puts the label above the Target among the window's
            // children.
            cover.setAutoFillBackground(true);
            cover.setGeometry(target->geometry().adjusted(-4, -4, 4, 4));
            cover.show();
            cover.raise();
        }

        const QString why = ClickOn(target);

        if (refusal.isEmpty()) {
            QCOMPARE(why, QString());
            QCOMPARE(clicks, 1);
        } else {
            // startsWith lets the reason go on past the expected prefix, and the full reason is
            // printed if the check fails.
            QVERIFY2(why.startsWith(refusal), qPrintable(why));
            QCOMPARE(clicks, 0);
        }
    }

    // The other steps refuse the same way: a field under a box takes no typing, a check box
    // under one keeps its state.
    void stepsUnderABoxAreRefused()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        // The modal box is shown only after the form's window is up, so each step below runs
        // against a window that is open but blocked.
        QVERIFY(ShowWindow(w));
        QMessageBox box(QMessageBox::Information, QStringLiteral("Box"), QStringLiteral("A box over the window"),
                        QMessageBox::Ok, &w);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Typing goes to the line edit inside the date picker. Its text before the attempt is kept
        // so the test can show that the refused typing left it unchanged.
        QLineEdit *from = w.controls().PlannerDatePicker2->lineEdit();
        const QString fromBefore = from->text();
        QVERIFY(TypeInto(from, QStringLiteral("01.02.2015")).contains(QStringLiteral("under the modal")));
        QCOMPARE(from->text(), fromBefore);
        // The step asks for the opposite of the current state, so a click that was wrongly given
        // would show as a changed check state.
        const bool ipMode = w.controls().RadioButton2->isChecked();
        QVERIFY(SetCheckedByClick(w.controls().RadioButton2, !ipMode).contains(QStringLiteral("under the modal")));
        QCOMPARE(w.controls().RadioButton2->isChecked(), ipMode);
        // Choosing an entry from the MAC combo box is refused in the same way.
        QVERIFY(PickEntry(w.controls().edit1, 0).contains(QStringLiteral("under the modal")));
        // Closed through its own button, the box leaves the window to the operator again.
        CLICK_ON(box.button(QMessageBox::Ok));
        // The box hides after the Ok click has been handled, so the check is retried until it
        // passes or times out.
        QTRY_VERIFY(!box.isVisible());
        OPERATOR_STEP(TypeInto(from, QStringLiteral("01.02.2015")));
        // The same typing that was refused under the box now lands, and the field holds the typed
        // date.
        QCOMPARE(from->text(), QStringLiteral("01.02.2015"));
    }
};

QTEST_MAIN(OperatorClickTest)
#include "tst_operator_click.moc"
