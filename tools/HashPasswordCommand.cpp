#include "HashPasswordCommand.h"

#include "security/PasswordHash.h"

#include <QFile>
#include <termios.h>
#include <unistd.h>

namespace tool {
namespace {

// Keeps a typed password off the screen while it is read from a terminal.
class EchoOff
{
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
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

HashPasswordCommand::HashPasswordCommand(std::FILE* input)
    : Command(QStringLiteral("hash-password"), QString(),
              QStringLiteral("Reads a password from standard input and prints its hash, for\n"
                             "AdminPassword in loventar.ini.")),
      input_(input)
{
}

int HashPasswordCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (!arguments.isEmpty())
        return usageError(err, QStringLiteral("takes no arguments"));

    QFile in;
    if (!in.open(input_, QIODevice::ReadOnly))
        return failure(err, QStringLiteral("cannot read standard input"));
    QByteArray line;
    {
        EchoOff quiet(fileno(input_));
        if (quiet.active()) {
            err << "Password: ";
            err.flush();
        }
        line = in.readLine();
        if (quiet.active())
            err << '\n';
    }
    if (line.isEmpty())
        return failure(err, QStringLiteral("no password on standard input"));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);

    out << security::hashPassword(QString::fromUtf8(line)) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
