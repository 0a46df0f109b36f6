#include "security/PasswordHash.h"

#include "security/Secrets.h"

#include <QByteArray>
#include <array>
#include <atomic>
#include <sodium.h>
#include <stdexcept>

namespace security {
namespace {

constexpr char kTag[] = "a1$";
constexpr qsizetype kTagLength = 3;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 16;
// Unpadded base64 of 16 bytes.
constexpr qsizetype kEncodedLength = 22;
constexpr qsizetype kFormLength = kTagLength + kEncodedLength + 1 + kEncodedLength;

// What "a1" means, fixed here rather than taken from the library's macros, so a newer
// libsodium with other interactive limits cannot silently change old hashes' meaning.
// These are libsodium's interactive limits for Argon2id.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 64u * 1024u * 1024u;

static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kHashBytes >= crypto_pwhash_BYTES_MIN);

using Salt = std::array<unsigned char, kSaltBytes>;
using Hash = std::array<unsigned char, kHashBytes>;

void requireSodium()
{
    // sodium_init() is safe to call again, but once is enough; a failure is kept
    // so that every later call reports it too.
    static const int state = sodium_init();
    if (state < 0)
        throw std::runtime_error("Password hashing is not available (libsodium failed to start)");
}

std::atomic<long long> derivations{0};

Hash derive(const QString& password, const Salt& salt)
{
    requireSodium();
    ++derivations;
    QByteArray bytes = password.toUtf8();
    Hash out{};
    const int rc = crypto_pwhash(out.data(), out.size(), bytes.constData(),
                                 static_cast<unsigned long long>(bytes.size()), salt.data(),
                                 kOpsLimit, kMemLimit, crypto_pwhash_ALG_ARGON2ID13);
    wipe(bytes);
    if (rc != 0)
        throw std::runtime_error("Password hashing failed: not enough memory");
    return out;
}

template <size_t N> QString encode(const std::array<unsigned char, N>& bytes)
{
    char text[sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return QString::fromLatin1(text);
}

template <size_t N> bool decode(const QString& text, std::array<unsigned char, N>& bytes)
{
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size())
        return false;
    size_t length = 0;
    const char* end = nullptr;
    // Rejects characters outside the alphabet and non-zero trailing bits, so every
    // accepted text has exactly one meaning.
    if (sodium_base642bin(bytes.data(), bytes.size(), latin.constData(),
                          static_cast<size_t>(latin.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return false;
    return length == N && end == latin.constData() + latin.size();
}

bool parse(const QString& stored, Salt& salt, Hash& hash)
{
    if (stored.size() != kFormLength || !stored.startsWith(QLatin1String(kTag)) ||
        stored.at(kTagLength + kEncodedLength) != QLatin1Char('$'))
        return false;
    return decode(stored.mid(kTagLength, kEncodedLength), salt) &&
           decode(stored.mid(kTagLength + kEncodedLength + 1), hash);
}

} // namespace

QString hashPassword(const QString& password)
{
    requireSodium();
    Salt salt;
    randombytes_buf(salt.data(), salt.size());
    const Hash hash = derive(password, salt);
    return QLatin1String(kTag) + encode(salt) + QLatin1Char('$') + encode(hash);
}

bool verifyPassword(const QString& typed, const QString& stored)
{
    Salt salt;
    Hash expected;
    if (!parse(stored, salt, expected))
        return typed == stored;
    Hash actual = derive(typed, salt);
    const bool same = sodium_memcmp(actual.data(), expected.data(), expected.size()) == 0;
    sodium_memzero(actual.data(), actual.size());
    return same;
}

long long derivationCount()
{
    return derivations.load();
}

bool isHashForm(const QString& stored)
{
    Salt salt;
    Hash hash;
    return parse(stored, salt, hash);
}

} // namespace security
