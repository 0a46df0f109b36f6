#pragma once

// The journal window over a million rows: the time from OpenJournalAll() to the
// grid showing its first screen (against the same open with the grid unbound), the
// time of a jump to the last row, and the cost of scrolling on. Prints its figures.
//
// It needs a widget application of its own, so it is a whole run: call it from
// main() before any application object exists, with main's arguments, when the
// first argument is "--grid":
//
//   loventar-bench --grid [--rows N] [--trials N] [--keep FOLDER] [--server] [--end]
//
// --end measures only Ctrl+End right after the view appears, each size against a
// journal of 10,000 rows in turn (kept journals are reused).
//
// --server adds the first screen (and the time to every row) on a PostgreSQL server
// beside the file's: run it inside a cluster, scripts/with-server.sh loventar-bench
// --grid --server.
// Without a display it uses Qt's offscreen platform. Returns the exit code.
int gridBench(int argc, char** argv);
