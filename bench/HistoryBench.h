#pragma once

namespace bench {

// loventar-bench --history [--records N] [--posts N] [--server]: what the history
// costs. A post with its record against the same post on a journal without the
// history (the file, and with --server the PostgreSQL server, side by side in one
// run), and check's verification of a chain of N records (1,000,000 by default)
// against hashing the same bytes with libsodium alone.
int historyBench(int argc, char** argv);

} // namespace bench
