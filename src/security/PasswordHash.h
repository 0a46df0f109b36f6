#pragma once

#include <QString>

// Password hashing for users.pass and the administrator's password in loventar.ini.
//
// A stored password is either our hash form or, for rows written before passwords
// were hashed, the plain text. The hash form is
//     a1$<salt>$<hash>
// with Argon2id over the UTF-8 bytes of the whole password, a 16-byte random salt
// and a 16-byte result, both in unpadded URL-safe base64: 48 characters, so it fits
// the 50-character column, and it has no comma, quote, semicolon or blank, so it can
// stand unquoted in the settings file. The tag "a1" pins the algorithm and its
// limits; other limits later get another tag.
namespace security {

// The hash form of a password (a fresh salt each time). Throws std::runtime_error
// when the hash cannot be computed (libsodium unusable, memory refused).
QString hashPassword(const QString& password);

// True when the typed password is the one stored. A stored value in the hash form
// is checked by hashing; any other stored value is compared as plain text, exactly
// (letter case and blanks count; an empty stored password matches an empty typed
// one). Throws like hashPassword when a hash cannot be computed.
bool verifyPassword(const QString& typed, const QString& stored);

// True when the text is in the hash form (tag, lengths and alphabet all right).
bool isHashForm(const QString& stored);

// How many Argon2id derivations this process has run (hashing and verifying). The
// login's answers must cost the same whatever login was typed; tests compare them by
// this count rather than by the clock.
long long derivationCount();

} // namespace security
