#pragma once

#include "app/Application.h"
#include "app/MessageDialog.h"

#include <QTest>

// Like QTEST_MAIN, but with the program's own application object, so failures reach
// the failure display exactly as in the program. It lets no exception pass: one that
// escaped a handler through Qt's frames fails the test. A scripted message answer still
// queued when a test clears the queue (every test does in its cleanup) fails that test:
// the message it was meant for never came.
#define LOVENTAR_TEST_MAIN(TestObject)                                                             \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        app::Application application(argc, argv);                                                  \
        application.setAttribute(Qt::AA_Use96Dpi, true);                                           \
        app::ScriptedAnswers::setUnusedReporter([](std::size_t count) {                            \
            QTest::qFail(qPrintable(QStringLiteral("%1 scripted message answer(s) left "           \
                                                   "unused")                                       \
                                        .arg(count)),                                              \
                         __FILE__, __LINE__);                                                      \
        });                                                                                        \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
