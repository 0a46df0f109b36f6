// loventar-db: the administrators' companion tool. It supplies the database file
// that the program itself never creates.

#include "Command.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return tool::run(application.arguments().mid(1), out, err, QCoreApplication::applicationDirPath());
}
