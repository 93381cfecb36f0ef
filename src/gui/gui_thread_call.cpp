// gui_thread_call.cpp: queued and blocking invocations on the context's thread.
#include "gui/gui_thread_call.h"

#include <QMetaObject>
#include <QThread>

namespace lumetra {
namespace {

bool on_thread_of(const QObject& context) { return QThread::currentThread() == context.thread(); }

}  // namespace

void post_to_thread_of(QObject& context, std::function<void()> call) {
  if (on_thread_of(context)) {
    call();
    return;
  }
  // The call is moved into a queued event and runs when context's thread next handles its events,
  // after calls queued there before it.
  QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
}

void run_on_thread_of(QObject& context, const std::function<void()>& call) {
  // Called directly on the same thread, because a blocking queued call to one's own thread would
  // wait for itself and never return.
  if (on_thread_of(context)) {
    call();
    return;
  }
  QMetaObject::invokeMethod(&context, call, Qt::BlockingQueuedConnection);
}

}  // namespace lumetra
