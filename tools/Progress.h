#pragma once

#include <QString>
#include <QTextStream>

namespace tool {

// A progress line for long work on err: a bar redrawn in place on a terminal, an
// occasional percentage in a pipe or a log. Short work shows nothing.
class Progress
{
public:
    Progress(QTextStream& err, bool terminal, const QString& label, int shownFrom);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(int done, int total);
    void finish();

private:
    QTextStream& err_;
    bool terminal_;
    QString label_;
    int shownFrom_;
    int lastShown_ = -1;
    bool drawn_ = false;
};

// Whether the process's standard error is a terminal.
bool errorIsTerminal();

} // namespace tool
