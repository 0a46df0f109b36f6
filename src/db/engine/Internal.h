#pragma once

// The engines behind the data-access layer (SQLite's and libpq's own headers, the
// sessions the datasets run their SQL through) are the layer's own business. The layer
// builds with LOVENTAR_DB_INTERNALS; anything else that includes a header of this folder
// stops here, so that no form, widget or data module can come to depend on an engine
// (or pick up the plain sqlite3.h instead of SQLCipher's).
#ifndef LOVENTAR_DB_INTERNALS
#error "db/engine/ is private to the data-access layer: include the public db/ headers instead"
#endif
