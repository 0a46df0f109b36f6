/*
 * Shows the progress of counted work, as a bar on a terminal or as lines elsewhere. update may be
 * called for every item, because lastShown_ lets it write only when the shown figure changes;
 * finish, also run by the destructor, ends the bar's line.
 */
#include "Progress.h"

#include <unistd.h>

namespace tool {

bool errorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(QTextStream& err, bool terminal, const QString& label, int shownFrom)
    : err_(err), terminal_(terminal), label_(label), shownFrom_(shownFrom)
{
}

Progress::~Progress()
{
    finish();
}

void Progress::update(int done, int total)
{
    if (total < shownFrom_ || total <= 0)
        return;
    // Widened first, as done * 100 would overflow an int above about 21 million.
    const int percent = int(qint64(done) * 100 / total);
    if (terminal_) {
        if (percent == lastShown_)
            return;
        constexpr int Width = 40;
        const int filled = percent * Width / 100;
        err_ << '\r' << label_ << " [" << QString(filled, QLatin1Char('#'))
             << QString(Width - filled, QLatin1Char(' ')) << "] " << percent << '%';
        drawn_ = true;
    } else {
        // Every tenth: a log keeps a few lines, not thousands.
        const int step = percent / 10 * 10;
        // 37 per cent rounds down to 30.
        if (step == lastShown_ || (step == 100 && done != total))
            return;
        err_ << label_ << ": " << step << "%\n";
        lastShown_ = step;
        err_.flush();
        return;
    }
    lastShown_ = percent;
    err_.flush();
}

void Progress::finish()
{
    if (drawn_) {
        err_ << '\n';
        err_.flush();
        drawn_ = false;
    }
}

} // namespace tool
