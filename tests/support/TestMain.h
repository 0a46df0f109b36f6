#pragma once

#include "app/Application.h"

#include <QTest>

// Like QTEST_MAIN, but with the program's own application object, so failures reach
// the failure display exactly as in the program. It lets no exception pass: one that
// escaped a handler through Qt's frames fails the test.
#define LOVENTAR_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        app::Application application(argc, argv);                                           \
        application.setAttribute(Qt::AA_Use96Dpi, true);                                    \
        TestObject test;                                                                    \
        return QTest::qExec(&test, argc, argv);                                             \
    }
