// Ctrl-C for the whole of one command, whoever hosts the command line.
//
// A host process may have installed its own SIGINT handler: the Python
// interpreter's only notes the signal and acts on it when Python code runs
// again, which never happens while a server command blocks inside the
// command line. For the duration of a command, SIGINT therefore takes its
// default action (the process ends, as for any program started from a
// shell). A SIGINT that was ignored stays ignored (a job started in the
// background by a non-interactive shell must not be stopped by Ctrl-C).
#pragma once

#include <signal.h>

namespace quorvane::cli {

// Sets SIGINT to its default action unless it is ignored; the earlier
// disposition comes back when the scope ends. Not for concurrent use from
// several threads (the disposition is process-wide).
class DefaultInterruptScope {
 public:
  DefaultInterruptScope();
  ~DefaultInterruptScope();
  DefaultInterruptScope(const DefaultInterruptScope&) = delete;
  DefaultInterruptScope& operator=(const DefaultInterruptScope&) = delete;

 private:
  struct sigaction saved_ {};
  bool changed_ = false;
};

}  // namespace quorvane::cli
