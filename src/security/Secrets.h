#pragma once

#include <QByteArray>
#include <QString>

// Keys and passwords in the process's memory.
namespace security {

// Makes the process not dumpable for the rest of its life: no core file (which
// would hold the journal's key and the passwords typed), and no other process of
// the same account may read its memory (ptrace, /proc/<pid>/mem). False when the
// system refused. The program and the tool call it first thing.
bool keepOutOfCoreDumps();

// Overwrites the secret's own memory with zeros (sodium_memzero, which the compiler
// cannot leave out) and empties it. Memory shared with another copy is that copy's
// too: then only this reference is dropped.
void wipe(QString& secret);
void wipe(QByteArray& secret);

} // namespace security
