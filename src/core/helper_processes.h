// Spreading conversions over processes. GLib guards part of the creation and destruction of
// every object behind locks shared by the whole process, and a message becomes thousands of
// objects, so conversions on threads of one process barely run faster than one after another.
// Processes share no such lock: with N workers this process converts too and N-1 helper
// processes (this program started again, see ServeWorkItems) take items from the same queue.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/helper_program.h"
#include "core/mailbox.h"

namespace vantix::convert {

// Converts the items on `jobs` workers: this process and jobs-1 helpers. `finished` runs once
// for each item, from any thread, in the order the items finish. Each helper has at most two
// items at a time, so the work stays balanced whatever the sizes. A helper that cannot start,
// or that ends without a word on its first item, leaves its items to the others. A helper that
// crashes fails the item it was converting, with a reason, and a new one takes its place.
void ConvertOnHelpers(const std::vector<WorkItem>& items, int jobs, const HelperProgram& helper,
                      const std::function<void(std::size_t, const ItemResult&)>& finished);

// The helper's side: reads work items from standard input, converts each (ConvertItem) and
// writes its result to standard output, until the input ends. Returns the exit code.
int ServeWorkItems();

}  // namespace vantix::convert
