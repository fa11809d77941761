// The unwinding signal of the program. A command that cannot go on reports
// through one of the shell's reporters, which throws Abort; the activity that
// set the recovery point catches it and carries on. Abort deliberately does
// not derive from std::exception so that no general handler swallows it.
#pragma once

namespace vellumar {

struct Abort {};

// Thrown to end the program when an abort reaches an empty recovery stack.
struct ProgramExit {
    int status = 0;
};

}  // namespace vellumar
