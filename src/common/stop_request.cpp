// stop_request.cpp: the stop request as one atomic word that a signal handler may set.
#include "common/stop_request.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace lumetra {
namespace {

// -1: no request; otherwise the signal number that asked (0 for none).
std::atomic<int> g_requested{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt(int signal_number) {
  int none = -1;
  if (g_requested.compare_exchange_strong(none, signal_number)) {
    // Said at once, so the operator knows the key press was seen while a long statement or
    // transfer runs on to the next safe point. Only async-signal-safe calls here.
    static const char kNotice[] =
        "\nInterrupção recebida: a atualização para no próximo ponto seguro "
        "(um segundo Ctrl-C encerra na hora).\n";
    (void)!write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    return;
  }
  _exit(128 + signal_number);
}

}  // namespace

void request_stop(int signal_number) {
  int none = -1;
  g_requested.compare_exchange_strong(none, signal_number);
}

bool stop_requested() { return g_requested.load() >= 0; }

int stop_signal() { return g_requested.load() > 0 ? g_requested.load() : 0; }

void clear_stop_request() { g_requested.store(-1); }

void stop_point(const std::string& where) {
  if (stop_requested()) throw RunStopped{where};
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Calls that a signal interrupts go on, so a statement or transfer is not failed by it.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace lumetra
