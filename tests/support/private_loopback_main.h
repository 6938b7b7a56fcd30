#pragma once
// main() of a test that binds the fixed ports 7714/7715: as root it gets a loopback of its
// own, so a program that happens to hold those ports on this machine cannot disturb it, nor
// another test run beside it; otherwise it uses the machine's and says so (or, in a build made
// to run these tests without ctest's port lock, MOVREL_TESTS_OWN_LOOPBACK, fails).
//
// The _UNLESS_SERVER form is for a test that also attaches to the Firebird test server: that
// server listens on the machine's loopback, which a private one cannot reach, so with a
// server the test stays on the machine's loopback and relies on the port lock that ctest
// holds for it (tests/CMakeLists.txt).
#include "support/fb_test_db.h"
#include "support/netns.h"

#include <QApplication>
#include <QTest>

#define MOVREL_PRIVATE_LOOPBACK_MAIN(TestObject)                                                                    \
    int main(int argc, char **argv)                                                                                   \
    {                                                                                                                 \
        QString why;                                                                                                  \
        if (!UsePrivateLoopback(&why)) {                                                                              \
            if (MOVREL_TESTS_OWN_LOOPBACK) {                                                                          \
                /* Built to run beside the others, without ctest's port lock. */                                      \
                qCritical("no loopback of its own (%s): run it as root, or build without MOVREL_TESTS_OWN_LOOPBACK",  \
                          qPrintable(why));                                                                           \
                return 1;                                                                                             \
            }                                                                                                         \
            qInfo("using the machine's loopback (%s)", qPrintable(why));                                             \
        }                                                                                                             \
        QApplication app(argc, argv);                                                                                 \
        TestObject test;                                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                    \
        return QTest::qExec(&test, argc, argv);                                                                       \
    }

#define MOVREL_PRIVATE_LOOPBACK_UNLESS_SERVER_MAIN(TestObject)                                                      \
    int main(int argc, char **argv)                                                                                   \
    {                                                                                                                 \
        QString why = QStringLiteral("the Firebird test server is on it");                                            \
        if (FbTestDb::serverUnavailableReason().isEmpty() || !UsePrivateLoopback(&why))                               \
            qInfo("using the machine's loopback (%s)", qPrintable(why));                                             \
        QApplication app(argc, argv);                                                                                 \
        TestObject test;                                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                    \
        return QTest::qExec(&test, argc, argv);                                                                       \
    }
