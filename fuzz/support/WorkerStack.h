#pragma once
#include <functional>

namespace fuzzsupport {

// Runs `work` on a thread with the stack devhost gives the workers that call into the plugin
// (tools/devhost/src/run/scheduling/WorkerStack.h), so that an input too deep for that stack is a
// finding here, as it would be a crash there. An exception `work` throws is thrown again here.
void RunOnWorkerStack(const std::function<void()>& work);

}  // namespace fuzzsupport
