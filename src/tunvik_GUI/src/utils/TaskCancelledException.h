#pragma once
// The exception that ends a task the user has cancelled.

#include <stdexcept>

/**
 * Thrown on a worker thread (by the progress setters of a cancelled task, or by a progress
 * callback) to end the running work; caught where the work started, which reports the
 * cancellation instead of a result.
 */
class TaskCancelledException : public std::runtime_error {
public:
    TaskCancelledException() : std::runtime_error("Task was cancelled") { }
    explicit TaskCancelledException(const char* what) : std::runtime_error(what) { }
};
