#pragma once

#include "app/Application.h"

#include <QTest>

// Like QTEST_MAIN, but with the program's own application object, so exceptions
// escaping event handlers reach the failure display exactly as in the program.
#define LOVENTAR_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        app::Application application(argc, argv);                                           \
        application.setAttribute(Qt::AA_Use96Dpi, true);                                    \
        TestObject test;                                                                    \
        return QTest::qExec(&test, argc, argv);                                             \
    }
