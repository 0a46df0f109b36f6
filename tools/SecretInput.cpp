/*
 * Reads secrets line by line from a C stream, hiding the typing when that stream is a terminal.
 * readLine opens the stream once and keeps it for later calls, holds an EchoOff guard just for the
 * read, then strips the line end and wipes the raw bytes.
 */
#include "SecretInput.h"

#include "security/Secrets.h"

#include <termios.h>
#include <unistd.h>

namespace tool {
namespace {

// Keeps a typed secret off the screen while it is read from a terminal.
class EchoOff
{
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also drops input not yet read, so anything typed ahead of the prompt is
            // discarded.
            active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

} // namespace

SecretInput::SecretInput(std::FILE* input) : input_(input) {}

std::optional<QString> SecretInput::readLine(const QString& prompt, QTextStream& err)
{
    if (!opened_) {
        if (!file_.open(input_, QIODevice::ReadOnly | QIODevice::Unbuffered))
            return std::nullopt;
        opened_ = true;
    }
    QByteArray line;
    {
        EchoOff quiet(fileno(input_));
        if (quiet.active()) {
            err << prompt << ": ";
            err.flush();
        }
        line = file_.readLine();
        if (quiet.active()) {
            err << '\n';
            err.flush();
        }
    }
    // A blank line still holds its '\n' here and comes back as an empty secret; no bytes at all
    // gives nullopt.
    if (line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    const QString secret = QString::fromUtf8(line);
    security::wipe(line);
    return secret;
}

} // namespace tool
