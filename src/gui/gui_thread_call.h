// gui_thread_call.h: calls that a worker thread hands to the window's thread through its event
// loop. Made on the window's thread itself, they run at once.
#pragma once

#include <QObject>
#include <functional>

namespace lumetra {

// Runs call on the thread of context, later; at once when already there.
void post_to_thread_of(QObject& context, std::function<void()> call);
// Runs call on the thread of context and waits until it ran. That thread must be processing
// events meanwhile, not waiting for the caller.
void run_on_thread_of(QObject& context, const std::function<void()>& call);

}  // namespace lumetra
