#pragma once

namespace bench {

// loventar-bench --tool: the companion tool's commands against their plain
// equivalents (the engine's own shell, psql), each a process of its own, timed and
// its peak resident memory read, in turn on the same journal.
int toolBench(int argc, char** argv);

} // namespace bench
