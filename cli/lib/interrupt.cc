/*
 * Switches SIGINT to its default action for the scope's lifetime, unless it is ignored or already
 * default, and restores the saved disposition on destruction only when it was changed.
 */
#include "cli/lib/interrupt.h"

namespace quorvane::cli {

DefaultInterruptScope::DefaultInterruptScope() {
  if (::sigaction(SIGINT, nullptr, &saved_) != 0) return;
  // A handler installed with SA_SIGINFO lives in sa_sigaction, so sa_handler is compared only when
  // that flag is clear.
  const bool ignored = (saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN;
  const bool already_default = (saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_DFL;
  if (ignored || already_default) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  changed_ = ::sigaction(SIGINT, &fallback, nullptr) == 0;
}

DefaultInterruptScope::~DefaultInterruptScope() {
  if (changed_) ::sigaction(SIGINT, &saved_, nullptr);
}

}  // namespace quorvane::cli
