#include "security/Secrets.h"

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace security {

bool keepOutOfCoreDumps()
{
    // The limit too: a helper that makes the process dumpable again (a setuid
    // execution) still gets no core.
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker of a sanitizer build (never shipped) attaches to the process
    // with ptrace at exit, which a process that is not dumpable refuses; the core
    // limit alone keeps the key out of core files there.
    return limited;
#else
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
#endif
}

namespace {

template <typename Text> void wipeText(Text& secret)
{
    // Shared memory is another holder's too: only this reference goes.
    if (secret.isDetached() && !secret.isEmpty())
        sodium_memzero(secret.data(), size_t(secret.size()) * sizeof(*secret.data()));
    secret.clear();
}

} // namespace

void wipe(QString& secret)
{
    wipeText(secret);
}

void wipe(QByteArray& secret)
{
    wipeText(secret);
}

} // namespace security
