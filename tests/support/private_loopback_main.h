#pragma once
// main() of a test that binds the fixed ports 7714/7715: as root it gets a loopback of its
// own, so a program that happens to hold those ports on this machine cannot disturb it;
// otherwise it uses the machine's and says so.
#include "support/netns.h"

#include <QApplication>
#include <QTest>

#define MOVREL_PRIVATE_LOOPBACK_MAIN(TestObject)                                                                    \
    int main(int argc, char **argv)                                                                                   \
    {                                                                                                                 \
        QString why;                                                                                                  \
        if (!UsePrivateLoopback(&why))                                                                                \
            qInfo("using the machine's loopback (%s)", qPrintable(why));                                             \
        QApplication app(argc, argv);                                                                                 \
        TestObject test;                                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                    \
        return QTest::qExec(&test, argc, argv);                                                                       \
    }
